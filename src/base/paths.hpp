#pragma once
// Path helpers: the texts of path parts, component-wise equality and the
// command line's absolute paths.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velk::paths {

namespace fs = std::filesystem;

// A path as text: its bytes decoded as UTF-8, invalid sequences as U+FFFD.
std::string to_text(const fs::path& p);
// Whether the path's bytes are valid UTF-8.
bool is_unicode(const fs::path& p);
// The final component as text, after dropping trailing "/" and "."
// elements ("a/b/" and "a/b/." give "b"); "" for "", ".", "/" or a path
// ending in "..".
std::string file_name(const fs::path& p);
// The final component without its last extension (a leading dot is no
// extension: ".bashrc" stays whole; "a.tar.gz" gives "a.tar").
std::string file_stem(const fs::path& p);
// The last extension without its dot ("" when none; "a." has an empty one).
std::string extension(const fs::path& p);
// The path without its final component and the separators and "." elements
// before it ("a/b/" -> "a", "/a" -> "/", "./a" -> ".", "a/.." -> "a"); ""
// for "", ".", "/" and a one-component relative path.
fs::path parent(const fs::path& p);

// The longest file name (one path component) the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// `stem` cut at a UTF-8 character boundary to the longest start that leaves
// `rest_bytes` more bytes within kMaxFileNameBytes (the rest of the name
// the caller appends); unchanged when it fits. Pure.
std::string fit_name_stem(std::string_view stem, std::size_t rest_bytes);

// Component-wise equality: repeated and trailing "/" and non-leading "."
// components do not count ("a//b/./" equals "a/b"); a leading "." counts
// ("./a" differs from "a"); ".." is kept, never folded; byte-wise, so
// case-sensitive.
bool equal_components(const fs::path& a, const fs::path& b);

// An absolute path: an absolute `p` is returned as it is; any other path is
// joined onto the current folder (nothing resolved, nothing on disk checked;
// an empty path gives the current folder with a trailing separator). Fails
// only when the current folder cannot be read, with the system's error text.
Result<fs::path> absolute_cli_path(const fs::path& p);

}  // namespace velk::paths
