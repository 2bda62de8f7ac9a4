/*
 * Serves the dashboard's way from picking videos to a queued batch: browsing environments and
 * folders, previewing a video or a schedule, and submitting. The routes share one constant
 * IntakeSettings, built at registration, and reach the store, the ledger and the hashing threads
 * through it. A submission runs through its refusals first, then creates the batch, and only then
 * records the videos' hashes as queued, since that record needs the batch's folder. The schedule
 * preview takes its spacing from the same helper as the submission.
 */
#include "web/intake.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/schedule_zone.h"
#include "base/spawn.h"
#include "base/text.h"
#include "batch_store/create.h"
#include "batch_store/ledger.h"
#include "environments/hub_client.h"
#include "net/errors.h"
#include "net/validation.h"
#include "shell/locations.h"
#include "shell/settings.h"
#include "web/account_spacing.h"
#include "web/content_checks.h"
#include "web/field_bounds.h"
#include "web/file_hashes.h"
#include "web/first_time.h"
#include "web/preflight.h"
#include "web/queued_content.h"
#include "web/local_files.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::FieldType;
using net::Json;
using net::Request;
using net::Response;

namespace {

const log::UnitLogger logger{"web.intake"};

// The same figure as REQUEST_ITEMS_MAX, so a batch of any size that can be submitted can also be
// previewed. Raise the two together.
constexpr long long PREVIEW_COUNT_MAX = 5000;

const net::Schema& scan_schema() {
  static const net::Schema s{net::Field::required_field("path", FieldType::String).at_most_long(PATH_TEXT_MAX)};
  return s;
}

const net::Schema& list_dirs_schema() {
  static const net::Schema s{net::Field::required_field("path", FieldType::String).at_most_long(PATH_TEXT_MAX)};
  return s;
}

// Applied by validate_submit to one item at a time, because the schema of the whole submission
// asks no more of its items than that they are objects.
const net::Schema& submit_item_schema() {
  static const net::Schema s{
      net::Field::required_field("path", FieldType::String).at_most_long(PATH_TEXT_MAX),
      net::Field::optional_field("caption", FieldType::String).at_most_long(CAPTION_MAX),
  };
  return s;
}

// handle_submit reads the flags with get<bool>() and no check of its own, which throws on anything
// but a boolean. A flag added here therefore needs a default, as the present ones have, so that a
// request leaving it out still works.
const net::Schema& submit_schema() {
  static const net::Schema s{
      net::Field::required_field("container_code", FieldType::Integer),
      net::Field::required_field("account_name", FieldType::String).at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("skip_music", FieldType::Boolean, false, false),
      net::Field::optional_field("content_check", FieldType::Boolean, true, false),
      net::Field::required_field("items", FieldType::Array).of(FieldType::Object).at_most_long(REQUEST_ITEMS_MAX),
      net::Field::optional_field("caption", FieldType::String).at_most_long(CAPTION_MAX),
      net::Field::optional_field("source_root", FieldType::String).at_most_long(PATH_TEXT_MAX),
      net::Field::optional_field("first_schedule_at", FieldType::String).at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("music", FieldType::String).at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("publish_mode", FieldType::String, "schedule").at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("allow_repeat", FieldType::Boolean, false, false),
      net::Field::optional_field("ignore_spacing", FieldType::Boolean, false, false),
  };
  return s;
}

const net::Schema& preview_schema() {
  static const net::Schema s{
      net::Field::required_field("count", FieldType::Integer).at_most(PREVIEW_COUNT_MAX),
      net::Field::optional_field("first_schedule_at", FieldType::String).at_most_long(SHORT_TEXT_MAX),
      net::Field::optional_field("container_code", FieldType::Integer),
      net::Field::optional_field("ignore_spacing", FieldType::Boolean, false, false),
  };
  return s;
}

// The submission with each item checked against its own record; faults of items are reported at
// their place in the list ("body", "items", index, field).
Json validate_submit(const Request& request) {
  // The outer record is checked first; when it fails, the items are not looked at. The loop below
  // can then count on an array of objects.
  Json body = net::validate_body(request, submit_schema());
  Json errors = Json::array();
  Json items = Json::array();
  for (size_t i = 0; i < body["items"].size(); ++i) {
    try {
      items.push_back(submit_item_schema().validate(body["items"][i]));
    } catch (const net::ValidationError& e) {
      for (Json err : e.errors()) {
        // The inner location's first element is replaced by the item's place in the list: ["body",
        // "path"] raised for the item at index 2 becomes ["body", "items", 2, "path"].
        Json loc = Json::array({"body", "items", i});
        const Json& inner = err["loc"];
        for (size_t k = 1; k < inner.size(); ++k) loc.push_back(inner[k]);
        err["loc"] = std::move(loc);
        errors.push_back(std::move(err));
      }
    }
  }
  // Thrown only after the whole list was checked, so one answer names the faults of all items.
  // Past this point `items` holds one validated record per submitted item, in the same order.
  if (!errors.empty()) throw net::ValidationError(std::move(errors));
  body["items"] = std::move(items);
  return body;
}

// Reads null, and any other value that is not a string, as empty, so the callers treat a field
// left out, sent as null or sent blank alike.
std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// --------------------------------------------------------------------------- handlers

// What the handlers work with, shared by the routes for as long as the router lives.
struct IntakeSettings {
  shell::HubSettings hub;
  shell::UploaderSettings uploader;
  std::set<std::string> video_extensions;
  // In MB. Zero or a negative value refuses nothing, since refuse_when_short_of_room then wants 0
  // bytes.
  std::int64_t min_free_mb = 0;
  fs::path data_root;
  batch_store::Store store;
  std::shared_ptr<batch_store::PostingLedger> ledger;
  // Shared ownership: a hash started for a submission can still be running after its answer went
  // out.
  std::shared_ptr<FileHashers> hashers;
};

// The account's times planned before, which a new batch keeps away from; none when spacing is off
// (by the settings or for this submission) or no account is named.
std::vector<base::LocalTime> spacing_of_submission(const IntakeSettings& settings, const Json& container_code,
                                                   bool ignore_spacing) {
  if (ignore_spacing || !container_code.is_number_integer()) return {};
  return web::times_to_keep_apart_from(settings.store, *settings.ledger, settings.uploader.schedule,
                                       container_code.get<int64_t>());
}

// Being unreachable is a regular answer here: a failure is reported as "connected": false with its
// text, where handle_accounts turns it into an error. At most three names are sampled, and an
// environment without one contributes null.
asio::awaitable<Response> handle_hubstudio_status(const Request&, const IntakeSettings& settings) {
  environments::HubStudioClient client(settings.hub, settings.store.seams);
  Json out;
  try {
    auto envs = co_await client.list_envs();
    Json names = Json::array();
    for (size_t i = 0; i < envs.size() && i < 3; ++i) {
      const Json& name = envs[i].contains("containerName") ? envs[i]["containerName"] : Json(nullptr);
      names.push_back(name);
    }
    out = {{"connected", true}, {"base_url", client.base_url()}, {"env_count", envs.size()}, {"sample_names", names}};
  } catch (const std::exception& e) {
    out = {{"connected", false}, {"base_url", client.base_url()}, {"error", e.what()}};
  }
  co_return Response::json(out);
}

asio::awaitable<Response> handle_accounts(const Request&, const IntakeSettings& settings) {
  environments::HubStudioClient client(settings.hub, settings.store.seams);
  std::vector<Json> envs;
  try {
    envs = co_await client.list_envs();
  } catch (const environments::HubStudioError& e) {
    throw net::HttpError(502, std::string(e.what()));
  }
  Json accounts = Json::array();
  for (const auto& env : envs) {
    long long code = environments::HubStudioClient::container_code_int(env.contains("containerCode") ? env["containerCode"] : Json(nullptr));
    std::string name = env.contains("containerName") ? text_or_empty(env["containerName"]) : "";
    // The dashboard needs something to show for each account, so a missing, empty or non-text name
    // is made up from the code: 1207 gives "env_1207".
    if (name.empty()) name = "env_" + std::to_string(code);
    accounts.push_back({{"container_code", code},
                        {"name", name},
                        {"last_ip", env.contains("lastUsedIp") ? env["lastUsedIp"] : Json(nullptr)},
                        {"last_country", env.contains("lastCountry") ? env["lastCountry"] : Json(nullptr)}});
  }
  co_return Response::json({{"accounts", accounts}});
}

asio::awaitable<Response> handle_scan(const Request& request, const IntakeSettings& settings) {
  Json body = net::validate_body(request, scan_schema());
  // Surrounding blanks, as left by pasting, are removed before the home shorthand is expanded;
  // expanding first would miss it behind a leading blank.
  std::string text = base::trim(body["path"].get<std::string>());
  fs::path root = resolve_path(shell::expand_user(text));
  // With an error code the checks return false instead of throwing, so a path that cannot be
  // examined is answered with a 400 like one that does not exist.
  std::error_code ec;
  if (!fs::exists(root, ec)) throw net::HttpError(400, "path not found: " + root.string());
  if (!fs::is_directory(root, ec)) throw net::HttpError(400, "not a directory: " + root.string());
  co_return Response::json(scan_videos(root, settings.video_extensions));
}

asio::awaitable<Response> handle_list_dirs(const Request& request) {
  Json body = net::validate_body(request, list_dirs_schema());
  co_return Response::json(list_dirs(body["path"].get<std::string>()));
}

asio::awaitable<Response> handle_file(const Request& request, const IntakeSettings& settings) {
  std::string path = net::query_string(request, "path");
  // Being inside the home folder is settled before the file is looked up, and the later checks and
  // the answer use the resolved path, never the text of the request. Keep it so: testing one path
  // and serving another would undo the restriction.
  auto resolved = resolve_inside_home(path);
  if (!resolved) throw net::HttpError(403, "path outside HOME");
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec)) throw net::HttpError(404, net::reason_phrase(404));
  // Only videos are previewed: any other file (a page or image dropped into Downloads) would be
  // answered in the dashboard's own origin.
  const std::string extension = base::lower_ascii(resolved->extension().string());
  // The extension was lower-cased and keeps its dot, so "CLIP.MP4" is looked up as ".mp4". The
  // configured set has to hold its entries in that form to match.
  if (settings.video_extensions.count(extension) == 0)
    throw net::HttpError(403, "not a video file (only the configured video_extensions are served): " +
                                  resolved->filename().string());
  co_return net::file_response(request, *resolved);
}

