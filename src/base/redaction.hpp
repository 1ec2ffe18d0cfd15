#pragma once
// The one rule that takes secrets out of what a report writes or sends (bug
// bundles, diagnostics reports, error reports): applied to every text the
// program collected, never to what the user typed into a report's own
// fields.
//
// In a text, each of these becomes "[redacted]":
// - the user-info of a URL ("https://[redacted]@host/...");
// - the value of a query or fragment parameter whose name is a credential
//   word (token, key, sig, signature, auth, password, secret, session,
//   code, access_token; any case), alone or joined to other words by "_",
//   "-" or "." ("api_key", "X-Amz-Signature", "session_id");
// - the value of an Authorization, Proxy-Authorization, Cookie or
//   Set-Cookie header (any case, ":" or "=" after the name, optionally
//   quoted): to the closing quote, else to the end of the line;
// - the credential after "Bearer" or "Basic" (any case) anywhere.
// Then the home folder's path, where it stands as a whole path (not as the
// start of a longer name), becomes "~".

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velk::redaction {

inline constexpr std::string_view kRedacted = "[redacted]";

// `text` by the rule above; `home` is the home folder's path (nothing is
// replaced for an empty, relative or root path).
std::string redact_text(std::string_view text, std::string_view home);

// Every string value inside `value` (object keys stay), by redact_text.
void redact_json_strings(nlohmann::json& value, std::string_view home);

}  // namespace velk::redaction
