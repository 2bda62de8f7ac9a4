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

// What tells one version of a file from another: its modification time, size and file. All zero
// stands for no file.
struct FileIdentity {
  long long seconds = 0, nanoseconds = 0, size = 0;
  unsigned long long inode = 0, device = 0;
  bool operator==(const FileIdentity&) const = default;
  // The modification time in seconds since the epoch, with the fraction.
  double modification_seconds() const { return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9; }
};
FileIdentity file_identity(const struct stat& st);

// An entry's own modification time in seconds (a link's own, not its target's); none when the
// entry cannot be examined.
std::optional<double> own_modification_seconds(const std::filesystem::path& entry);

}  // namespace zentrel::base
