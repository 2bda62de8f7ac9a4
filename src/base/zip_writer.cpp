/*
 * Drives libarchive's ZIP writer with a callback that appends to a string, so the growing archive
 * stays in memory. The constructor opens the archive, add() writes one member as header, data and
 * end, in that order, and finish() closes the archive and moves the string out. Failure codes from
 * libarchive become ZipError. Once finish() has been called, add() and finish() both throw.
 */
#include "base/zip_writer.h"

#include "base/atomic_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>

namespace zentrel::base {

namespace fs = std::filesystem;

struct ZipWriter::Impl {
  archive* a = nullptr;
  std::string out;
  bool finished = false;

  static la_ssize_t on_write(archive*, void* self, const void* buf, size_t n) {
    static_cast<Impl*>(self)->out.append(static_cast<const char*>(buf), n);
    // Reporting the full count tells libarchive that nothing of this block is left to write.
    return static_cast<la_ssize_t>(n);
  }

  void check(int rc, const char* what) {
    // The codes get lower as they get worse: ARCHIVE_OK and ARCHIVE_WARN pass, ARCHIVE_FAILED and
    // ARCHIVE_FATAL throw.
    if (rc < ARCHIVE_WARN) {
      const char* msg = archive_error_string(a);
      throw ZipError(std::string(what) + ": " + (msg ? msg : "unknown archive error"));
    }
  }
};

namespace {

bool is_compressed_already(const std::string& name) {
  auto dot = name.rfind('.');
  // A dot in a directory name is no extension: in "v1.2/readme" a slash follows the last dot.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {
  impl_->a = archive_write_new();
  if (!impl_->a) throw ZipError("archive_write_new failed");
  impl_->check(archive_write_set_format_zip(impl_->a), "zip format");
  impl_->check(archive_write_set_options(impl_->a, "zip:compression=deflate,zip:hdrcharset=UTF-8"),
               "zip options");
  // Hand every write straight to the callback: the byte count grows at each step and the archive
  // is not padded to a block size.
  impl_->check(archive_write_set_bytes_per_block(impl_->a, 0), "block size");
  // libarchive keeps this Impl pointer for its callbacks, so the Impl has to stay at one address
  // while the archive is open.
  impl_->check(archive_write_open2(impl_->a, impl_.get(), nullptr, &Impl::on_write, nullptr, nullptr),
               "open");
}

ZipWriter::~ZipWriter() {
  // Freeing an archive that is still open can close it first and so call on_write; the Impl is
  // still alive at this point.
  if (impl_ && impl_->a) archive_write_free(impl_->a);
}

void ZipWriter::add(const std::string& name, std::string_view data, std::int64_t mtime) {
  if (impl_->finished) throw ZipError("zip writer already finished");
  if (mtime == 0) {
    mtime = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  }
  // Images are compressed already: deflating them again costs time and gains nothing.
  impl_->check(is_compressed_already(name) ? archive_write_zip_set_compression_store(impl_->a)
                                           : archive_write_zip_set_compression_deflate(impl_->a),
               ("compression of " + name).c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname_utf8(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // The size goes into the header, so it has to be set before any data is written.
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(e, static_cast<time_t>(mtime), 0);
  int rc = archive_write_header(impl_->a, e);
  // Released before the result is checked, because check() may throw and the entry would leak.
  archive_entry_free(e);
  impl_->check(rc, ("header of " + name).c_str());
  std::size_t off = 0;
  while (off < data.size()) {
    // Data goes in pieces of at most 1 MiB: 2.5 MiB takes pieces of 1, 1 and 0.5 when each is
    // accepted whole.
    const std::size_t chunk = std::min<std::size_t>(data.size() - off, 1 << 20);
    la_ssize_t w = archive_write_data(impl_->a, data.data() + off, chunk);
    // Passing ARCHIVE_FATAL makes check() throw for any negative result, even one as mild as a
    // warning.
    if (w < 0) impl_->check(ARCHIVE_FATAL, ("data of " + name).c_str());
    // Without this the offset would stand still and the loop would not end.
    if (w == 0) throw ZipError("data of " + name + ": nothing written");
    off += static_cast<std::size_t>(w);
  }
  impl_->check(archive_write_finish_entry(impl_->a), ("end of " + name).c_str());
}

void ZipWriter::add_file(const std::string& name, const fs::path& file) {
  std::string data = read_file(file);
  struct stat st {};
  std::int64_t secs = 0;
  // If stat fails or the time is not after the epoch, secs stays 0 and add() uses the current
  // time.
  if (::stat(file.c_str(), &st) == 0 && st.st_mtime > 0) secs = st.st_mtime;
  add(name, data, secs);
}

std::uint64_t ZipWriter::size() const { return impl_->out.size(); }

std::string ZipWriter::finish() {
  if (impl_->finished) throw ZipError("zip writer already finished");
  // Set before closing, so a close that fails is not tried again by a second call.
  impl_->finished = true;
  impl_->check(archive_write_close(impl_->a), "close");
  return std::move(impl_->out);
}

}  // namespace zentrel::base
