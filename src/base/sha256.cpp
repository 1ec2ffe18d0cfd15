/*
 * Wraps an OpenSSL digest context: the constructor sets it up, update feeds it, finish_hex closes
 * it and spells the digest as hex, and the free function runs all three on one text.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace velk::sha256 {

namespace {

std::string to_hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xa7 gives "a7".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL include.
struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // Only an exhausted allocator makes these fail.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Hasher::~Hasher() { EVP_MD_CTX_free(state_->ctx); }

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Sets length to 32 for SHA-256, hence 64 digits from the larger buffer.
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return to_hex(digest.data(), length);
}

std::string hex(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish_hex();
}

}  // namespace velk::sha256
