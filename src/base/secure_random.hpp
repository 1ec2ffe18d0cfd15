#pragma once
// Random bytes from OpenSSL's generator. The library loads on the first call
// (the part of the program that holds this module is loaded on first use).

#include <cstddef>

namespace velk::secure_random {

// Fills `size` bytes at `out`; false when the generator could not.
bool fill(void* out, std::size_t size);

}  // namespace velk::secure_random
