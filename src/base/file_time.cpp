/*
 * Turns stat records into times and identities, taking the time from modification_time() so that
 * no code here names the system's own field.
 */
#include "base/file_time.h"

namespace zentrel::base {

double modification_seconds(const struct stat& st) {
  const struct timespec t = modification_time(st);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

FileIdentity file_identity(const struct stat& st) {
  const struct timespec t = modification_time(st);
  return {t.tv_sec, t.tv_nsec, static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino),
          static_cast<unsigned long long>(st.st_dev)};
}

std::optional<double> own_modification_seconds(const std::filesystem::path& entry) {
  struct stat st {};
  // lstat() does not follow links, so a link whose target is gone still has a time.
  if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
  return modification_seconds(st);
}

}  // namespace zentrel::base
