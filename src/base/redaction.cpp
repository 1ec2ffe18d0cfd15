/*
 * Takes credentials out of text one line at a time: a line passes through the header, scheme and
 * URL rules in that order, then goes back with its own newline. Each pass copies what it does not
 * match byte for byte and puts kRedacted in place of a matched value. The home folder is replaced
 * last, over the joined result. The JSON entry point walks arrays and objects and sends each
 * string through the same path.
 */
#include "base/redaction.hpp"

#include <array>
#include <cstddef>

namespace velk::redaction {

namespace {

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower-case ASCII) at `at`, in any case.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  // Needs `at` no greater than text.size(), or the unsigned subtraction wraps; the callers pass an
  // index inside the line.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// Where a URL (or a bare value) ends in running text.
bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

// A query or fragment parameter name that names a credential: one of the
// words, alone or joined to other words by "_", "-" or ".".
bool credential_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kWords = {
      "token",    "key",    "sig",     "signature", "auth",
      "password", "secret", "session", "code",      "access_token"};
  // Names are compared in lower case and in whole pieces: "API_Key" splits into "api" and "key"
  // and matches, while "keyboard" stays one piece and does not.
  std::string folded;
  for (char c : name) folded.push_back(lower(c));
  std::string_view rest = folded;
  for (std::string_view word : kWords) {
    if (rest == word) return true;
  }
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("_-.");
    const std::string_view part = rest.substr(0, cut);
    for (std::string_view word : kWords) {
      if (part == word) return true;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return false;
}

// Header values: "Authorization: ...", "Cookie=...", "\"Set-Cookie\": \"...\"".
std::string redact_headers(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kNames = {"proxy-authorization", "authorization",
                                                             "set-cookie", "cookie"};
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    // A name counts only where a word starts, and a hyphen belongs to the word, so "my-cookie" is
    // not read as "cookie".
    const bool boundary = i == 0 || (!alnum(line[i - 1]) && line[i - 1] != '-');
    std::size_t name_end = 0;
    if (boundary) {
      for (std::string_view name : kNames) {
        if (word_at(line, i, name)) {
          name_end = i + name.size();
          break;
        }
      }
    }
    // Zero stands for "no name here", which a real match can't give. A longer word such as
    // "cookies" is also copied on, one character at a time.
    if (name_end == 0 ||
        (name_end < line.size() && (alnum(line[name_end]) || line[name_end] == '-'))) {
      out.push_back(line[i++]);
      continue;
    }
    // Steps over the closing quote of a quoted name, as in JSON. A name with no ":" or "=" after
    // it is ordinary text, so "cookie banner" stays.
    std::size_t j = name_end;
    if (j < line.size() && (line[j] == '"' || line[j] == '\'')) ++j;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j >= line.size() || (line[j] != ':' && line[j] != '=')) {
      out.append(line.substr(i, name_end - i));
      i = name_end;
      continue;
    }
    ++j;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    // An unquoted value runs to the end of the line, because cookies and credentials may hold
    // spaces and semicolons. In `"Cookie": "a=b", x` the quoted value is only `a=b`, and the
    // copying goes on at its closing quote.
    std::size_t value_start = j;
    std::size_t value_end = line.size();
    if (j < line.size() && (line[j] == '"' || line[j] == '\'')) {
      const char quote = line[j];
      value_start = j + 1;
      value_end = value_start;
      while (value_end < line.size() && line[value_end] != quote) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. Without a closing quote the value runs to the end of the line.
        value_end += line[value_end] == '\\' && value_end + 1 < line.size() ? 2 : 1;
      }
      if (value_end > line.size()) value_end = line.size();
    } else if (value_end > value_start && line[value_end - 1] == '\r') {
      // Lines are split at "\n" only, so the "\r" of a CRLF ending is kept out of the value and
      // survives.
      --value_end;
    }
    out.append(line.substr(i, value_start - i));
    // An empty value gets no placeholder. value_end lies beyond i in either case, so the loop
    // moves forward.
    if (value_end > value_start) out.append(kRedacted);
    i = value_end;
  }
  return out;
}

// Covers base64 and base64url with their padding, and the dots that join the parts of a token.
bool credential_char(char c) {
  return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=';
}

// "Bearer <credential>" and "Basic <credential>", anywhere.
std::string redact_schemes(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t word_end = 0;
    if (i == 0 || !alnum(line[i - 1])) {
      for (std::string_view word : {std::string_view("bearer"), std::string_view("basic")}) {
        if (word_at(line, i, word)) word_end = i + word.size();
      }
    }
    std::size_t j = word_end;
    while (word_end != 0 && j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    // At least one blank must follow the word, so "basically" is left alone. The placeholder
    // starts with "[", which is no credential character, so one written by the header pass is not
    // matched again.
    if (word_end == 0 || j == word_end || j >= line.size() || !credential_char(line[j])) {
      out.push_back(line[i++]);
      continue;
    }
    std::size_t k = j;
    while (k < line.size() && credential_char(line[k])) ++k;
    out.append(line.substr(i, j - i));
    out.append(kRedacted);
    i = k;
  }
  return out;
}

