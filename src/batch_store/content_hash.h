#pragma once
// The content hash by which the posting ledger recognises a video whatever its name.
#include <atomic>
#include <filesystem>
#include <string>

namespace zentrel::batch_store {

// Lower-case hex SHA-256 of the file's content. Fails with std::filesystem::filesystem_error, and
// with std::runtime_error as soon as `abandon` (when given) reads true between two chunks.
std::string sha256_file(const std::filesystem::path& file, const std::atomic<bool>* abandon = nullptr);

// Frees what hashing left on the calling thread. A detached hashing thread calls it before it hands
// its result over: the process may end as soon as the result is read, before the thread's own
// clean-up at exit has run.
void release_hashing_state_of_this_thread();

// Sets the crypto library up now. Its own clean-up at exit then comes after the destruction of
// anything made after this call, which may still wait for hashes under way.
void prepare_hashing();

}  // namespace zentrel::batch_store
