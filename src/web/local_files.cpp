/*
 * Lists videos and folders on disk as JSON and decides whether a requested path lies inside an
 * allowed folder. Paths are first made absolute with their links followed, then compared component
 * by component, so the comparison itself needs no disk access. The scan lets listing errors escape
 * as exceptions, while the navigator falls back to a parent, the home folder or an empty list.
 * Nothing is cached, so each call reads the disk again.
 */
#include "web/local_files.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "shell/locations.h"

namespace zentrel::web {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Entry names of a folder in code-point order (byte order of UTF-8).
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, and an error such as a denied parent folder counts as no directory instead of
// throwing.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_video(const fs::path& p, const std::set<std::string>& extensions) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  // The file's extension is lowered before the lookup, so "CLIP.MP4" is found under ".mp4"; an
  // upper-case entry in the set would match nothing.
  return extensions.count(base::lower_ascii(p.extension().string())) > 0;
}

// Adds the video at p to the items, leaving it out when its size cannot be read.
void add_item(ordered_json& items, const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return;
  // Binary megabytes to two decimals: 1572864 bytes give 1.5, and a file of 5000 bytes gives 0.0.
  double mb = std::round(static_cast<double>(size) / 1048576.0 * 100.0) / 100.0;
  items.push_back(ordered_json{{"path", p.string()}, {"filename", p.filename().string()}, {"size_mb", mb}});
}

}  // namespace

// Does not throw for a filesystem error: each failing step falls back to the best path so far, at
// worst one normalised by text alone with its links unresolved.
fs::path resolve_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path r = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  // weakly_canonical keeps a trailing separator of the input; the folder's name is what we want.
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
  return r;
}

bool looks_like_batch_name(std::string_view name) {
  // ..._YYYYMMDD_HHMMSS : 16 characters from the first underscore of the stamp.
  if (name.size() < 16) return false;
  // For "promo_20240131_235959" the tail is "_20240131_235959", with underscores at 0 and 9 and
  // digits elsewhere. The digits are not checked as a real date, so "_99999999_999999" passes too.
  std::string_view tail = name.substr(name.size() - 16);
  for (size_t i = 0; i < tail.size(); ++i) {
    bool want_underscore = i == 0 || i == 9;
    if (want_underscore ? tail[i] != '_' : (tail[i] < '0' || tail[i] > '9')) return false;
  }
  return true;
}

ordered_json scan_videos(const fs::path& root, const std::set<std::string>& extensions) {
  std::map<std::string, ordered_json> groups;  // ordered by name, code-point order
  auto names = sorted_names(root);
  ordered_json top = ordered_json::array();
  for (const auto& name : names) {
    fs::path p = root / name;
    if (is_video(p, extensions)) add_item(top, p);
  }
  // Directory iteration leaves out "." itself, so this key cannot clash with a subfolder's name.
  if (!top.empty()) groups["."] = std::move(top);
  for (const auto& name : names) {
    fs::path sub = root / name;
    // Hidden subfolders are scanned too, unlike in list_dirs. Batch folders are skipped by name
    // before they are opened.
    if (!is_dir(sub) || looks_like_batch_name(name)) continue;
    ordered_json items = ordered_json::array();
    for (const auto& file : sorted_names(sub)) {
      fs::path p = sub / file;
      if (is_video(p, extensions)) add_item(items, p);
    }
    if (!items.empty()) groups[name] = std::move(items);
  }
  ordered_json out_groups = ordered_json::array();
  size_t count = 0;
  for (auto& [folder, items] : groups) {
    count += items.size();
    out_groups.push_back(ordered_json{{"folder", folder}, {"items", std::move(items)}});
  }
  return ordered_json{{"root", root.string()}, {"count", count}, {"groups", std::move(out_groups)}};
}

ordered_json list_dirs(std::string_view path_text) {
  fs::path cur = path_text.empty() ? shell::home_dir() : resolve_path(shell::expand_user(std::string(path_text)));
  // Climbs to the nearest folder that exists: /home/u/a/missing becomes /home/u/a. The root is its
  // own parent, which ends the climb, and 40 steps bound it in any case.
  for (int steps = 0; steps < 40 && !is_dir(cur); ++steps) {
    fs::path parent = cur.parent_path();
    if (parent == cur) break;
    cur = parent;
  }
  if (!is_dir(cur)) cur = shell::home_dir();
  ordered_json dirs = ordered_json::array();
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(cur, ec);
  if (!ec) {
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename().string());
    }
    if (ec) names.clear();  // a folder that cannot be read lists as empty
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    if (!name.empty() && name[0] != '.' && is_dir(cur / name)) dirs.push_back(name);
  fs::path parent = cur.parent_path();
  // At the root the parent equals the folder itself, so null tells the caller there is nothing
  // above.
  ordered_json parent_json = parent == cur ? ordered_json(nullptr) : ordered_json(parent.string());
  return ordered_json{{"path", cur.string()}, {"parent", std::move(parent_json)}, {"dirs", std::move(dirs)}};
}

// Compares text only, so callers resolve links and ".." first. Whole components are compared:
// /home/ann2 is not within /home/ann, though the string begins with it. A path is within itself.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c.string());  // a trailing separator adds an empty component
    return out;
  };
  auto in = parts(inner), out = parts(outer);
  // The size test must come first, because std::equal reads as many components of the inner path
  // as the outer one has.
  return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

std::optional<fs::path> file_below(const fs::path& folder, std::initializer_list<std::string_view> names) {
  fs::path joined = folder;
  for (std::string_view name : names) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
      return std::nullopt;
    joined /= fs::path(std::string(name));
  }
  std::error_code ec;
  const fs::path inside = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  // Checked after links are followed, so a link inside the folder that points outside it is
  // refused even though its name is plain.
  const fs::path target = fs::weakly_canonical(joined, ec);
  if (ec || !path_within(target, inside) || !fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

// Both sides are resolved because the home folder may itself be reached through a link. The target
// need not exist, and the home folder itself is accepted.
std::optional<fs::path> resolve_inside_home(std::string_view path_text) {
  fs::path target = resolve_path(shell::expand_user(std::string(path_text)));
  fs::path home = resolve_path(shell::home_dir());
  if (!path_within(target, home)) return std::nullopt;
  return target;
}

}  // namespace zentrel::web
