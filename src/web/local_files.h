#pragma once
// The operator's own folders as the dashboard sees them: scanning a folder for videos, the folder
// navigator, and confining file answers to the home folder. No HTTP here; the intake handlers turn
// the results into answers.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrel::web {

// Absolute, with every link of the existing part followed; the rest is kept as written.
std::filesystem::path resolve_path(const std::filesystem::path& p);

// True when the name ends with "_", eight digits, "_" and six digits (a batch folder's stamp).
bool looks_like_batch_name(std::string_view name);

// The videos directly in `root` (group ".") and directly in each of its subfolders that is not a
// batch folder (a group per subfolder), as {"root", "count", "groups": [{"folder", "items":
// [{"path", "filename", "size_mb"}]}]}. `root` must be a resolved existing folder; `extensions`
// are lower-case suffixes with their dot. A folder that cannot be listed throws filesystem_error.
nlohmann::ordered_json scan_videos(const std::filesystem::path& root,
                                   const std::set<std::string>& extensions);

// The folder navigator: the nearest existing folder of `path_text` (the home folder for an empty
// text or when nothing exists) and its visible subfolders, as {"path", "parent", "dirs"}.
nlohmann::ordered_json list_dirs(std::string_view path_text);

// The resolved path when it lies inside the resolved home folder, component by component;
// nothing otherwise.
std::optional<std::filesystem::path> resolve_inside_home(std::string_view path_text);

// True when `inner`'s components begin with all of `outer`'s components.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The regular file `folder`/`names`…, when each name is one plain path segment (not empty, "." or
// "..", no separator or NUL) and the file, links followed, still lies inside the folder; nothing
// otherwise. For answering files named by a request's path.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& folder,
                                                std::initializer_list<std::string_view> names);

}  // namespace zentrel::web
