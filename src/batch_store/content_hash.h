#pragma once
// The content hash by which the posting ledger recognises a video whatever its name.
#include <atomic>
#include <filesystem>
#include <string>

namespace zentrel::batch_store {

// Lower-case hex SHA-256 of the file's content. Fails with std::filesystem::filesystem_error, and
// with std::runtime_error as soon as `abandon` (when given) reads true between two chunks.
std::string sha256_file(const std::filesystem::path& file, const std::atomic<bool>* abandon = nullptr);

}  // namespace zentrel::batch_store
