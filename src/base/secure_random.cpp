/*
 * Fills a caller's buffer through OpenSSL's RAND_bytes, refusing sizes above INT_MAX because that
 * call takes an int.
 */
#include "base/secure_random.hpp"

#include <openssl/rand.h>

#include <limits>

namespace velk::secure_random {

bool fill(void* out, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

}  // namespace velk::secure_random