asio::awaitable<Response> handle_music_favorites(const Request& request, const IntakeSettings& settings) {
  net::query_int(request, "container_code", 0);  // accepted (and type-checked) but not used
  const shell::MusicSettings& music = settings.uploader.music;
  const auto& name = music.name;
  // An empty list offers the default music alone, whether the list was left out or written empty.
  Json favorites = Json::array();
  for (const auto& f : music.favorites) favorites.push_back(f);
  // With neither favorites nor a default name the list stays empty.
  if (favorites.empty() && name) favorites.push_back(*name);
  co_return Response::json({{"enabled", music.enabled},
                            {"default", name ? Json(*name) : Json(nullptr)},
                            {"favorites", favorites}});
}

// The refusal of a submission with content posted or queued on the account, listing every finding
// of the submission (the warnings too, so the operator decides once, knowing all of it).
std::string refusal_message(const std::vector<fs::path>& paths, const std::vector<std::vector<Problem>>& findings) {
  // `findings[i]` belongs to `paths[i]`, so the two lists must be equally long. Findings that
  // refuse and those that merely warn are gathered apart, each on a line with its file name; the
  // second block is left out when there are no warnings.
  std::string refused, warned;
  for (size_t i = 0; i < paths.size(); ++i)
    for (const auto& p : findings[i])
      (refused_without_repeat(p) ? refused : warned) += "\n" + paths[i].filename().string() + "：" + p.message;
  std::string text = "以下视频的内容已经在这个账号发布过或正在排队：" + refused;
  if (!warned.empty()) text += "\n另请注意：" + warned;
  text += "\n如确实要再次发布，请选择“仍然发布”。";
  return text;
}

