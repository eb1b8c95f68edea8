#include "core/hash/short_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace zephrin::core {
namespace {

// OpenSSL frees a thread's state when the thread ends, but only until its exit handler has run, and
// the blocking pool's threads, which hash, end at exit too. Started before main, and so before the
// pool, OpenSSL registers that handler first: it runs after the pool's threads have ended. The start
// asks for the configuration a first digest loads; a call asking for nothing returns at once.
[[maybe_unused]] const bool openssl_started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

}  // namespace

std::string short_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) {
    // Only an allocation failure inside libcrypto gets here; a made-up name could collide with a
    // real one and mix up crate sets, so there is no answer to give.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace zephrin::core
