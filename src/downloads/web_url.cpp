#include "downloads/web_url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>

#include "base/text.hpp"

namespace velk::downloads {

namespace {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Percent-encode sets as byte tables, each with the bytes that end the part
// it encodes; every byte from 0x80 up is always encoded (it belongs to a
// code point above U+007E).
struct EncodeSet {
  enum : std::uint8_t { kCopy, kEncode, kStop };
  std::array<std::uint8_t, 256> bytes{};
  constexpr bool has(unsigned char b) const { return bytes[b] == kEncode; }
};

constexpr EncodeSet make_set(std::string_view extra, std::string_view stops = {}) {
  EncodeSet s;
  for (int c = 0; c < 0x20; ++c) s.bytes[static_cast<std::size_t>(c)] = EncodeSet::kEncode;
  for (int c = 0x7f; c < 0x100; ++c) s.bytes[static_cast<std::size_t>(c)] = EncodeSet::kEncode;
  for (char c : extra) s.bytes[static_cast<unsigned char>(c)] = EncodeSet::kEncode;
  for (char c : stops) s.bytes[static_cast<unsigned char>(c)] = EncodeSet::kStop;
  return s;
}

constexpr EncodeSet kFragmentSet = make_set(" \"<>`");
constexpr EncodeSet kSpecialQuerySet = make_set(" \"#<>'", "#");
constexpr EncodeSet kPathSet = make_set(" \"#<>?^`{}", "/\\?#");
constexpr EncodeSet kUserinfoSet = make_set(" \"#<>?^`{}/:;=@[\\]|");

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends `in` from `from` to `out`, percent-encoding the bytes of `set`, up
// to the first byte that ends the part (or the end); that byte's position.
std::size_t append_encoded(std::string& out, std::string_view in, const EncodeSet& set,
                           std::size_t from = 0) {
  std::size_t run = from;  // start of the bytes not yet copied
  std::size_t i = from;
  for (; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    const std::uint8_t kind = set.bytes[b];
    if (kind == EncodeSet::kCopy) continue;
    if (kind == EncodeSet::kStop) break;
    out.append(in.data() + run, i - run);
    const char escape[3] = {'%', kHexDigits[b >> 4], kHexDigits[b & 15]};
    out.append(escape, 3);
    run = i + 1;
  }
  out.append(in.data() + run, i - run);
  return i;
}

std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// IPv4.

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values
// beyond 32 bits saturate (they fail every range check). nullopt when it is
// not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value > (std::uint64_t{1} << 40)
                ? value
                : value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The dot-separated parts, a single trailing empty part dropped.
std::vector<std::string_view> ipv4_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = host.find('.', from);
    parts.push_back(
        host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// The standard's "ends in a number": the last label (one trailing "." set
// aside) is all digits or reads as an IPv4 number.
bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  const auto parts = ipv4_parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[parts.size() - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 255);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv6.

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kLowerHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned v = a[i];
    char buf[4];
    int n = 0;
    do {
      buf[n++] = kLowerHex[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Domains.

// Forbidden domain code points (ASCII ones; the input is ASCII by then):
// C0 controls, space, DEL and "#%/:<>?@[\]^|".
constexpr EncodeSet kForbiddenInDomain = [] {
  EncodeSet set;
  for (int c = 0; c <= 0x20; ++c) set.bytes[static_cast<std::size_t>(c)] = EncodeSet::kEncode;
  set.bytes[0x7f] = EncodeSet::kEncode;
  for (char c : std::string_view("#%/:<>?@[\\]^|")) {
    set.bytes[static_cast<unsigned char>(c)] = EncodeSet::kEncode;
  }
  return set;
}();

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One label through libidn2's UTS-46 processing (non-transitional, NFC):
// the A-label(s) it maps to, or nullopt when it is refused.
std::optional<std::string> idna_label(std::string_view label) {
  std::string input(label);
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (rc != IDN2_OK || out == nullptr) return std::nullopt;
  return std::string(out);
}

// RFC 3492 (punycode) of `points`, appended to `out`. The labels given are
// short and their code points small, so no step can overflow.
void append_punycode(std::string& out, std::span<const char32_t> points) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [](std::uint32_t delta, std::uint32_t count, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / count;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::uint32_t basic = 0;
  for (char32_t c : points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++basic;
    }
  }
  if (basic > 0) out += '-';
  std::uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < points.size()) {
    char32_t next = U'\U0010FFFF';
    for (char32_t c : points) {
      if (c >= n && c < next) next = c;
    }
    delta += (static_cast<std::uint32_t>(next) - n) * (handled + 1);
    n = static_cast<std::uint32_t>(next);
    for (char32_t c : points) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
}

// The A-label of a label of ASCII letters, digits and inner hyphens with
// Latin-1 letters among them, without libidn2: for these UTS-46 only lowers
// the capitals (the letters are valid and NFC as they are, and ß is kept, as
// the non-transitional form does), and IDNA2008 allows every one of them.
// Appended to `out`; false (`out` as it was) for any other label, which
// libidn2 then decides: another character, a hyphen first or last or at the
// third and fourth places, or an A-label past 63 bytes.
bool append_latin_label(std::string& out, std::string_view label) {
  std::array<char32_t, 63> points;  // only the first `count` are read
  std::size_t count = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto b = static_cast<unsigned char>(label[i]);
    char32_t c = b;
    if (b >= 0x80) {
      // Latin-1 letters are two bytes: C3 80 to C3 BF.
      if (b != 0xC3 || i + 1 >= label.size()) return false;
      c = 0xC0 + (static_cast<unsigned char>(label[++i]) & 0x3F);
      if (c == 0xD7 || c == 0xF7) return false;  // the multiplication and division signs
      if (c < 0xDF) c += 0x20;                   // a capital: its small letter
    } else if (b >= 'A' && b <= 'Z') {
      c = b + 0x20;
    } else if (!is_ascii_digit(static_cast<char>(b)) && b != '-' && !(b >= 'a' && b <= 'z')) {
      return false;
    }
    if (count == points.size()) return false;
    points[count++] = c;
  }
  if (count == 0 || points[0] == '-' || points[count - 1] == '-' ||
      (count >= 4 && points[2] == '-' && points[3] == '-')) {
    return false;
  }
  const std::size_t start = out.size();
  out += "xn--";
  append_punycode(out, std::span<const char32_t>(points.data(), count));
  if (out.size() - start > 63) {
    out.resize(start);
    return false;
  }
  return true;
}

// UTS-46 ToASCII as the standard asks for it (no hyphen or length checks):
// an ASCII label only has its letters lowered (an "xn--" one is also
// checked as punycode); any other label goes through libidn2. Labels are
// split at "." and at the three dots that UTS-46 maps to it. Into `out`;
// false when it is refused.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  out.clear();
  if (domain.empty()) return false;
  if (is_ascii(domain)) {
    // The common case: lower the letters in one pass; only an "xn--" label
    // needs the label-by-label path below, and it has "--".
    out.assign(domain);
    bool hyphens = false;
    char previous = '\0';
    for (char& c : out) {
      c = lower(c);
      hyphens = hyphens || (c == '-' && previous == '-');
      previous = c;
    }
    if (!hyphens || out.find("xn--") == std::string::npos) return true;
    out.clear();
  }
  std::size_t from = 0;
  while (true) {
    std::size_t end = from;
    std::size_t sep_len = 0;
    while (end < domain.size()) {
      const auto c = static_cast<unsigned char>(domain[end]);
      if (c == '.') {
        sep_len = 1;
        break;
      }
      if (c >= 0xE3 && end + 2 < domain.size()) {
        const std::string_view three = domain.substr(end, 3);
        if (three == "\xEF\xBC\x8E" || three == "\xE3\x80\x82" || three == "\xEF\xBD\xA1") {
          sep_len = 3;
          break;
        }
      }
      ++end;
    }
    const std::string_view label = domain.substr(from, end - from);
    if (is_ascii(label)) {
      const std::size_t start = out.size();
      out += label;
      for (std::size_t i = start; i < out.size(); ++i) out[i] = lower(out[i]);
      if (starts_with_ace_prefix(label)) {
        auto checked = idna_label(std::string_view(out).substr(start));
        if (!checked) return false;
        out.resize(start);
        out += *checked;
      }
    } else if (!append_latin_label(out, label)) {
      auto mapped = idna_label(label);
      if (!mapped) return false;
      out += *mapped;
    }
    if (sep_len == 0) break;
    out += '.';
    from = end + sep_len;
  }
  return !out.empty();
}

// The host state over `input` into `out` and `kind`; false when it is not a
// valid host.
bool parse_host(std::string_view input, std::string& out, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return false;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return false;
    out = serialize_ipv6(*v6);
    kind = HostKind::Ipv6;
    return true;
  }
  std::string decoded_storage;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded_storage = percent_decode(input);
    domain = decoded_storage;
    if (!text::is_valid_utf8(domain)) return false;
  }
  if (!domain_to_ascii(domain, out)) return false;
  bool forbidden = false;
  for (char c : out) forbidden = forbidden || kForbiddenInDomain.has(static_cast<unsigned char>(c));
  if (forbidden) return false;
  if (ends_in_a_number(out)) {
    auto v4 = parse_ipv4(out);
    if (!v4) return false;
    out = serialize_ipv4(*v4);
    kind = HostKind::Ipv4;
    return true;
  }
  kind = HostKind::Domain;
  return true;
}

