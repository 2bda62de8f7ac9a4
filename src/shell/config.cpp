#include "shell/config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zentrel::shell {
namespace fs = std::filesystem;

namespace detail {
void reset_locations();
}

namespace {

// ---------------------------------------------------------------------------------------------
// Every key the program reads, with its type and default. kRequired: no default, a missing key
// fails. kNone: optional without a default (the optional readers give nothing).

enum class Kind { string, number, integer, boolean, string_list, range };
enum class Presence { required, fallback, none };

struct KeySpec {
  std::string_view key;
  Kind kind;
  Presence presence;
  const char* fallback_json;  // the default as JSON text, for Presence::fallback
};

constexpr KeySpec kKeys[] = {
    {"paths.incoming", Kind::string, Presence::required, nullptr},
    {"paths.done", Kind::string, Presence::required, nullptr},
    {"paths.default_scan", Kind::string, Presence::fallback, R"("")"},
    {"video_extensions", Kind::string_list, Presence::required, nullptr},
    // A submission is refused while the batch's or the data root's file system has less free room.
    {"store.min_free_mb", Kind::integer, Presence::fallback, "500"},
    {"hubstudio.base_url", Kind::string, Presence::required, nullptr},
    {"hubstudio.timeout_seconds", Kind::number, Presence::fallback, "60"},
    {"hubstudio.preserve_focus", Kind::boolean, Presence::fallback, "true"},
    {"hubstudio.focus_restore_delay_seconds", Kind::number, Presence::fallback, "0.8"},
    {"tiktok.upload_url", Kind::string, Presence::required, nullptr},
    {"tiktok.caption_template", Kind::string, Presence::required, nullptr},
    {"tiktok.privacy", Kind::string, Presence::fallback, R"("public")"},
    {"tiktok.ai_disclosure", Kind::boolean, Presence::fallback, "false"},
    {"tiktok.commercial_content", Kind::boolean, Presence::none, nullptr},
    {"tiktok.content_check", Kind::boolean, Presence::fallback, "true"},
    {"tiktok.music.enabled", Kind::boolean, Presence::fallback, "false"},
    {"tiktok.music.name", Kind::string, Presence::none, nullptr},
    // Default: a list holding tiktok.music.name when that is set, else empty (see read_string_list).
    {"tiktok.music.favorites", Kind::string_list, Presence::fallback, "[]"},
    {"tiktok.schedule.enabled", Kind::boolean, Presence::fallback, "false"},
    {"tiktok.schedule.interval_minutes", Kind::range, Presence::fallback, "[25, 35]"},
    {"tiktok.schedule.first_offset_minutes", Kind::range, Presence::fallback, "[25, 35]"},
    {"tiktok.schedule.space_across_batches", Kind::boolean, Presence::fallback, "true"},
    {"worker.poll_interval_seconds", Kind::number, Presence::required, nullptr},
    {"worker.max_concurrent_accounts", Kind::integer, Presence::fallback, "5"},
    {"worker.videos_per_account_concurrent", Kind::integer, Presence::fallback, "1"},
    {"worker.attempt_deadline_seconds", Kind::number, Presence::fallback, "1200"},
    {"worker.hub_outage_max_wait_seconds", Kind::number, Presence::fallback, "900"},
    {"worker.hub_check_interval_seconds", Kind::number, Presence::fallback, "30"},
    // An account whose batch stopped with one of these waits for the operator to lift its hold.
    // Posts an account may make in one day of the schedule zone; 0 means no cap.
    {"worker.max_posts_per_account_per_day", Kind::integer, Presence::fallback, "0"},
    {"worker.hold_categories", Kind::string_list, Presence::fallback, R"(["login_required", "captcha", "hubstudio_kernel"])"},
    {"retry.max_attempts", Kind::integer, Presence::required, nullptr},
    {"retry.cooldown_seconds", Kind::range, Presence::required, nullptr},
    {"schedule.inter_video_delay_seconds", Kind::range, Presence::required, nullptr},
    {"auth.enabled", Kind::boolean, Presence::fallback, "true"},
    {"auth.app_name", Kind::string, Presence::fallback, R"("zentrel")"},
    // The sign-in client supplies its built-in addresses when these are absent.
    {"auth.base_url", Kind::string, Presence::none, nullptr},
    {"auth.fallback_url", Kind::string, Presence::none, nullptr},
    {"auth.watchdog_interval_seconds", Kind::integer, Presence::fallback, "300"},
    // The diagnostics upload supplies the built-in receiver address when this is absent.
    {"log_upload.url", Kind::string, Presence::none, nullptr},
    // The application log rotates by size: bytes per file and rotated files kept.
    {"logging.max_bytes", Kind::integer, Presence::fallback, "10485760"},
    {"logging.backup_count", Kind::integer, Presence::fallback, "5"},
    // Desktop notices when publishing stops and goes on; the program replaces the system's tool.
    {"notifications.enabled", Kind::boolean, Presence::fallback, "true"},
    {"notifications.program", Kind::string, Presence::none, nullptr},
    {"web.host", Kind::string, Presence::required, nullptr},
    {"web.port", Kind::integer, Presence::required, nullptr},
    // Connections served at once; beyond it the longest-idle one is closed.
    {"web.max_connections", Kind::integer, Presence::fallback, "64"},
};

// Blocks that must be present; a key below an absent required block fails naming the block.
constexpr std::string_view kRequiredBlocks[] = {"paths", "hubstudio", "tiktok", "worker", "retry", "schedule", "web"};

const KeySpec& spec_of(std::string_view key) {
  for (const auto& s : kKeys)
    if (s.key == key) return s;
  throw std::logic_error("unknown configuration key: " + std::string(key));
}

[[noreturn]] void missing(std::string_view key) {
  throw ConfigKeyError(std::string(key), "missing configuration key: " + std::string(key));
}

[[noreturn]] void wrong_kind(std::string_view key, const char* expected) {
  throw ConfigKeyError(std::string(key), "configuration key " + std::string(key) + ": expected " + expected);
}

bool is_required_block(std::string_view dotted) {
  for (auto b : kRequiredBlocks)
    if (b == dotted) return true;
  return false;
}

// The value at the key, or nullptr when it (or an optional block above it) is absent or null.
const Json* find_value(const ConfigView& cfg, std::string_view key) {
  std::string_view rest = key;
  const std::string& prefix = cfg.prefix();
  if (!prefix.empty()) {
    if (rest.substr(0, prefix.size()) != prefix || rest.size() <= prefix.size() || rest[prefix.size()] != '.')
      throw std::logic_error("configuration key " + std::string(key) + " is not inside " + prefix);
    rest.remove_prefix(prefix.size() + 1);
  }
  const Json* node = &cfg.node();
  size_t consumed = prefix.empty() ? 0 : prefix.size() + 1;
  while (true) {
    size_t dot = rest.find('.');
    std::string segment(rest.substr(0, dot));
    std::string_view dotted = key.substr(0, consumed + segment.size());
    const Json* next = nullptr;
    if (node->is_object()) {
      auto it = node->find(segment);
      if (it != node->end() && !it->is_null()) next = &*it;
    } else if (!node->is_null()) {
      wrong_kind(key.substr(0, consumed == 0 ? 0 : consumed - 1), "a mapping");
    }
    if (dot == std::string_view::npos) return next;
    if (!next) {
      if (is_required_block(dotted)) missing(dotted);
      return nullptr;
    }
    node = next;
    consumed += segment.size() + 1;
    rest.remove_prefix(dot + 1);
  }
}

// The value to interpret: the configured one, or the key's default; nullptr for an optional key
// without default. Fails for a missing required key.
const Json* value_or_default(const ConfigView& cfg, std::string_view key, Json& storage) {
  const KeySpec& entry = spec_of(key);
  if (const Json* v = find_value(cfg, key)) return v;
  switch (entry.presence) {
    case Presence::required: missing(key);
    case Presence::none: return nullptr;
    case Presence::fallback: storage = Json::parse(entry.fallback_json); return &storage;
  }
  return nullptr;
}

std::string as_string(const Json& v, std::string_view key) {
  if (!v.is_string()) wrong_kind(key, "a string");
  return v.get<std::string>();
}

double as_number(const Json& v, std::string_view key) {
  if (!v.is_number()) wrong_kind(key, "a number");
  return v.get<double>();
}

int64_t as_int(const Json& v, std::string_view key) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
  }
  wrong_kind(key, "a whole number");
}

