#include "web/file_hashes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/content_hash.h"
#include "net/errors.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What the hashing thread and the waiting request share. The thread owns a reference, so a request
// that gives up (time-out, cancellation) leaves at once and the thread ends at its next chunk.
struct HashRun {
  std::atomic<bool> abandon{false};
  std::mutex mutex;
  bool done = false;
  std::vector<std::string> hashes;
  std::exception_ptr failure;
};

// Tells the thread to stop when the waiting request ends, however it ends.
struct Abandoner {
  std::shared_ptr<HashRun> run;
  ~Abandoner() { run->abandon.store(true); }
};

// The hashing threads still running. A hash whose answer goes out before it ends (the queued
// videos' record) can be under way when the program exits: at exit, before the crypto library's
// own clean-up (which such a thread would then use, freed), they are told to stop and waited for.
class LiveHashers {
 public:
  static LiveHashers& instance() {
    static LiveHashers live;
    return live;
  }
  void started(HashRun* run) {
    std::lock_guard lock(mutex_);
    runs_.insert(run);
  }
  // The thread's last use of anything shared.
  void ended(HashRun* run) {
    std::lock_guard lock(mutex_);
    runs_.erase(run);
    all_ended_.notify_all();
  }
  ~LiveHashers() {
    std::unique_lock lock(mutex_);
    for (HashRun* run : runs_) run->abandon.store(true);
    // An abandoned hash ends at its next chunk; a file that hangs is not waited for past this.
    all_ended_.wait_for(lock, std::chrono::seconds(10), [this] { return runs_.empty(); });
  }

 private:
  LiveHashers() { batch_store::prepare_hashing(); }
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::set<HashRun*> runs_;
};

}  // namespace

asio::awaitable<std::vector<std::string>> hash_files(std::vector<fs::path> paths) {
  auto run = std::make_shared<HashRun>();
  LiveHashers& live = LiveHashers::instance();
  live.started(run.get());
  // A thread of its own, never joined from the loop: waiting for a thread (or destroying a
  // std::async future) there would hold every request and the worker until the hash ended.
  std::thread([run, &live, paths = std::move(paths)] {
    std::vector<std::string> out;
    std::exception_ptr failure;
    try {
      for (const auto& p : paths) out.push_back(batch_store::sha256_file(p, &run->abandon));
    } catch (...) {
      failure = std::current_exception();
    }
    batch_store::release_hashing_state_of_this_thread();
    {
      std::lock_guard lock(run->mutex);
      run->hashes = std::move(out);
      run->failure = failure;
      run->done = true;
    }
    live.ended(run.get());
  }).detach();
  const Abandoner abandon_on_exit{run};

  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    {
      std::lock_guard lock(run->mutex);
      if (run->done) {
        if (run->failure) std::rethrow_exception(run->failure);
        co_return std::move(run->hashes);
      }
    }
    if (std::chrono::steady_clock::now() > deadline) throw net::HttpError(500, "hashing the videos took too long");
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace zentrel::web
