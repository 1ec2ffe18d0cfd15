#pragma once
// SHA-256 digests as lowercase hexadecimal text, whole or incremental.

#include <memory>
#include <string>
#include <string_view>

namespace velk::sha256 {

// The digest of `bytes` as 64 lowercase hexadecimal digits.
std::string hex(std::string_view bytes);

// An incremental digest: feed the bytes in order, then read the digest once.
// Not copyable; one thread at a time.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view bytes);
  // 64 lowercase hexadecimal digits; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velk::sha256