bool as_bool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) wrong_kind(key, "true or false");
  return v.get<bool>();
}

// ---------------------------------------------------------------------------------------------
// YAML to JSON. yaml-cpp leaves plain scalars untyped; they are resolved the way YAML 1.1 readers
// do (null, booleans such as yes/no/on/off, integers, floats with a dot), quoted scalars stay text.

// Longer plain scalars stay text: std::regex recurses once per character, so a long enough scalar
// overflowed the stack; no null, boolean or number of a configuration comes near this length.
constexpr std::size_t kLongestResolvedScalar = 256;

// A number beyond the range of a double reads as infinity, or zero when too small, as YAML 1.1
// readers give it (std::stod throws instead).
double to_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

Json resolve_plain_scalar(const std::string& s) {
  if (s.size() > kLongestResolvedScalar) return s;
  static const std::regex null_re("~|null|Null|NULL|");
  static const std::regex true_re("yes|Yes|YES|true|True|TRUE|on|On|ON");
  static const std::regex false_re("no|No|NO|false|False|FALSE|off|Off|OFF");
  static const std::regex dec_re("[-+]?(0|[1-9][0-9_]*)");
  static const std::regex hex_re("[-+]?0x[0-9a-fA-F_]+");
  static const std::regex oct_re("[-+]?0o?[0-7_]+");
  static const std::regex float_re("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?");
  static const std::regex inf_re("[-+]?\\.(inf|Inf|INF)");
  static const std::regex nan_re("\\.(nan|NaN|NAN)");
  auto strip_underscores = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), '_'), t.end());
    return t;
  };
  if (std::regex_match(s, null_re)) return nullptr;
  if (std::regex_match(s, true_re)) return true;
  if (std::regex_match(s, false_re)) return false;
  try {
    if (std::regex_match(s, dec_re)) return static_cast<int64_t>(std::stoll(strip_underscores(s), nullptr, 10));
    if (std::regex_match(s, hex_re)) return static_cast<int64_t>(std::stoll(strip_underscores(s), nullptr, 16));
    if (std::regex_match(s, oct_re)) {
      std::string t = strip_underscores(s);
      auto o = t.find('o');
      if (o != std::string::npos) t.erase(o, 1);
      return static_cast<int64_t>(std::stoll(t, nullptr, 8));
    }
    if (std::regex_match(s, float_re) && s.find_first_of("0123456789") != std::string::npos)
      return to_double(strip_underscores(s));
  } catch (const std::out_of_range&) {
    return to_double(strip_underscores(s));
  }
  if (std::regex_match(s, inf_re))
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (std::regex_match(s, nan_re)) return std::numeric_limits<double>::quiet_NaN();
  return s;
}

