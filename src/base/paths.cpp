#include "base/paths.hpp"

#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk::paths {

namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };

struct Component {
  Kind kind;
  std::string_view text;
  std::size_t start;  // offset of the component in the path's bytes
};

// Whether the path begins with a "." component that counts ("./a", "."):
// only a relative path keeps its leading ".".
bool has_leading_curdir(std::string_view s) {
  return !s.empty() && s[0] == '.' && (s.size() == 1 || s[1] == '/');
}

// The path's components: a root, a leading ".", then the other elements
// with empty and "." elements dropped.
std::vector<Component> components(std::string_view s) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back({Kind::Root, s.substr(0, 1), 0});
    while (i < s.size() && s[i] == '/') ++i;
  } else if (has_leading_curdir(s)) {
    out.push_back({Kind::CurDir, s.substr(0, 1), 0});
    i = 1;
  }
  while (i < s.size()) {
    if (s[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = s.find('/', i);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view part = s.substr(i, end - i);
    if (part == "..") {
      out.push_back({Kind::ParentDir, part, i});
    } else if (part != ".") {
      out.push_back({Kind::Normal, part, i});
    }
    i = end;
  }
  return out;
}

// Bytes before the first element that can be trimmed away: the root's
// first "/" or a leading ".".
std::size_t len_before_body(std::string_view s) {
  if (!s.empty() && s[0] == '/') return 1;
  if (has_leading_curdir(s)) return 1;
  return 0;
}

// The name's stem and extension ("a.tar.gz" -> "a.tar" and "gz"); a name
// that starts with its only dot has no extension.
void split_at_dot(std::string_view name, std::string_view& stem, std::string_view& ext,
                  bool& has_ext) {
  has_ext = false;
  stem = name;
  ext = {};
  if (name == "..") return;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return;
  stem = name.substr(0, dot);
  ext = name.substr(dot + 1);
  has_ext = true;
}

std::string_view final_name(std::string_view s) {
  const auto comps = components(s);
  if (comps.empty() || comps.back().kind != Kind::Normal) return {};
  return comps.back().text;
}

}  // namespace

std::string to_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

bool is_unicode(const fs::path& p) { return text::is_valid_utf8(p.native()); }

std::string file_name(const fs::path& p) { return text::lossy_utf8(final_name(p.native())); }

std::string file_stem(const fs::path& p) {
  std::string_view stem, ext;
  bool has_ext = false;
  split_at_dot(final_name(p.native()), stem, ext, has_ext);
  return text::lossy_utf8(stem);
}

std::string extension(const fs::path& p) {
  std::string_view stem, ext;
  bool has_ext = false;
  split_at_dot(final_name(p.native()), stem, ext, has_ext);
  return text::lossy_utf8(ext);
}

fs::path parent(const fs::path& p) {
  const std::string_view s = p.native();
  const auto comps = components(s);
  if (comps.empty() || comps.back().kind == Kind::Root) return {};
  std::size_t end = comps.back().start;
  const std::size_t keep = len_before_body(s);
  // Drop the separators and "." elements that end what is left.
  while (end > keep) {
    if (s[end - 1] == '/') {
      --end;
      continue;
    }
    const std::size_t slash = s.rfind('/', end - 1);
    const std::size_t seg = slash == std::string_view::npos ? 0 : slash + 1;
    if (seg >= keep && s.substr(seg, end - seg) == ".") {
      end = seg;
      continue;
    }
    break;
  }
  return fs::path(std::string(s.substr(0, end)));
}

bool equal_components(const fs::path& a, const fs::path& b) {
  const auto ca = components(a.native());
  const auto cb = components(b.native());
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].kind != cb[i].kind || ca[i].text != cb[i].text) return false;
  }
  return true;
}

Result<fs::path> absolute_cli_path(const fs::path& p) {
  if (p.is_absolute()) return p;
  auto cwd = platform::current_dir();
  if (!cwd) return fail(cwd.error());
  // Joining an empty path appends the separator alone.
  return *cwd / p;
}

std::string fit_name_stem(std::string_view stem, std::size_t rest_bytes) {
  const std::size_t room = rest_bytes < kMaxFileNameBytes ? kMaxFileNameBytes - rest_bytes : 0;
  if (stem.size() <= room) return std::string(stem);
  std::size_t cut = room;
  // Back off over continuation bytes (10xxxxxx) to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  return std::string(stem.substr(0, cut));
}

}  // namespace velk::paths
