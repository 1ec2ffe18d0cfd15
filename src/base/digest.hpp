#pragma once
// Cryptographic digests (OpenSSL EVP).

#include <string>
#include <string_view>

namespace velk::digest {

// SHA-256 (FIPS 180-4) of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace velk::digest