// Deeper than any configuration needs. An alias inside the node it names makes the tree a cycle
// that yaml-cpp hands over as it is; the bound turns it into a parse error, not a stack overflow.
constexpr int MAX_NESTING = 64;
// yaml-cpp shares an aliased node, but the copy made here does not: aliases of aliases of lists
// multiply with every level, so a few hundred bytes could expand to billions of values. A real
// configuration holds a few hundred; the bound turns such a file into a parse error.
constexpr std::size_t MAX_EXPANDED_NODES = 100'000;

Json convert(const YAML::Node& node, std::size_t& budget, int depth = 0) {
  if (depth > MAX_NESTING)
    throw YAML::ParserException(node.Mark(), "nesting deeper than " + std::to_string(MAX_NESTING) +
                                                 " levels (an alias inside the node it names?)");
  if (budget == 0)
    throw YAML::ParserException(node.Mark(), "more than " + std::to_string(MAX_EXPANDED_NODES) +
                                                 " values once aliases are expanded");
  --budget;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null: return nullptr;
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      if (tag == "?") return resolve_plain_scalar(node.Scalar());
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return node.Scalar();
      return resolve_plain_scalar(node.Scalar());
    }
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& item : node) out.push_back(convert(item, budget, depth + 1));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& kv : node) {
        if (!kv.first.IsScalar()) convert(kv.first, budget, depth + 1);  // a cyclic key would overflow YAML::Dump too
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        out[key] = convert(kv.second, budget, depth + 1);
      }
      return out;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Caches.

struct ConfigCache {
  std::mutex mutex;
  const Json* current = nullptr;
  std::deque<std::unique_ptr<const Json>> all;  // every tree ever loaded stays alive
  std::optional<std::string> version;
};

ConfigCache& cache() {
  static ConfigCache* c = new ConfigCache;  // never destroyed: references outlive static teardown
  return *c;
}

const Json& read_config_file() {
  const fs::path path = CONFIG_PATH();
  std::string text;
  try {
    text = base::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ConfigError("cannot read configuration file " + path.string() + ": " + e.code().message());
  }
  Json tree;
  try {
    tree = yaml_to_json(text);
  } catch (const YAML::Exception& e) {
    throw ConfigError("invalid configuration file " + path.string() + ": " + e.what());
  }
  if (!tree.is_object())
    throw ConfigError("invalid configuration file " + path.string() + ": the top level is not a mapping");
  auto& c = cache();
  c.all.push_back(std::make_unique<const Json>(std::move(tree)));
  c.current = c.all.back().get();
  return *c.current;
}

}  // namespace

