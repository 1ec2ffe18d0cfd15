#pragma once
// Standard reason phrases of HTTP status codes, for the messages that name a
// server's answer ("404 Not Found").

#include <string>
#include <string_view>

namespace velk::net {

// The phrase for a code without a standard one.
inline constexpr std::string_view kUnknownStatusPhrase = "<unknown status code>";

// The standard reason phrase of `code` ("No Content" for 204), or
// kUnknownStatusPhrase.
std::string_view reason_phrase(long code);

// "<code> <phrase>", e.g. "404 Not Found", "599 <unknown status code>".
std::string status_text(long code);

}  // namespace velk::net
