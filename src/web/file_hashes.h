#pragma once
// Content hashes of whole videos, computed off the loop so that the worker's browsers keep going
// while a request waits for them.
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zentrel::web {

// The threads that hash videos for the routes, owned by the application and handed to every route
// that hashes. A hash may still be under way after its answer went out (a new batch's videos are
// recorded as queued afterwards): when the owner goes, each hash under way is abandoned and its
// thread joined, so none is left inside the crypto library when the process ends and that library
// cleans up. A thread stuck in a read for longer than `join_limit` is left behind, and logged.
class FileHashers {
 public:
  // What a hashing thread and the request waiting for it share; the thread holds a reference, so
  // a request that gives up leaves at once.
  struct Run {
    std::atomic<bool> abandon{false};  // set by the waiter: stop at the next chunk
    std::mutex mutex;                  // guards what follows
    bool done = false;
    std::vector<std::string> hashes;
    std::exception_ptr failure;
  };

  explicit FileHashers(std::chrono::milliseconds join_limit = std::chrono::seconds(10));
  FileHashers(const FileHashers&) = delete;
  FileHashers& operator=(const FileHashers&) = delete;
  ~FileHashers();

  // Starts hashing `paths` on a thread of its own; what the waiting request polls.
  std::shared_ptr<Run> start(std::vector<std::filesystem::path> paths);

  // Hashes under way (threads not yet joined that have not handed their result over).
  std::size_t running() const;

 private:
  struct Shared;
  struct Worker;
  void join_finished_locked();
  std::shared_ptr<Shared> shared_;
  mutable std::mutex workers_mutex_;  // guards workers_
  std::vector<Worker> workers_;
  std::chrono::milliseconds join_limit_;
};

// Lower-case hex SHA-256 of each file, in order, hashed by one of `hashers`' threads. A file that
// cannot be read fails the whole call with its file-system error; more than ten minutes answers 500.
// A caller that gives up (time-out, cancellation) leaves at once, and the thread stops at its next
// chunk.
boost::asio::awaitable<std::vector<std::string>> hash_files(std::shared_ptr<FileHashers> hashers,
                                                            std::vector<std::filesystem::path> paths);

}  // namespace zentrel::web