// The parameters of a query or fragment, `part` without its "?" or "#".
void redact_parameters(std::string_view part, std::string& out) {
  while (true) {
    const std::size_t cut = part.find_first_of("&;");
    const std::string_view pair = part.substr(0, cut);
    const std::size_t eq = pair.find('=');
    // Splits at the first "=", so "token=a=b" loses all of "a=b". A pair with no "=" or with
    // nothing after it is copied as it is.
    if (eq != std::string_view::npos && eq + 1 < pair.size() &&
        credential_name(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out.append(kRedacted);
    } else {
      out.append(pair);
    }
    if (cut == std::string_view::npos) return;
    // Puts back the separator that was found: "id=7;api_key=x" becomes "id=7;api_key=[redacted]".
    out.push_back(part[cut]);
    part.remove_prefix(cut + 1);
  }
}

bool scheme_char(char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; }

// URLs: their user-info, and credential parameters of query and fragment.
std::string redact_urls(std::string_view line) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = line.find("://");
  while (at != std::string_view::npos) {
    // Walks back to the start of the scheme, but not past text already written out. Without a
    // scheme that begins with a letter, this "://" is skipped and its text is copied later.
    std::size_t scheme = at;
    while (scheme > copied && scheme_char(line[scheme - 1])) --scheme;
    if (scheme == at || !((line[scheme] >= 'a' && line[scheme] <= 'z') ||
                          (line[scheme] >= 'A' && line[scheme] <= 'Z'))) {
      at = line.find("://", at + 3);
      continue;
    }
    const std::size_t authority = at + 3;
    std::size_t end = authority;
    while (end < line.size() && !ends_url(line[end])) ++end;
    const std::string_view url = line.substr(authority, end - authority);
    // The authority ends at the first "/", "?" or "#", so an "@" in a path or query is not taken
    // for the end of user-info.
    const std::size_t authority_end = url.find_first_of("/?#");
    const std::string_view host_part = url.substr(0, authority_end);
    out.append(line.substr(copied, authority - copied));
    std::size_t rest = 0;
    if (const std::size_t user = host_part.rfind('@'); user != std::string_view::npos) {
      if (user > 0) out.append(kRedacted);
      out.append(host_part.substr(user));
      rest = host_part.size();
    }
    std::string_view tail = url.substr(rest);
    const std::size_t query = tail.find_first_of("?#");
    out.append(tail.substr(0, query));
    if (query != std::string_view::npos) {
      tail.remove_prefix(query);
      // Searches from 1 because tail[0] may itself be the "#"; the fragment then goes through the
      // first call alone. For "?a=1#b" the position is 4, and the three characters "a=1" form the
      // query.
      const std::size_t fragment = tail.find('#', 1);
      out.push_back(tail[0]);
      redact_parameters(
          tail.substr(1, fragment == std::string_view::npos ? fragment : fragment - 1), out);
      if (fragment != std::string_view::npos) {
        out.push_back('#');
        redact_parameters(tail.substr(fragment + 1), out);
      }
    }
    copied = end;
    at = line.find("://", end);
  }
  out.append(line.substr(copied));
  return out;
}

bool path_char(char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; }

// Drops trailing slashes from `home` first, then refuses a root, empty or relative path, which
// would match far too much.
void replace_home(std::string& text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home.size() < 2 || home.front() != '/') return;
  std::size_t at = text.find(home);
  while (at != std::string::npos) {
    const std::size_t end = at + home.size();
    // Both ends must be path borders: with home "/home/al", "/home/al/x" becomes "~/x", while
    // "/home/alice" and "/mnt/home/al" stay.
    const bool starts = at == 0 || !(path_char(text[at - 1]) || text[at - 1] == '/');
    const bool whole = end == text.size() || !path_char(text[end]);
    if (starts && whole) {
      text.replace(at, home.size(), "~");
      at = text.find(home, at + 1);
    } else {
      at = text.find(home, at + 1);
    }
  }
}

}  // namespace

std::string redact_text(std::string_view text, std::string_view home) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    // A text ending in "\n" gives one last empty line, which adds nothing, so the number of
    // newlines stays the same.
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    out.append(redact_urls(redact_schemes(redact_headers(line))));
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(nl + 1);
  }
  replace_home(out, home);
  return out;
}

// Changes the tree in place and recurses once per nesting level; numbers, booleans and nulls are
// left as they are.
void redact_json_strings(nlohmann::json& value, std::string_view home) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) redact_json_strings(item, home);
  }
}

}  // namespace velk::redaction