Json yaml_to_json(const std::string& yaml_text) {
  std::size_t budget = MAX_EXPANDED_NODES;
  return convert(YAML::Load(yaml_text), budget);
}

const Json& load_config() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.current) return *c.current;
  return read_config_file();
}

const Json& reload_config() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.current = nullptr;
  return read_config_file();
}

Json defaults_tree() {
  Json tree = Json::object();
  for (const auto& key_entry : kKeys) {
    if (key_entry.presence == Presence::none) continue;
    Json value;
    if (key_entry.presence == Presence::fallback) {
      value = Json::parse(key_entry.fallback_json);
    } else {
      switch (key_entry.kind) {
        case Kind::string: value = ""; break;
        case Kind::number:
        case Kind::integer: value = 0; break;
        case Kind::boolean: value = false; break;
        case Kind::string_list: value = Json::array(); break;
        case Kind::range: value = Json::array({0, 0}); break;
      }
    }
    Json* node = &tree;
    std::string_view rest = key_entry.key;
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      node = &(*node)[std::string(rest.substr(0, dot))];
      rest.remove_prefix(dot + 1);
    }
    (*node)[std::string(rest)] = std::move(value);
  }
  return tree;
}

void reset_caches() {
  detail::reset_locations();
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.current = nullptr;
  c.version.reset();
}

namespace {

// Reads a key through a conversion: required (or defaulted) keys, and optional ones without default.
template <class As>
auto read_with(const ConfigView& cfg, std::string_view key, As as) {
  Json storage;
  const Json* v = value_or_default(cfg, key, storage);
  if (!v) missing(key);
  return as(*v, key);
}

template <class As>
auto read_optional_with(const ConfigView& cfg, std::string_view key, As as) -> std::optional<decltype(as(Json(), key))> {
  Json storage;
  const Json* v = value_or_default(cfg, key, storage);
  if (!v) return std::nullopt;
  return as(*v, key);
}

}  // namespace

std::string read_string(const ConfigView& cfg, std::string_view key) { return read_with(cfg, key, as_string); }

std::optional<std::string> read_optional_string(const ConfigView& cfg, std::string_view key) {
  return read_optional_with(cfg, key, as_string);
}

double read_number(const ConfigView& cfg, std::string_view key) { return read_with(cfg, key, as_number); }

int64_t read_int(const ConfigView& cfg, std::string_view key) { return read_with(cfg, key, as_int); }

bool read_bool(const ConfigView& cfg, std::string_view key) { return read_with(cfg, key, as_bool); }

std::optional<bool> read_optional_bool(const ConfigView& cfg, std::string_view key) {
  return read_optional_with(cfg, key, as_bool);
}

std::vector<std::string> read_string_list(const ConfigView& cfg, std::string_view key) {
  if (key == "tiktok.music.favorites" && !find_value(cfg, key)) {
    auto name = read_optional_string(cfg, "tiktok.music.name");
    return name ? std::vector<std::string>{*name} : std::vector<std::string>{};
  }
  return read_with(cfg, key, [](const Json& v, std::string_view k) {
    if (!v.is_array()) wrong_kind(k, "a list of strings");
    std::vector<std::string> out;
    for (const auto& item : v) {
      if (!item.is_string()) wrong_kind(k, "a list of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  });
}

Range read_range(const ConfigView& cfg, std::string_view key) {
  return read_with(cfg, key, [](const Json& v, std::string_view k) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
      wrong_kind(k, "a list of two numbers");
    auto whole = [&](const Json& n) -> int64_t {
      if (n.is_number_integer()) return n.get<int64_t>();
      double d = n.get<double>();
      if (!std::isfinite(d) || std::fabs(d) > 9e18) wrong_kind(k, "a list of two numbers");
      return static_cast<int64_t>(std::trunc(d));
    };
    return Range{whole(v[0]), whole(v[1])};
  });
}

std::string app_version() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.version) {
    try {
      c.version = base::trim(base::read_file(PROJECT_ROOT() / "VERSION"));
    } catch (const fs::filesystem_error&) {
      c.version = "0.0.0";
    }
  }
  return *c.version;
}

}  // namespace zentrel::shell
