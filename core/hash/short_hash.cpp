#include "core/hash/short_hash.h"

// The digest routines themselves, not EVP: an EVP digest is fetched through OpenSSL's provider
// tables, whose first use costs a process several million instructions and a hundred page faults,
// more than all the rest of a rerun's work before cargo starts. The bytes are the same, and the
// routines leave no state of OpenSSL's in the thread that hashes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace zephrin::core {

std::string short_hash(std::string_view text) { return short_hash(std::span(&text, 1)); }

std::string short_hash(std::span<const std::string_view> pieces) {
  SHA256_CTX context;
  SHA256_Init(&context);
  for (const std::string_view piece : pieces) SHA256_Update(&context, piece.data(), piece.size());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &context);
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
