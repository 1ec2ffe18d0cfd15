#pragma once
// Processor architectures of an executable, read from its header without
// running it: ELF, PE and Mach-O (single-architecture and universal).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velk::tools {

// How many bytes of a file the detection looks at.
inline constexpr std::size_t kArchHeaderBytes = 4096;

// The architectures named by a header: "arm", "arm64", "x86", "x86_64",
// sorted by text, without duplicates; empty for an unknown format or machine
// type. Only the first kArchHeaderBytes of `header` count.
std::vector<std::string> architectures_from_header(std::string_view header);

// Reads the first kArchHeaderBytes of `path` (links followed) and names its
// architectures. Never fails: an unreadable or missing file gives an empty
// list. Any thread; blocks only on the one read.
std::vector<std::string> detect_binary_architectures(const std::filesystem::path& path);

}  // namespace velk::tools
