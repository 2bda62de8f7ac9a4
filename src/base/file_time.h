#pragma once
// Modification times from stat records; base/platform/file_time_<system>.cpp knows how each system
// names the field.
#include <filesystem>
#include <optional>

#include <sys/stat.h>

namespace zentrel::base {

// The modification time with its nanoseconds.
struct timespec modification_time(const struct stat& st);

// The modification time in seconds since the epoch, with the fraction.
double modification_seconds(const struct stat& st);

// An entry's own modification time in seconds (a link's own, not its target's); none when the
// entry cannot be examined.
std::optional<double> own_modification_seconds(const std::filesystem::path& entry);

}  // namespace zentrel::base
