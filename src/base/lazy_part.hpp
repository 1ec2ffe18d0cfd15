#pragma once
// Binding a part of the program that is loaded on first use: the window
// toolkit, the audio output, the network library and the Unicode,
// cryptography and domain-name libraries are shared objects of their own,
// embedded in the program, entered through generated entries of the same
// names as the part's functions (cmake/lazy_parts.cmake). The first call into
// a part loads it here, once.

#include <cstddef>
#include <string_view>

namespace velk::lazy_part {

// Loads the shared object `image` of part `part` from memory and stores the
// address of each of its `count` functions `names[i]` in `slots[i]`. A part
// that does not load, or lacks one of the functions, is a broken program:
// "Error: " and the reason go to standard error and the process exits with
// status 1. Runs once per part (its caller holds the once-flag).
void bind(std::string_view part, std::string_view image, const char* const* names, void** slots,
          std::size_t count);

}  // namespace velk::lazy_part
