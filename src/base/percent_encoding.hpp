#pragma once
// Percent-encoding of a URL path segment (the file URIs of opened folders).
// Pure; any thread.

#include <string>
#include <string_view>

namespace velk {

// Percent-encodes the UTF-8 bytes of `text` for a URL path segment: ASCII
// letters, digits and "-._~" are copied, every other byte is "%XX" (upper case).
std::string percent_encode(std::string_view text);

}  // namespace velk
