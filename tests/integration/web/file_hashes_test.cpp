// Hashing videos on threads the application owns: results, failures, and what the owner's end
// does to hashes still under way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/loop.h"
#include "support/temp_dir.h"
#include "web/file_hashes.h"

namespace zentrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using web::FileHashers;

bool finished(FileHashers::Run& run) {
  std::lock_guard lock(run.mutex);
  return run.done;
}

TEST(FileHashers, HashesEachFileInOrderAndFailsOnAMissingOne) {
  TempDir dir;
  const fs::path abc = dir.write("abc.mp4", "abc");
  const fs::path empty = dir.write("empty.mp4", "");
  auto hashers = std::make_shared<FileHashers>();
  boost::asio::io_context io;
  const std::vector<std::string> hashes = testing::await_on(io, web::hash_files(hashers, {abc, empty}));
  EXPECT_EQ(hashes, (std::vector<std::string>{
                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  EXPECT_THROW(testing::await_on(io, web::hash_files(hashers, {abc, dir / "gone.mp4"})), fs::filesystem_error);
  EXPECT_EQ(hashers->running(), 0u);
}

// A new batch's videos are hashed after its answer went out: the program may end meanwhile, and
// no thread may then be left inside the crypto library.
TEST(FileHashers, TheOwnersEndAbandonsHashesUnderWayAndWaitsForTheirThreads) {
  TempDir dir;
  const fs::path big = dir / "big.mp4";
  std::ofstream(big).close();
  fs::resize_file(big, std::uintmax_t{1} << 30);  // a sparse GiB, read as zeros
  std::shared_ptr<FileHashers::Run> run;
  {
    FileHashers hashers;
    run = hashers.start(std::vector<fs::path>(16, big));
    EXPECT_EQ(hashers.running(), 1u);
  }
  ASSERT_TRUE(finished(*run)) << "the owner ended before its hashing thread";
  ASSERT_TRUE(run->failure);
  try {
    std::rethrow_exception(run->failure);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("abandoned"), std::string::npos) << e.what();
  }
}

// A read that never returns (here, a pipe nobody writes to) does not hold the owner's end past its
// limit; the thread ends by itself once the read does.
TEST(FileHashers, AThreadStuckInAReadIsLeftBehindAfterTheLimit) {
  TempDir dir;
  const fs::path fifo = dir / "stuck.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::shared_ptr<FileHashers::Run> run;
  {
    FileHashers hashers(std::chrono::milliseconds(100));
    run = hashers.start({fifo});
  }
  EXPECT_FALSE(finished(*run));
  // Let the stuck open go: a writer that comes and goes gives the reader an empty file.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  for (int i = 0; i < 500 && !finished(*run); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(finished(*run));
}

}  // namespace
}  // namespace zentrel