// For log lines: null reads "None", text appears without quotes, and other values appear as JSON.
std::string or_none(const Json& v) { return v.is_null() ? "None" : v.is_string() ? v.get<std::string>() : v.dump(); }

// Refuses (507) while a folder's file system has less than min_free_mb free: a batch whose record or
// ledger entry cannot be written mid-run would stall. A folder that cannot be measured is not refused.
void refuse_when_short_of_room(const std::vector<fs::path>& folders, std::int64_t min_free_mb) {
  // The clamp must come before the cast: -1 turned into an unsigned number would be enormous and
  // refuse every submission. A setting of 500 asks for 524288000 bytes.
  const std::uintmax_t wanted = static_cast<std::uintmax_t>(std::max<std::int64_t>(min_free_mb, 0)) * 1024 * 1024;
  for (const auto& folder : folders) {
    std::error_code ec;
    const fs::space_info room = fs::space(folder, ec);
    if (ec) {
      logger()->warn("submit: free space of {} unknown: {}", base::escape_control(folder.string()), ec.message());
      continue;
    }
    if (room.available >= wanted) continue;
    // Rounded down to whole MB for the message; the comparison above was made in bytes, so a
    // folder just short of 500 MB is refused and shown as 499.
    const auto free_mb = static_cast<long long>(room.available / (1024 * 1024));
    logger()->warn("submit: refused, {} MB free on the file system of {} (at least {} MB wanted)", free_mb,
               base::escape_control(folder.string()), min_free_mb);
    throw net::HttpError(507, "磁盘空间不足：" + folder.string() + " 所在磁盘仅剩 " + std::to_string(free_mb) +
                                  " MB（至少需要 " + std::to_string(min_free_mb) + " MB），请清理磁盘后再提交");
  }
}

