/*
 * Names the processor architectures found in the first bytes of an executable. by_magic picks a
 * reader from the first four bytes; data with no ELF or Mach-O value there goes to the PE reader,
 * which checks its own signatures. The readers test the length before they touch a field, so short
 * data gives fewer names or none. The result is then sorted and stripped of duplicates.
 */
#include "engine/binary_arch.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

namespace velk::tools {

namespace {

enum class Order { Little, Big };

std::uint32_t byte_at(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}

// No bounds check here or in read32: the caller must have made sure that off + 1 (off + 3 in
// read32) lies inside `b`.
std::uint16_t read16(std::string_view b, std::size_t off, Order order) {
  const std::uint32_t b0 = byte_at(b, off), b1 = byte_at(b, off + 1);
  return static_cast<std::uint16_t>(order == Order::Little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
}

std::uint32_t read32(std::string_view b, std::size_t off, Order order) {
  const std::uint32_t b0 = byte_at(b, off), b1 = byte_at(b, off + 1), b2 = byte_at(b, off + 2),
                      b3 = byte_at(b, off + 3);
  return order == Order::Little ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24))
                                : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
}

std::optional<std::string> macho_cpu_name(std::uint32_t cpu) {
  switch (cpu) {
    case 7:
      return "x86";
    case 12:
      return "arm";
    case 0x01000007:
      return "x86_64";
    case 0x0100000C:
      return "arm64";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> elf(std::string_view b) {
  // The machine field is the two bytes at 18, so 20 bytes are the least needed.
  if (b.size() < 20) return {};
  const Order order = byte_at(b, 5) == 1 ? Order::Little : Order::Big;
  switch (read16(b, 18, order)) {
    case 3:
      return {"x86"};
    case 40:
      return {"arm"};
    case 62:
      return {"x86_64"};
    case 183:
      return {"arm64"};
    default:
      return {};
  }
}

std::vector<std::string> macho_single(std::string_view b, Order order) {
  if (b.size() < 8) return {};
  if (auto name = macho_cpu_name(read32(b, 4, order))) return {*name};
  return {};
}

std::vector<std::string> macho_universal(std::string_view b, Order order, bool wide) {
  if (b.size() < 8) return {};
  const std::uint64_t count = std::min<std::uint32_t>(read32(b, 4, order), 16);
  const std::uint64_t entry = wide ? 32 : 20;
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Entries follow the 8-byte header: at 8, 28, 48 in the narrow form, at 8, 40, 72 in the wide
    // one. Data that ends early stops the loop and keeps the names found so far.
    const std::uint64_t off = 8 + i * entry;
    if (off + 4 > b.size()) break;
    if (auto name = macho_cpu_name(read32(b, static_cast<std::size_t>(off), order))) {
      out.push_back(*name);
    }
  }
  return out;
}

std::vector<std::string> pe(std::string_view b) {
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return {};
  const std::uint64_t e = read32(b, 60, Order::Little);
  // `e` comes from the file and may be as large as 0xFFFFFFFF; in 64 bits e + 6 cannot wrap round.
  if (e + 6 > b.size()) return {};
  if (b.substr(static_cast<std::size_t>(e), 4) != std::string_view("PE\0\0", 4)) return {};
  switch (read16(b, static_cast<std::size_t>(e) + 4, Order::Little)) {
    case 0x014C:
      return {"x86"};
    case 0x8664:
      return {"x86_64"};
    case 0xAA64:
      return {"arm64"};
    default:
      return {};
  }
}

std::vector<std::string> by_magic(std::string_view b) {
  if (b.size() >= 4) {
    // Read as Big whatever the file's order, so a little-endian Mach-O shows its magic reversed:
    // 0xCEFAEDFE selects Little.
    const std::uint32_t m = read32(b, 0, Order::Big);
    switch (m) {
      case 0x7F454C46:
        return elf(b);
      case 0xCEFAEDFE:
      case 0xCFFAEDFE:
        return macho_single(b, Order::Little);
      case 0xFEEDFACE:
      case 0xFEEDFACF:
        return macho_single(b, Order::Big);
      case 0xCAFEBABE:
        return macho_universal(b, Order::Big, false);
      case 0xCAFEBABF:
        return macho_universal(b, Order::Big, true);
      case 0xBEBAFECA:
        return macho_universal(b, Order::Little, false);
      case 0xBFBAFECA:
        return macho_universal(b, Order::Little, true);
      default:
        break;
    }
  }
  return pe(b);
}

}  // namespace

std::vector<std::string> architectures_from_header(std::string_view header) {
  std::vector<std::string> out = by_magic(header.substr(0, kArchHeaderBytes));
  // std::unique drops only neighbouring equals, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> detect_binary_architectures(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string buf(kArchHeaderBytes, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  // A read error (a folder, an I/O failure) is not end of file: nothing is trusted then.
  if (in.bad() || (in.fail() && !in.eof())) return {};
  // Cut to the bytes read, so that the zero padding of a short file does not count as header data.
  buf.resize(static_cast<std::size_t>(in.gcount()));
  return architectures_from_header(buf);
}

}  // namespace velk::tools
