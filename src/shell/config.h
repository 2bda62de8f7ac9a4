#pragma once
// The configuration file config/publish.yaml, read once and cached, with typed readers.
//
// The file is YAML; it is loaded into an nlohmann ordered_json tree (mappings keep their order;
// booleans, integers, floats and strings keep their kinds), so every unit shares one value type and
// a unit that needs settings changed for one use (the uploader's copy of the "tiktok" block) copies
// a subtree. Every key the program reads is listed once, with its type and default, in config.cpp;
// the readers below look keys up by their dotted names ("worker.poll_interval_seconds").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/schedule_zone.h"
#include "shell/locations.h"

namespace zentrel::shell {

using Json = nlohmann::ordered_json;
using base::SCHEDULE_MIN_LEAD;
using base::SCHEDULE_TZ;

// The configuration file is missing, unreadable or not valid YAML (not cached: the next call tries
// again), or a key is missing or has the wrong type.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required key is absent: "missing configuration key: worker.poll_interval_seconds"; or a key holds
// a value of the wrong kind: "configuration key worker.poll_interval_seconds: expected a number".
class ConfigKeyError : public ConfigError {
 public:
  ConfigKeyError(std::string key, const std::string& message) : ConfigError(message), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// The cached configuration; the first call reads the file. The reference stays valid for the life
// of the process (a reload makes a new tree and keeps the old one alive).
const Json& load_config();

// Forgets the cached tree, reads the file again and returns the new tree.
const Json& reload_config();

// Parses YAML text into the tree form used above (exposed for tests and tools).
Json yaml_to_json(const std::string& yaml_text);

// Every key of the table at its default, and every key without one at its kind's empty value ("",
// 0, an empty list, [0, 0]): where a configuration made from typed settings starts.
Json defaults_tree();

// Forgets the cached locations, version and configuration, so that the next call looks again.
// For tests that point ZENTREL_ROOT or HOME elsewhere; the running program never calls it.
void reset_caches();

// Where keys are looked up: the whole configuration, or a block of it taken under its dotted name
// (for example the uploader's own copy of "tiktok": ConfigView(copy, "tiktok")).
class ConfigView {
 public:
  ConfigView(const Json& root) : node_(&root) {}  // NOLINT: a whole configuration converts implicitly
  ConfigView(const Json& block, std::string prefix) : node_(&block), prefix_(std::move(prefix)) {}
  const Json& node() const { return *node_; }
  const std::string& prefix() const { return prefix_; }

 private:
  const Json* node_;
  std::string prefix_;
};

// A range: a list of two numbers, low then high, taken as whole numbers.
struct Range {
  int64_t low = 0;
  int64_t high = 0;
};

// Typed readers. An absent key (or a null value) takes the key's default; a key without default
// fails with ConfigKeyError naming it; an absent optional block means all its keys take defaults.
// Asking for a key that the table in config.cpp does not list is a programming error
// (std::logic_error).
std::string read_string(const ConfigView& cfg, std::string_view key);
std::optional<std::string> read_optional_string(const ConfigView& cfg, std::string_view key);
double read_number(const ConfigView& cfg, std::string_view key);
int64_t read_int(const ConfigView& cfg, std::string_view key);
bool read_bool(const ConfigView& cfg, std::string_view key);
std::optional<bool> read_optional_bool(const ConfigView& cfg, std::string_view key);
std::vector<std::string> read_string_list(const ConfigView& cfg, std::string_view key);
Range read_range(const ConfigView& cfg, std::string_view key);

// The trimmed content of VERSION at the bundle root, or "0.0.0" when it cannot be read; cached.
std::string app_version();

}  // namespace zentrel::shell