// The order matters: the shape of the request, the files' existence and what would fail for
// certain come before the hashing, which reads whole videos. Each refusal is thrown before
// create_batch, so a refused submission leaves no batch behind. Put new checks above that call.
asio::awaitable<Response> handle_submit(const Request& request, const IntakeSettings& settings) {
  Json body = validate_submit(request);
  const Json& items = body["items"];
  if (items.empty()) throw net::HttpError(400, "no items");
  std::vector<fs::path> paths;
  for (const auto& item : items) {
    std::string p = item["path"].get<std::string>();
    std::error_code ec;
    // The first missing file ends the request; one whose existence cannot be determined counts as
    // missing too.
    if (!fs::exists(fs::path(p), ec)) throw net::HttpError(400, "missing: " + p);
    paths.emplace_back(p);
  }
  std::string caption = text_or_empty(body["caption"]);
  // The template stands in before the blocking checks, so they judge the caption the batch will
  // really get.
  if (caption.empty()) caption = settings.uploader.caption_template;
  // What would certainly fail is refused here, with the reason, instead of after a browser run.
  if (std::string refusal = blocking_summary(paths, caption); !refusal.empty())
    throw net::HttpError(400, "无法提交：\n" + refusal);
  // What is known of the content on this account. The hashes are needed before the batch is made
  // only when something could match; otherwise they are taken after, while the answer goes out.
  const long long account_code = body["container_code"].get<long long>();
  // Left empty when hashing is put off. As there is at least one path here, an empty list further
  // down can only mean that the hashes were not taken yet.
  std::vector<std::string> hashes;
  // One empty list per path, so the loops that index it by path also work when no check was made.
  std::vector<std::vector<Problem>> findings(paths.size());
  if (contents_worth_checking(*settings.ledger, account_code, paths)) {
    // Suspends this request while a thread of its own reads the files; other requests go on
    // meanwhile. A file that cannot be read ends the submission here with its error.
    hashes = co_await hash_files(settings.hashers, paths);
    findings = content_problems(*settings.ledger, account_code, paths, hashes, settings.store.clock());
  }
  // Allowing a repeat lifts only the refusal: the findings are kept and go out as warnings with
  // the answer.
  if (!body["allow_repeat"].get<bool>()) {
    bool refused = false;
    for (const auto& file : findings)
      for (const auto& p : file) refused = refused || refused_without_repeat(p);
    if (refused) throw net::HttpError(409, refusal_message(paths, findings));
  }

  // Null counts as "schedule". Below, only the exact text "now" switches scheduling off; any other
  // value takes the scheduled path.
  std::string mode = body["publish_mode"].is_null() ? "schedule" : body["publish_mode"].get<std::string>();
  std::optional<base::LocalTime> first_at;
  // For "now" the first time is not even parsed, so a malformed one left in the form does not stop
  // the submission.
  if (mode != "now" && !text_or_empty(body["first_schedule_at"]).empty()) {
    FirstTime parsed = parse_first_time(body["first_schedule_at"].get<std::string>());
    if (parsed.fault == FirstTime::Fault::malformed) throw net::HttpError(400, "bad first_schedule_at: " + parsed.description);
    if (parsed.fault == FirstTime::Fault::has_offset)
      throw net::HttpError(400, "first_schedule_at must be naive (no timezone offset)");
    // Both faults were thrown above, so the time is set and may be dereferenced. "Now" comes from
    // the store's seams as time of the schedule zone, the same wall clock the operator's time is
    // read in; the machine's local time could be hours off.
    if (auto refusal = too_soon_message(*parsed.time, settings.store.seams.schedule_now())) throw net::HttpError(400, *refusal);
    first_at = parsed.time;
  }
  std::optional<fs::path> source_root;
  // When given, the room is measured in the folder above it: for "/videos/shoot1" that is
  // "/videos". Otherwise the store's incoming folder is measured. The data root is measured in
  // either case.
  if (!text_or_empty(body["source_root"]).empty()) source_root = shell::expand_user(body["source_root"].get<std::string>());

  // A batch needs room for its record and the worker's screenshots; refused before anything moves.
  refuse_when_short_of_room(
      {source_root ? fs::absolute(*source_root).parent_path() : settings.store.folders.incoming_dir(), settings.data_root},
      settings.min_free_mb);

  std::string account = body["account_name"].get<std::string>();
  long long code = body["container_code"].get<long long>();
  logger()->info(
      "submit: account={} code={} videos={} source_root={} music={} skip_music={} content_check={} publish_mode={} "
      "first_at={} caption_len={}",
      base::escape_control(account), code, paths.size(),
      base::escape_control(source_root ? source_root->string() : "None"), base::escape_control(or_none(body["music"])),
      body["skip_music"].get<bool>() ? "True" : "False", body["content_check"].get<bool>() ? "True" : "False",
      or_none(body["publish_mode"]), first_at ? base::format_iso_seconds(*first_at) : "None",
      base::utf8_length(caption));

  batch_store::BatchRequest req;
  req.account_name = account;
  req.container_code = code;
  req.video_paths = paths;
  req.caption = caption;
  req.source_root = source_root;
  req.first_schedule_at = first_at;
  // Left unset when the request names no music, which keeps "none named" distinct from an empty
  // name.
  if (body["music"].is_string()) req.music_name = body["music"].get<std::string>();
  req.skip_music = body["skip_music"].get<bool>();
  req.content_check = body["content_check"].get<bool>();
  req.publish_mode = mode;
  req.schedule = settings.uploader.schedule;
  // An immediate batch has no planned times to move, so the account's earlier times are looked up
  // for scheduled ones only.
  if (mode != "now") req.taken_times = spacing_of_submission(settings, body["container_code"], body["ignore_spacing"].get<bool>());
  fs::path batch_dir;
  try {
    batch_dir = batch_store::create_batch(settings.store, req);
  } catch (const std::exception& e) {
    logger()->error("submit: create_batch failed: {}", base::escape_control(e.what()));
    throw net::HttpError(500, std::string(e.what()));
  }
  // The folder's name doubles as the job's id in the answer and the log.
  std::string job_id = batch_dir.filename().string();
  logger()->info("submit: batch created {} at {}", base::escape_control(job_id), base::escape_control(batch_dir.string()));
  // Hashes taken for the content check are reused, which saves reading the videos a second time,
  // and are recorded before the answer goes out.
  if (!hashes.empty()) {
    record_queued(*settings.ledger, batch_dir, hashes, settings.store.seams);
  } else {
    // The hashing runs as a task of its own, so the answer does not wait for it. If it fails, that
    // is logged and the batch stays as created.
    const auto executor = co_await asio::this_coro::executor;
    base::spawn_logged(executor, hash_and_record_queued(settings.hashers, settings.ledger, batch_dir, settings.store.seams), logger(),
                       "submit: could not record the queued videos of " + job_id);
  }
  Json warnings = Json::array();
  for (size_t i = 0; i < paths.size(); ++i)
    for (const auto& p : findings[i])
      warnings.push_back({{"filename", paths[i].filename().string()}, {"code", p.code}, {"message", p.message}});
  co_return Response::json({{"job_id", job_id}, {"path", batch_dir.string()}, {"warnings", warnings}});
}

