/*
 * Carries a finished batch's failed and untried videos over to a new batch, keeping enough on disk
 * for a stop to be repaired. A ResendMoves passes from begin_resend through move_resent_files to
 * finish_resend or undo_resend, and the list of moves in the new folder is its copy on disk.
 * recover_resends rebuilds it from that list and then goes by job.json: without a record it undoes
 * the resend, with one it completes the moves. Undo and recovery look at which end of each move
 * exists, so both can start from a half-finished state.
 */
#include "batch_store/resend.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs_move.h"
#include "base/json_read.h"
#include "base/text.h"
#include "batch_store/create.h"
#include "batch_store/logger.h"
#include "batch_store/queue.h"

namespace zentrel::batch_store {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Skips a run of digits from `pos`; npos when there is none.
std::size_t after_digits(const std::string& s, std::size_t pos) {
  // The cast in the loop is needed because std::isdigit is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::size_t end = pos;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  return end == pos ? std::string::npos : end;
}

void step_done(const ResendOptions& options, const char* step) {
  if (options.after_step) options.after_step(step);
}

// moves[i] and moved[i] must describe the same video, since both are read by one index here and in
// note_resent.
Json journal_json(const ResendMoves& r) {
  Json moves = Json::array();
  for (std::size_t i = 0; i < r.moves.size(); ++i) {
    moves.push_back({{"from", r.moves[i].first.string()},
                     {"to", r.moves[i].second.string()},
                     {"filename", r.moved[i]},
                     {"to_filename", r.moves[i].second.filename().string()}});
  }
  Json j = Json::object();
  j["from_batch"] = r.from_batch_dir.string();
  j["at"] = r.at;
  j["moves"] = std::move(moves);
  return j;
}

// A missing key throws, except "at", which becomes empty. The new job id comes from the folder the
// list lies in, so that folder's name has to equal the id.
ResendMoves moves_from_journal(const fs::path& new_dir, const Json& j) {
  ResendMoves r;
  r.new_batch_dir = new_dir;
  r.new_job_id = new_dir.filename().string();
  r.from_batch_dir = j.at("from_batch").get<std::string>();
  r.at = j.value("at", std::string());
  for (const auto& m : j.at("moves")) {
    r.moves.emplace_back(fs::path(m.at("from").get<std::string>()), fs::path(m.at("to").get<std::string>()));
    r.moved.push_back(m.at("filename").get<std::string>());
  }
  return r;
}

// The replace handler writes U+FFFD for invalid UTF-8 in a file name, where the default handler
// would throw.
void write_resent(const fs::path& batch_dir, const Json& resent) {
  base::write_file_atomic(batch_dir / RESENT_FILE, resent.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Notes in the old batch where each video goes, unless a row for it (same new batch) is there.
void note_resent(const ResendMoves& r) {
  Json resent = read_resent(r.from_batch_dir);
  bool added = false;
  for (std::size_t i = 0; i < r.moves.size(); ++i) {
    // Name and new batch must both match: a row that sends the same name to another batch does not
    // count.
    const bool noted = std::any_of(resent.begin(), resent.end(), [&](const Json& row) {
      return row.value("filename", "") == r.moved[i] && row.value("to_job_id", "") == r.new_job_id;
    });
    if (noted) continue;
    Json row = Json::object();
    row["filename"] = r.moved[i];
    row["to_job_id"] = r.new_job_id;
    row["to_filename"] = r.moves[i].second.filename().string();
    row["at"] = r.at;
    resent.push_back(std::move(row));
    added = true;
  }
  if (added) write_resent(r.from_batch_dir, resent);
}

std::string esc(const fs::path& p) { return base::escape_control(p.string()); }

// A file the staging folder of an earlier resend held goes back to _failed under the name its
// record knows (the staging folder used the name before numbering).
void put_back_staged(const Store& store, const fs::path& batch_dir, const fs::path& staging) {
  Job job;
  try {
    job = read_job(batch_dir, store.clock());
  } catch (const std::exception& e) {
    logger()->warn("sweep: staging folder {} left: its batch record is unreadable: {}", esc(staging),
                   base::escape_control(e.what()));
    // Without the record the name to restore is unknown, so the files stay staged and a later
    // start tries again.
    return;
  }
  // The paths are collected first, because whether a directory iterator notices files moved away
  // during the walk is unspecified.
  std::vector<fs::path> staged;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) staged.push_back(it->path());
  for (const fs::path& file : staged) {
    const std::string name = file.filename().string();
    fs::path target = batch_dir / "_failed" / name;
    // The first failed video that matches and whose place in _failed is free gives the name. With
    // 03_blue.mp4 and 07_blue.mp4 both failed and the first already in _failed, a staged blue.mp4
    // becomes 07_blue.mp4. Without a match the staged name is kept.
    for (const auto& v : job.videos) {
      if (v.status != VideoStatus::failed || (unnumbered_name(v.filename) != name && v.filename != name)) continue;
      std::error_code pec;
      if (!fs::exists(batch_dir / "_failed" / v.filename, pec)) {
        target = batch_dir / "_failed" / v.filename;
        break;
      }
    }
    std::error_code tec;
    if (fs::exists(target, tec)) {
      logger()->error("sweep: {} stays in {}: {} is taken", base::escape_control(name), esc(staging), esc(target));
      continue;
    }
    try {
      base::move_path(file, target);
      logger()->warn("sweep: put {} back from a cut-off resend", esc(target));
    } catch (const std::exception& e) {
      logger()->error("sweep: {} stays in {}: {}", base::escape_control(name), esc(staging), base::escape_control(e.what()));
    }
  }
  std::error_code rec;
  // A file that could not go back keeps the staging folder alive, so the next sweep finds it
  // again.
  if (fs::is_empty(staging, rec) && !rec) fs::remove(staging, rec);
}

}  // namespace

bool is_finished(JobStatus status) {
  return status == JobStatus::done || status == JobStatus::failed || status == JobStatus::cancelled;
}

std::vector<UnpublishedVideo> unpublished_videos(const fs::path& batch_dir, const Job& job) {
  std::vector<UnpublishedVideo> out;
  for (std::size_t i = 0; i < job.videos.size(); ++i) {
    const VideoItem& v = job.videos[i];
    if (v.status != VideoStatus::failed && v.status != VideoStatus::pending) continue;
    UnpublishedVideo f;
    // The position in the record, not in the returned list, which skips the other videos.
    f.index = i;
    f.filename = v.filename;
    // A failure the batch went on after is archived in _failed; the one that stopped the batch,
    // and the videos after it, stay where they were.
    for (const fs::path& place : {batch_dir / "_failed" / v.filename, batch_dir / v.filename}) {
      std::error_code ec;
      if (fs::is_regular_file(place, ec)) {
        f.file = place;
        f.file_present = true;
        break;
      }
    }
    if (!f.file_present) f.file = batch_dir / "_failed" / v.filename;
    out.push_back(std::move(f));
  }
  return out;
}

std::string unnumbered_name(const std::string& filename) {
  if (auto pid = parse_product_id(filename)) {
    // For "1729384756_03_blue.mp4" the id has 10 characters, so the digits start at 11 and end at
    // 13. The rest, "_blue.mp4", brings its own underscore back to the id.
    const std::size_t digits_at = pid->size() + 1;  // after "<pid>_"
    const std::size_t end = after_digits(filename, digits_at);
    if (end == std::string::npos) return filename;
    return *pid + filename.substr(end);
  }
  const std::size_t end = after_digits(filename, 0);
  // Digits count as a number only when an underscore and at least one more character follow.
  // "03_clip.mp4" has end 2 and keeps everything from 3, while "03_" stays whole.
  if (end == std::string::npos || end >= filename.size() || filename[end] != '_' || end + 1 >= filename.size())
    return filename;
  return filename.substr(end + 1);
}

ResendMoves begin_resend(const Store& store, const fs::path& entry, const Job& job,
                         const std::vector<UnpublishedVideo>& videos, const ResendOptions& options) {
  // Thrown before anything is created, so there is nothing to undo.
  if (videos.empty()) throw QueueError("no videos given");
  ResendMoves r;
  // The entry may be a link in the done folder. The resolved path goes into the list of moves, so
  // recovery does not depend on that link.
  r.from_batch_dir = fs::canonical(entry);
  r.at = base::format_iso_seconds(store.seams.schedule_now());

  BatchRequest request;
  std::set<std::string> names;
  for (const auto& v : videos) {
    std::string name = unnumbered_name(v.filename);
    // "03_clip.mp4" and "05_clip.mp4" both shrink to "clip.mp4"; the first takes it and the second
    // keeps "05_clip.mp4". The insert below records that fallback too, so a later video cannot
    // take it unnoticed.
    if (!names.insert(name).second) name = v.filename;  // two videos of one original name
    names.insert(name);
    request.video_paths.push_back(v.file);
    request.names.push_back(name);
    // The old name is kept because the old batch's record and its resent.json rows go by it.
    r.moved.push_back(v.filename);
  }
  request.account_name = job.account_name;
  request.container_code = job.container_code;
  // The first video's caption serves the whole new batch. Content comes from the old record, while
  // the publish mode and times below come from the options.
  request.caption = job.videos.empty() ? std::string() : job.videos.front().caption;
  request.music_name = job.music_name;
  request.skip_music = job.skip_music;
  request.content_check = job.content_check;
  request.publish_mode = options.publish_mode;
  request.first_schedule_at = options.first_schedule_at;
  request.schedule = options.schedule;
  request.taken_times = options.taken_times;

  // The new batch's folder, then the list of moves (which marks it as still receiving its files,
  // so it is not claimed), then its record and the note in the old batch: a stop at any point
  // leaves what the start-up sweep finishes or undoes, and no file has moved yet.
  PlannedBatch plan = plan_batch(store, request);
  r.new_batch_dir = plan.dir;
  r.new_job_id = plan.job.job_id;
  r.moves = plan.moves;
  step_done(options, "folder");
  try {
    base::write_file_atomic(plan.dir / MOVES_PENDING_FILE, journal_json(r).dump(2, ' ', false, Json::error_handler_t::replace));
    step_done(options, "journal");
    write_job(plan.job, plan.dir);
    step_done(options, "record");
    note_resent(r);
    step_done(options, "note");
  } catch (...) {
    // Only the note, the record, the list and the folder can exist by now, so the undo has no file
    // to put back.
    undo_resend(r);
    throw;
  }
  return r;
}

// Stops at the first failure and leaves the earlier files moved: if the second of three fails, one
// is already in the new folder. The caller then has to run undo_resend.
void move_resent_files(const ResendMoves& r, const ResendOptions& options) {
  for (const auto& [from, to] : r.moves) {
    base::move_path(from, to);
    step_done(options, "move");
  }
}

void finish_resend(const ResendMoves& r) {
  // Every file must be in place before this, because without the list recover_resends passes the
  // folder by.
  fs::remove(r.new_batch_dir / MOVES_PENDING_FILE);
  logger()->info("resend: {} video(s) of {} now in {}", r.moves.size(), esc(r.from_batch_dir.filename()),
                 base::escape_control(r.new_job_id));
}

void undo_resend(const ResendMoves& r) {
  bool all_back = true;
  for (const auto& [from, to] : r.moves) {
    std::error_code fec, tec;
    // Skips a file that never left or is already back, and one with nothing at the new place, so
    // repeating the undo handles just the rest.
    if (fs::exists(from, fec) || !fs::exists(to, tec)) continue;
    try {
      base::move_path(to, from);
    } catch (const std::exception& e) {
      all_back = false;
      logger()->error("resend: could not put {} back to {} ({}); it stays at {}", esc(to.filename()), esc(from),
                      base::escape_control(e.what()), esc(to));
    }
  }
  if (!all_back) return;  // the new batch keeps what it holds; the sweep tries again at the next start
  // A failure to take back the note is only logged, and the new batch is still removed.
  try {
    Json resent = read_resent(r.from_batch_dir);
    Json kept = Json::array();
    for (auto& row : resent)
      if (row.value("to_job_id", "") != r.new_job_id) kept.push_back(std::move(row));
    // Moving a row out does not shrink resent, so differing sizes mean a row was dropped. Rows of
    // other resends stay, and an emptied list is written as an empty array.
    if (kept.size() != resent.size()) write_resent(r.from_batch_dir, kept);
  } catch (const std::exception& e) {
    logger()->error("resend: could not take back the note in {}: {}", esc(r.from_batch_dir), base::escape_control(e.what()));
  }
  std::error_code ec;
  // The record goes before the list: a stop between the two leaves a list without a record, which
  // recovery undoes. The other order could leave a pending record that nothing keeps from being
  // claimed.
  fs::remove(r.new_batch_dir / "job.json", ec);
  fs::remove(r.new_batch_dir / MOVES_PENDING_FILE, ec);
  fs::remove(r.new_batch_dir, ec);  // only when empty: a file nothing accounts for is never removed
  // Each remove call sets ec anew, so this reports only the removal of the folder.
  if (ec) logger()->error("resend: the new batch folder {} stays: {}", esc(r.new_batch_dir), ec.message());
}

ResendOutcome resend_failed(const Store& store, const fs::path& entry, const Job& job,
                            const std::vector<UnpublishedVideo>& videos, const ResendOptions& options) {
  // Outside the try because begin_resend undoes its own failures.
  ResendMoves r = begin_resend(store, entry, job, videos, options);
  try {
    move_resent_files(r, options);
  } catch (...) {
    undo_resend(r);
    throw;
  }
  // A failure here is not undone: the files have all moved, and the next start only has the list
  // left to clear.
  finish_resend(r);
  return {r.new_batch_dir, r.moved};
}

void recover_resends(const Store& store, SweepReport& report) {
  for (const fs::path& area : {store.folders.incoming_dir(), store.folders.done_dir()}) {
    std::error_code ec;
    // An error while listing ends this area's loop without an exception, and the other area still
    // gets its turn.
    for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      std::error_code dec;
      // is_directory follows links, so linked batches are included while broken links and pointer
      // files are passed over.
      if (!fs::is_directory(entry, dec)) continue;
      // Staging folders of an earlier way of resending: their files go back to _failed.
      std::error_code sec;
      if (fs::is_directory(entry / "_failed", sec)) {
        std::vector<fs::path> stagings;
        for (fs::directory_iterator s(entry / "_failed", sec), send; !sec && s != send; s.increment(sec))
          if (std::error_code kec; s->path().filename().string().rfind(".resend_", 0) == 0 && s->is_directory(kec))
            stagings.push_back(s->path());
        for (const auto& staging : stagings) put_back_staged(store, fs::canonical(entry, dec), staging);
      }
      const fs::path journal = entry / MOVES_PENDING_FILE;
      std::error_code jec;
      if (!fs::exists(journal, jec)) continue;
      const std::string name = entry.filename().string();
      ResendMoves r;
      try {
        r = moves_from_journal(fs::canonical(entry), base::parse_outside_json(base::read_file(journal)));
      } catch (const std::exception& e) {
        logger()->error("sweep: unreadable {} in {} (the batch is not queued): {}", MOVES_PENDING_FILE, esc(entry),
                        base::escape_control(e.what()));
        continue;
      }
      try {
        std::error_code rec;
        if (!fs::exists(r.new_batch_dir / "job.json", rec)) {
          undo_resend(r);
          std::error_code gec;
          // When the entry was a link and the undo removed its folder, the link now points nowhere
          // and goes too. A folder that stayed keeps its link.
          if (!fs::exists(r.new_batch_dir, gec) && fs::is_symlink(entry, gec)) fs::remove(entry, gec);
          logger()->warn("sweep: undid the resend into {} that a stop cut off before its record", base::escape_control(name));
          report.resends_undone.push_back(name);
          continue;
        }
        std::size_t finished = 0;
        // A missing original means its move had completed. A file found at neither end is logged
        // and the others still move.
        for (const auto& [from, to] : r.moves) {
          std::error_code fec, tec;
          if (!fs::exists(from, fec)) {
            if (!fs::exists(to, tec))
              logger()->error("sweep: {} of the resend into {} is neither at {} nor at {}", esc(to.filename()),
                              base::escape_control(name), esc(from), esc(to));
            continue;
          }
          // The original is still there: a copy across file systems may have been cut off half way.
          if (fs::exists(to, tec)) fs::remove(to);
          base::move_path(from, to);
          // Counts this run's moves only: 0 when the stop came after the last move but before the
          // list was deleted.
          ++finished;
        }
        // The stop may have come between the record and the note, so the note is written again;
        // rows already there are skipped.
        note_resent(r);
        // Deleted last, so a failure or stop before this point makes the next start go through the
        // moves again.
        fs::remove(journal);
        logger()->warn("sweep: finished the resend into {} that a stop cut off ({} file(s) moved)",
                       base::escape_control(name), finished);
        report.resends_finished.push_back(name);
      } catch (const std::exception& e) {
        logger()->error("sweep: the resend into {} is still unfinished: {}", base::escape_control(name),
                        base::escape_control(e.what()));
      }
    }
  }
}

// Callers can loop over the result unchecked: a file that cannot be opened or JSON that is no
// array gives an empty array silently, and text that does not parse gives one with a warning.
Json read_resent(const fs::path& batch_dir) {
  std::ifstream in(batch_dir / RESENT_FILE, std::ios::binary);
  if (!in) return Json::array();
  std::stringstream text;
  text << in.rdbuf();
  try {
    Json j = base::parse_outside_json(text.str());
    if (j.is_array()) return j;
  } catch (const std::exception& e) {
    logger()->warn("resend: unreadable {} in {}: {}", RESENT_FILE, base::escape_control(batch_dir.string()),
                   base::excerpt(e.what()));
  }
  return Json::array();
}

}  // namespace zentrel::batch_store
