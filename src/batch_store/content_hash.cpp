/*
 * Hashes a file by streaming it through OpenSSL's SHA-256 in chunks, so memory use does not grow
 * with file size, and wraps the library's set-up and per-thread clean-up.
 */
#include "batch_store/content_hash.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zentrel::batch_store {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}
}  // namespace

std::string sha256_file(const fs::path& file, const std::atomic<bool>* abandon) {
  std::ifstream in(file, std::ios::binary);
  // With errno at 0, ENOENT stands in, so the exception never carries a code meaning success.
  if (!in) fail("cannot read the file to hash it", file, errno ? errno : ENOENT);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    // Checked before each read, so at most one chunk is read and hashed after the flag turns true.
    if (abandon && abandon->load()) throw std::runtime_error("hashing " + file.filename().string() + " abandoned");
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last, short read sets the stream's fail state yet still delivers bytes: 2.5 MiB arrives
    // as 1, 1 and 0.5, and gcount() keeps the half.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) fail("cannot read the file to hash it", file, EIO);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: byte 0x3f becomes "3" then "f", so 32 digest bytes give 64 characters.
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

void release_hashing_state_of_this_thread() { OPENSSL_thread_stop(); }

// With no options the call returns at once, as if everything asked were done; loading the
// configuration is what the first digest would otherwise set off, inside its hashing thread.
void prepare_hashing() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

}  // namespace zentrel::batch_store