asio::awaitable<Response> handle_preview_schedule(const Request& request, const IntakeSettings& settings) {
  Json body = net::validate_body(request, preview_schema());
  const shell::PostScheduleSettings& schedule = settings.uploader.schedule;
  // With scheduling switched off the answer is an empty list, given before the first time is
  // looked at, so even a malformed one passes.
  if (!schedule.enabled) co_return Response::json({{"enabled", false}, {"times", Json::array()}});
  std::optional<base::LocalTime> first_at;
  if (!text_or_empty(body["first_schedule_at"]).empty()) {
    FirstTime parsed = parse_first_time(body["first_schedule_at"].get<std::string>());
    if (parsed.fault == FirstTime::Fault::malformed) throw net::HttpError(400, "bad first_schedule_at");
    if (parsed.fault == FirstTime::Fault::has_offset)
      throw net::HttpError(400, "first_schedule_at must be naive (no timezone offset)");
    first_at = parsed.time;
  }
  // The same helper with the same inputs as a submission, so the preview keeps away from the times
  // the batch would avoid. Without an account code the list is empty and nothing is moved.
  const std::vector<base::LocalTime> taken =
      spacing_of_submission(settings, body["container_code"], body["ignore_spacing"].get<bool>());
  std::vector<batch_store::ScheduleMove> moves;
  auto times = batch_store::detail::_compute_schedule(body["count"].get<long long>(), schedule, first_at,
                                                      settings.store.seams, taken, &moves);
  Json out_times = Json::array();
  // No computed schedule leaves the list empty rather than failing the request.
  if (times)
    for (const auto& t : *times) out_times.push_back(base::format_iso_minutes(t));
  // Sent as a pair, lower bound first.
  Json interval = Json::array();
  interval.push_back(schedule.interval_minutes.low);
  interval.push_back(schedule.interval_minutes.high);
  Json moved = Json::array();
  for (const auto& m : moves)
    moved.push_back({{"index", m.index},
                     {"planned", base::format_iso_minutes(m.planned)},
                     {"moved_to", base::format_iso_minutes(m.moved_to)},
                     {"near", base::format_iso_minutes(m.near)}});
  co_return Response::json({{"enabled", true},
                            {"interval_minutes", interval},
                            {"times", out_times},
                            {"spaced", schedule.space_across_batches && !body["ignore_spacing"].get<bool>()},
                            {"moved", moved}});
}

}  // namespace