// ---------------------------------------------------------------------------
// Paths.

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

bool is_double_dot(std::string_view s) {
  auto dot = [](std::string_view p) {
    return p == "." || (p.size() == 3 && p[0] == '%' && p[1] == '2' && lower(p[2]) == 'e');
  };
  if (s.size() == 2) return s == "..";
  if (s.size() == 4)
    return (s[0] == '.' && dot(s.substr(1))) || (dot(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

// The path state of a special address from `p` (after the path-start
// slash) into `path`, up to "?", "#" or the end; `p` is moved there.
void parse_special_path(std::string_view input, std::size_t& p, std::string& path) {
  path.clear();
  while (true) {
    // The segment is encoded in place after a "/" and taken back when it is a dot segment.
    const std::size_t start = path.size();
    path += '/';
    p = append_encoded(path, input, kPathSet, p);
    const bool at_slash = p < input.size() && (input[p] == '/' || input[p] == '\\');
    const std::string_view segment = std::string_view(path).substr(start + 1);
    const bool may_be_dots =
        !segment.empty() && segment.size() <= 6 && (segment[0] == '.' || segment[0] == '%');
    if (may_be_dots && is_double_dot(segment)) {
      path.resize(start);
      const std::size_t cut = path.rfind('/');
      if (cut != std::string::npos) path.resize(cut);
      if (!at_slash) path += '/';
    } else if (may_be_dots && is_single_dot(segment)) {
      path.resize(start);
      if (!at_slash) path += '/';
    }
    if (!at_slash) break;
    ++p;
  }
}

bool only_c0_or_space(unsigned char c) { return c <= 0x20; }

// A byte set as a table, for scans that stop at any of a few delimiters.
struct ByteSet {
  std::array<bool, 256> in{};
};

constexpr ByteSet make_byte_set(std::string_view bytes) {
  ByteSet set;
  for (char c : bytes) set.in[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet kTabOrLineEnd = make_byte_set("\t\n\r");
constexpr ByteSet kAuthorityByte = make_byte_set("/\\?#@:[");
constexpr ByteSet kSchemeByte =
    make_byte_set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
constexpr ByteSet kFormEscape = make_byte_set("%+");

// The first position at or after `from` of a byte in `set`.
std::size_t find_any(std::string_view s, const ByteSet& set, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (set.in[static_cast<unsigned char>(s[i])]) return i;
  }
  return std::string_view::npos;
}

bool valid_utf8(std::string_view s) { return is_ascii(s) || text::is_valid_utf8(s); }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return special_default_port(scheme).has_value() || scheme == "file";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<WebUrl> parse_web_url(std::string_view input) {
  if (!valid_utf8(input)) return std::nullopt;
  while (!input.empty() && only_c0_or_space(static_cast<unsigned char>(input.front())))
    input.remove_prefix(1);
  while (!input.empty() && only_c0_or_space(static_cast<unsigned char>(input.back())))
    input.remove_suffix(1);
  std::string cleaned;
  if (find_any(input, kTabOrLineEnd) != std::string_view::npos) {
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  return parse_checked_web_url(input);
}

std::optional<WebUrl> parse_checked_web_url(std::string_view input) {
  std::optional<WebUrl> url(std::in_place);
  if (!parse_checked_web_url_into(input, *url)) url.reset();
  return url;
}

bool parse_checked_web_url_into(std::string_view input, WebUrl& url) {
  std::size_t p = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return false;
  while (p < input.size() && kSchemeByte.in[static_cast<unsigned char>(input[p])]) ++p;
  if (p >= input.size() || input[p] != ':') return false;
  url.scheme.assign(input.data(), p);
  for (char& c : url.scheme) c = lower(c);
  ++p;
  url.username.clear();
  url.password.clear();
  url.port.reset();
  const auto default_port = special_default_port(url.scheme);
  if (!default_port) {
    // Every other scheme is refused by the callers whatever follows it.
    url.host.clear();
    url.host_kind = HostKind::None;
    url.path.assign(input.substr(p));
    url.query.reset();
    url.fragment.reset();
    return true;
  }

  // Authority: any run of slashes and backslashes, then up to "/", "\", "?"
  // or "#"; credentials end at its last "@", and the host at the first ":"
  // after them outside brackets.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  const std::size_t auth_start = p;
  std::size_t last_at = std::string_view::npos;
  std::size_t colon = std::string_view::npos;  // the first after the last "@"
  bool bracket = false;
  for (; p < input.size(); ++p) {
    const char c = input[p];
    if (!kAuthorityByte.in[static_cast<unsigned char>(c)]) continue;
    if (c == '@') {
      last_at = p;
      colon = std::string_view::npos;
    } else if (c == ':') {
      if (colon == std::string_view::npos) colon = p;
    } else if (c == '[') {
      bracket = true;
    } else {
      break;
    }
  }
  const std::size_t auth_end = p;
  std::size_t host_start = auth_start;
  if (last_at != std::string_view::npos) {
    const std::string_view credentials = input.substr(auth_start, last_at - auth_start);
    host_start = last_at + 1;
    if (host_start == auth_end) return false;
    const std::size_t split = credentials.find(':');
    append_encoded(url.username, credentials.substr(0, split), kUserinfoSet);
    if (split != std::string_view::npos) {
      append_encoded(url.password, credentials.substr(split + 1), kUserinfoSet);
    }
  }
  const std::string_view authority = input.substr(host_start, auth_end - host_start);
  std::size_t host_end = colon == std::string_view::npos ? authority.size() : colon - host_start;
  if (bracket) {
    // A ":" inside brackets is part of the host.
    host_end = authority.size();
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_end = i;
        break;
      }
    }
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return false;
  if (host_end < authority.size()) {
    const std::string_view port_text = authority.substr(host_end + 1);
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return false;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return false;
    }
    if (!port_text.empty() && port != *default_port) url.port = static_cast<std::uint16_t>(port);
  }
  if (!parse_host(host_text, url.host, url.host_kind)) return false;

  // Path, query, fragment.
  p = auth_end;
  if (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  parse_special_path(input, p, url.path);
  if (p < input.size() && input[p] == '?') {
    if (url.query) {
      url.query->clear();
    } else {
      url.query.emplace();
    }
    p = append_encoded(*url.query, input, kSpecialQuerySet, p + 1);
  } else {
    url.query.reset();
  }
  if (p < input.size() && input[p] == '#') {
    if (url.fragment) {
      url.fragment->clear();
    } else {
      url.fragment.emplace();
    }
    append_encoded(*url.fragment, input, kFragmentSet, p + 1);
  } else {
    url.fragment.reset();
  }
  return true;
}

std::string WebUrl::serialize() const {
  std::string out;
  out.reserve(scheme.size() + host.size() + path.size() + 16 + (query ? query->size() : 0) +
              (fragment ? fragment->size() : 0));
  out += scheme;
  out += ':';
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

namespace {

// One name or value of a form: "+" as a space, "%XX" as its byte, then
// UTF-8 with U+FFFD for invalid bytes.
void form_decode(std::string_view part, std::string& out) {
  // A query is serialised, so ASCII: without "%" or "+" the part is its own decoding.
  if (find_any(part, kFormEscape) == std::string_view::npos) {
    out.assign(part);
    return;
  }
  out.clear();
  bool high = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < part.size() && is_ascii_hex(part[i + 1]) &&
               is_ascii_hex(part[i + 2])) {
      c = static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
      i += 2;
    }
    high = high || static_cast<unsigned char>(c) >= 0x80;
    out += c;
  }
  if (high && !text::is_valid_utf8(out)) out = text::lossy_utf8(out);
}

std::string form_decode(std::string_view part) {
  std::string out;
  form_decode(part, out);
  return out;
}

}  // namespace

void for_each_form_pair(std::string_view query,
                        const std::function<void(const QueryPair&)>& visit) {
  QueryPair pair;
  for_each_form_piece(query, [&](std::string_view, std::string_view key, std::string_view value) {
    form_decode(key, pair.key);
    form_decode(value, pair.value);
    visit(pair);
    return true;
  });
}

std::vector<QueryPair> parse_form_urlencoded(std::string_view query) {
  std::vector<QueryPair> pairs;
  for_each_form_pair(query, [&pairs](const QueryPair& pair) { pairs.push_back(pair); });
  return pairs;
}

std::optional<std::string> form_urlencoded_value(std::string_view query, std::string_view key) {
  std::optional<std::string> found;
  for_each_form_piece(query, [&](std::string_view, std::string_view k, std::string_view v) {
    const bool plain = k.find_first_of("%+") == std::string_view::npos;
    if (plain ? k != key : form_decode(k) != key) return true;
    found = form_decode(v);
    return false;
  });
  return found;
}

void append_form_urlencoded_pair(std::string& out, const QueryPair& pair) {
  auto append = [&out](std::string_view bytes) {
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char ch = bytes[i];
      if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '*' || ch == '-' || ch == '.' ||
          ch == '_') {
        continue;
      }
      out.append(bytes.data() + run, i - run);
      if (ch == ' ') {
        out += '+';
      } else {
        const auto b = static_cast<unsigned char>(ch);
        const char escape[3] = {'%', kHexDigits[b >> 4], kHexDigits[b & 15]};
        out.append(escape, 3);
      }
      run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
  };
  append(pair.key);
  out += '=';
  append(pair.value);
}

std::string serialize_form_urlencoded(std::span<const QueryPair> pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    append_form_urlencoded_pair(out, pairs[i]);
  }
  return out;
}

}  // namespace velk::downloads
