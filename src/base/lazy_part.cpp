/*
 * Resolves a loaded part's function names into the slots its entries jump through. Failure ends
 * the process here, so bind has no error to return.
 */
#include "base/lazy_part.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/platform.hpp"

namespace velk::lazy_part {

namespace {

[[noreturn]] void broken(std::string_view part, const std::string& reason) {
  std::fprintf(stderr, "Error: the %.*s part of the program could not be loaded: %s\n",
               static_cast<int>(part.size()), part.data(), reason.c_str());
  std::fflush(stderr);
  // Skips exit handlers and static destructors, which could call back into the part that failed to
  // load.
  std::_Exit(1);
}

}  // namespace

void bind(std::string_view part, std::string_view image, const char* const* names, void** slots,
          std::size_t count) {
  const std::string name = "velk-" + std::string(part);
  Result<void*> library = platform::load_library_image(image, name.c_str());
  if (!library) broken(part, library.error());
  for (std::size_t i = 0; i < count; ++i) {
    void* address = platform::library_symbol(*library, names[i]);
    // Earlier slots are already filled by now, which is harmless because broken does not return.
    if (address == nullptr) broken(part, std::string("it lacks ") + names[i]);
    // An entry reads its slot without the once-flag once bound.
    __atomic_store_n(&slots[i], address, __ATOMIC_RELEASE);
  }
}

}  // namespace velk::lazy_part