void register_intake_routes(net::Router& router, const AppContext& context) {
  // Built once from the context, so later changes to the context's own settings do not reach these
  // routes.
  auto settings = std::make_shared<const IntakeSettings>(
      IntakeSettings{context.batch_settings.hub, context.batch_settings.upload, context.store_settings.video_extensions,
                     context.min_free_mb, context.data_root, context.store(), context.ledger, context.hashers});
  // Binds a handler that needs the settings to the copy these routes share.
  auto with_settings = [settings](asio::awaitable<Response> (*handler)(const Request&, const IntakeSettings&)) {
    // The lambda owns a share of the settings while the handler gets a plain reference, which a
    // suspended handler still uses when it resumes. The router must therefore keep the lambda
    // until the answer is complete.
    return [settings, handler](const Request& r) { return handler(r, *settings); };
  };
  router.get("/api/hubstudio-status", with_settings(handle_hubstudio_status));
  router.get("/api/accounts", with_settings(handle_accounts));
  router.post("/api/scan", with_settings(handle_scan));
  // Registered directly, as it needs none of the shared settings.
  router.post("/api/list-dirs", handle_list_dirs);
  router.get("/api/file", with_settings(handle_file));
  router.get("/api/music-favorites", with_settings(handle_music_favorites));
  router.post("/api/submit", with_settings(handle_submit));
  router.post("/api/preview-schedule", with_settings(handle_preview_schedule));
}

}  // namespace zentrel::web
