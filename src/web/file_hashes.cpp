#include "web/file_hashes.h"

#include <condition_variable>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "batch_store/content_hash.h"
#include "net/errors.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {
const log::UnitLogger logger{"web.file_hashes"};
}  // namespace

// Where the threads say they have finished; shared with them, so a thread left behind at the
// owner's end still has it.
struct FileHashers::Shared {
  std::mutex mutex;
  std::condition_variable finished;
};

struct FileHashers::Worker {
  std::thread thread;
  std::shared_ptr<Run> run;
};

namespace {

bool is_done(FileHashers::Run& run) {
  std::lock_guard lock(run.mutex);
  return run.done;
}

}  // namespace

FileHashers::FileHashers(std::chrono::milliseconds join_limit)
    : shared_(std::make_shared<Shared>()), join_limit_(join_limit) {
  batch_store::prepare_hashing();
}

FileHashers::~FileHashers() {
  for (auto& w : workers_) w.run->abandon.store(true);
  {
    // An abandoned hash ends at its next chunk; a read that hangs is not waited for past the limit.
    std::unique_lock lock(shared_->mutex);
    shared_->finished.wait_for(lock, join_limit_, [this] {
      for (auto& w : workers_)
        if (!is_done(*w.run)) return false;
      return true;
    });
  }
  // Joined without the lock: a finished thread may still be on its way to say so under it.
  for (auto& w : workers_) {
    if (is_done(*w.run)) {
      w.thread.join();
    } else {
      logger()->warn("a hashing thread did not stop within {} ms; left to end by itself", join_limit_.count());
      w.thread.detach();
    }
  }
}

// Called with workers_mutex_ held, never shared_->mutex (a finished thread may still need that one).
void FileHashers::join_finished_locked() {
  std::erase_if(workers_, [](Worker& w) {
    if (!is_done(*w.run)) return false;
    w.thread.join();  // it has handed its result over: only its return is left
    return true;
  });
}

std::size_t FileHashers::running() const {
  std::lock_guard lock(workers_mutex_);
  std::size_t n = 0;
  for (const auto& w : workers_) n += is_done(*w.run) ? 0 : 1;
  return n;
}

std::shared_ptr<FileHashers::Run> FileHashers::start(std::vector<fs::path> paths) {
  auto run = std::make_shared<Run>();
  std::lock_guard lock(workers_mutex_);
  join_finished_locked();
  std::thread thread([run, shared = shared_, paths = std::move(paths)] {
    std::vector<std::string> out;
    std::exception_ptr failure;
    try {
      for (const auto& p : paths) out.push_back(batch_store::sha256_file(p, &run->abandon));
    } catch (...) {
      failure = std::current_exception();
    }
    batch_store::release_hashing_state_of_this_thread();
    {
      std::lock_guard done_lock(run->mutex);
      run->hashes = std::move(out);
      run->failure = failure;
      run->done = true;
    }
    std::lock_guard shared_lock(shared->mutex);
    shared->finished.notify_all();
  });
  workers_.push_back({std::move(thread), run});
  return run;
}

namespace {

// Tells the thread to stop when the waiting request ends, however it ends.
struct Abandoner {
  std::shared_ptr<FileHashers::Run> run;
  ~Abandoner() { run->abandon.store(true); }
};

}  // namespace

asio::awaitable<std::vector<std::string>> hash_files(std::shared_ptr<FileHashers> hashers, std::vector<fs::path> paths) {
  const std::shared_ptr<FileHashers::Run> run = hashers->start(std::move(paths));
  const Abandoner abandon_on_exit{run};

  // Polled rather than joined: waiting for a thread on the loop would hold every request and the
  // worker until the hash ended.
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
