/*
 * Turns version text into a SemVer and ranks two of them. The parser cuts from the end inward: the
 * build part, then the pre-release, and what is left must be exactly three numbers. The comparison
 * relies on the parser having refused leading zeros, and it never looks at the build part.
 */
#include "net/semver.hpp"

#include "base/text.hpp"

namespace velk::net {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string_view::npos;
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece, so
// "1.0.0-" fails the identifier check.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = s.find('.', from);
    out.push_back(s.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may hold hyphens: in "1.0.0+a-b" the "-" must not
  // start a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split_dots(build))
      if (!is_identifier(id)) return fail("invalid build metadata");
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; "1.0.0-x-y" has the single identifier "x-y".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(id)) return fail("invalid pre-release identifier");
      if (is_digits(id) && id.size() > 1 && id[0] == '0')
        return fail("leading zero in a numeric pre-release identifier");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fail("expected major.minor.patch");
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (!is_digits(core[i])) return fail("version numbers must be digits");
    if (core[i].size() > 1 && core[i][0] == '0') return fail("leading zero in a version number");
    const auto n = text::parse_whole_u64(core[i]);
    if (!n) return fail("version number out of range");
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The operands are swapped: for 1.0.0 against 1.0.0-rc this is 1 <=> 0, so the release ranks
  // higher. Two releases give 0 <=> 0, equal.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros a longer number is a larger one, even past 64 bits.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Also settles two numbers of equal length, where byte order is order by value.
    if (auto c = x.compare(y) <=> 0; c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace velk::net
