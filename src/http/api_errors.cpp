/*
 * Builds the server's JSON answers and checks form text for valid UTF-8. Error answers all end in
 * api_error_response, which puts the same text under two keys and serializes through
 * api_json_response; ordered trees take a parallel path that keeps their member order. The UTF-8
 * check instead returns a Result, leaving the caller to turn a failure into an answer. Nothing
 * here holds state between calls.
 */
#include "http/api_errors.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velk::http {

std::string api_json_text(const nlohmann::json& value) {
  // nlohmann::json keeps objects in a std::map: ascending byte order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiResponse api_json_response(const nlohmann::json& value, int status) {
  return ApiResponse{status, std::string(kJsonContentType), api_json_text(value)};
}

std::string api_ordered_json_text(const nlohmann::ordered_json& value) {
  // Indent -1 writes everything on one line. The replace handler matters: the default strict one
  // throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ApiResponse api_ordered_json_response(const nlohmann::ordered_json& value, int status) {
  return ApiResponse{status, std::string(kJsonContentType), api_ordered_json_text(value)};
}

ApiResponse api_error_response(int status, std::string_view text) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = text;
  body["message"] = text;
  body["ok"] = false;
  body["success"] = false;
  return api_json_response(body, status);
}

ApiResponse api_error_from_record(int status, std::string text) {
  return api_error_response(status, text);
}

ApiResponse api_error_from_join(const JobFailure& failure) {
  std::string text;
  // Cancellation is tested first, so a fault text set alongside it is not reported.
  if (failure.cancelled) {
    text = fmt::format(fmt::runtime(msg::kJobCancelled), failure.job);
  } else if (failure.fault) {
    text = fmt::format(fmt::runtime(msg::kJobFaultedWith), failure.job,
                       text::quoted(*failure.fault, text::QuoteStyle::debug));
  } else {
    text = fmt::format(fmt::runtime(msg::kJobFaulted), failure.job);
  }
  return api_error_from_record(500, std::move(text));
}

ApiResponse api_error_from_multipart(int status) {
  return api_error_response(status, msg::kMultipartFailed);
}

namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The allowed range of the second byte after a lead byte (the rest of a
// sequence is plain continuation bytes).
bool second_byte_ok(unsigned char lead, unsigned char b) {
  // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and code points above
  // U+10FFFF (F4).
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return is_continuation(b);
}

}  // namespace

Result<std::string> multipart_field_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t width = 0;
    if (lead < 0x80) {
      width = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
    } else {
      // Stray continuation bytes, C0 and C1 (always overlong) and F5 upwards can't start a
      // sequence, so the bad length is 1.
      return fail(fmt::format(fmt::runtime(msg::kInvalidUtf8Sequence), 1, i));
    }
    // k bytes of the sequence are good so far; a bad byte at position k
    // makes an invalid sequence of k bytes (the maximal subpart).
    for (std::size_t k = 1; k < width; ++k) {
      // Checked before reading the byte, which keeps the index in bounds: E2 82 at the very end is
      // incomplete from its E2.
      if (i + k >= bytes.size()) {
        return fail(fmt::format(fmt::runtime(msg::kIncompleteUtf8), i));
      }
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      // For 61 E2 82 41, i is 1 and 41 fails at k = 2, giving 2 bytes from index 1.
      if (k == 1 ? !second_byte_ok(lead, b) : !is_continuation(b)) {
        return fail(fmt::format(fmt::runtime(msg::kInvalidUtf8Sequence), k, i));
      }
    }
    i += width;
  }
  return std::string(bytes);
}

}  // namespace velk::http
