/*
 * Builds executable headers byte by byte and checks which architecture names are read from them.
 * Two small writers put numbers into a string in either byte order, and the ELF, PE, Mach-O and
 * universal builders use them to make just enough of each format. The table passes these strings
 * directly to the header parser; the file tests write some of them to disk to check the 4096-byte
 * read limit and the handling of paths that cannot be read. Names are expected sorted and without
 * duplicates, and an unknown, damaged or cut header gives an empty list, not an error.
 */
#include "engine/binary_arch.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::tools {
namespace {

using Names = std::vector<std::string>;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Grows the string with zeros when the field lies past its end and never shortens it, so fields
// may be written in any order. The value 62 at offset 18 is stored as 3E 00 in little-endian order
// and as 00 3E in big-endian order.
void put16(std::string& b, std::size_t off, std::uint16_t v, bool big) {
  if (b.size() < off + 2) b.resize(off + 2, '\0');
  b[off + (big ? 1 : 0)] = static_cast<char>(v & 0xFF);
  b[off + (big ? 0 : 1)] = static_cast<char>(v >> 8);
}

void put32(std::string& b, std::size_t off, std::uint32_t v, bool big) {
  if (b.size() < off + 4) b.resize(off + 4, '\0');
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<char>((v >> (8 * i)) & 0xFF);
    // i counts from the lowest byte: for 0xCAFEBABE in big-endian order the first round puts BE at
    // off + 3 and the last puts CA at off.
    b[off + static_cast<std::size_t>(big ? 3 - i : i)] = byte;
  }
}

std::string elf(std::uint16_t machine, bool big) {
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // take it in as part of the number.
  std::string b =
      "\x7f"
      "ELF";
  b.resize(64, '\0');
  b[4] = 2;            // 64-bit class
  b[5] = big ? 2 : 1;  // data encoding
  put16(b, 18, machine, big);
  return b;
}

std::string pe(std::uint16_t machine, std::uint32_t header_at = 0x80) {
  std::string b = "MZ";
  b.resize(64, '\0');
  put32(b, 60, header_at, false);
  // A header at 5000 still passes this test, so the far-header case really has a valid signature
  // there. Its empty result is due to the position and not to missing bytes.
  if (header_at + 6 <= 8192) {
    b.resize(header_at + 24, '\0');
    // The length is given because the signature ends in two zero bytes, which a plain C string
    // would lose.
    b.replace(header_at, 4, std::string("PE\0\0", 4));
    put16(b, header_at + 4, machine, false);
  }
  return b;
}

// A universal header; `wide` selects the 64-bit form with 32-byte entries.
std::string universal(std::initializer_list<std::uint32_t> cpus, bool big, bool wide,
                      std::uint32_t claimed = 0) {
  std::string b;
  put32(b, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, big);
  // Zero means the true number of entries. Another value lets the header promise more entries than
  // were passed in.
  put32(b, 4, claimed ? claimed : static_cast<std::uint32_t>(cpus.size()), big);
  const std::size_t entry = wide ? 32 : 20;
  std::size_t i = 0;
  for (std::uint32_t cpu : cpus) {
    put32(b, 8 + i * entry, cpu, big);
    b.resize(8 + (i + 1) * entry, '\0');
    ++i;
  }
  return b;
}

std::string macho(std::uint32_t cpu, bool big, bool wide) {
  std::string b;
  put32(b, 0, wide ? 0xFEEDFACF : 0xFEEDFACE, big);
  put32(b, 4, cpu, big);
  b.resize(32, '\0');
  return b;
}

// The 64-bit flag 0x01000000 added to CPU types 7 and 12, which the table also uses alone for
// 32-bit x86 and arm.
constexpr std::uint32_t kX64 = 0x01000007, kArm64 = 0x0100000C;

TEST(BinaryArch, HeaderTable) {
  struct Case {
    const char* what;
    std::string bytes;
    Names want;
  };
  std::string universal_many = universal({kX64}, true, false, 100);
  // Entries 2..15 of the claimed 100 within the bytes, all arm64; entry 16 would be x86.
  for (std::size_t i = 1; i < 17; ++i) put32(universal_many, 8 + i * 20, i < 16 ? kArm64 : 7, true);
  std::string universal_cut = universal({kX64, kArm64}, true, false);
  universal_cut.resize(8 + 20 + 3);  // the second CPU type is one byte short
  std::string universal_far = universal({kArm64}, true, false, 300);
  // The entry starts at 8 + 204 * 20 = 4088 and its CPU type ends at 4092. Writing it fills the
  // entries in between with zeros, which name no known CPU, so just the first slice is reported.
  put32(universal_far, 8 + 204 * 20, kX64,
        true);  // entry 204 lies within 4096 bytes, not within 16

  const std::vector<Case> cases = {
      {"ELF x86-64", elf(62, false), {"x86_64"}},
      {"ELF i386", elf(3, false), {"x86"}},
      {"ELF aarch64", elf(183, false), {"arm64"}},
      {"big-endian ELF arm", elf(40, true), {"arm"}},
      {"ELF arm read little-endian is no arm", elf(40 << 8, false), {}},
      {"ELF riscv", elf(243, false), {}},
      {"ELF of 19 bytes", elf(62, false).substr(0, 19), {}},
      {"PE x86-64", pe(0x8664), {"x86_64"}},
      {"PE arm64", pe(0xAA64), {"arm64"}},
      {"PE x86", pe(0x014C), {"x86"}},
      {"PE 32-bit ARM", pe(0x01C4), {}},
      {"PE header past the read bytes", pe(0x8664, 5000), {}},
      {"MZ without PE signature", std::string("MZ") + std::string(200, '\0'), {}},
      {"Mach-O x86-64 little-endian", macho(kX64, false, true), {"x86_64"}},
      {"Mach-O arm64 big-endian", macho(kArm64, true, true), {"arm64"}},
      {"Mach-O 32-bit arm", macho(12, false, false), {"arm"}},
      {"Mach-O unknown cpu", macho(18, false, false), {}},
      {"universal x86-64 + arm64", universal({kX64, kArm64}, true, false), {"arm64", "x86_64"}},
      {"universal arm64 + x86-64", universal({kArm64, kX64}, true, false), {"arm64", "x86_64"}},
      {"universal little-endian", universal({kArm64, kX64}, false, false), {"arm64", "x86_64"}},
      {"universal 64-bit entries",
       universal({kX64, 7, kArm64}, true, true),
       {"arm64", "x86", "x86_64"}},
      {"universal duplicate slice", universal({kArm64, kArm64}, true, false), {"arm64"}},
      {"universal unknown slice skipped", universal({18, kX64}, true, false), {"x86_64"}},
      {"universal claims 100: only 16 looked at", universal_many, {"arm64", "x86_64"}},
      {"universal entry cut short", universal_cut, {"x86_64"}},
      {"universal entry beyond the 16th", universal_far, {"arm64"}},
      {"empty", "", {}},
      {"three bytes",
       "\x7f"
       "EL",
       {}},
      {"MZ alone", "MZ", {}},
      {"text", "#!/bin/sh\necho hello\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(architectures_from_header(c.bytes), c.want);
  }
}

TEST(BinaryArch, FilesAreReadOnlyUpTo4096Bytes) {
  TempFolder tmp;
  write_file(tmp / "pe-arm64.exe", pe(0xAA64));
  EXPECT_EQ(detect_binary_architectures(tmp / "pe-arm64.exe"), Names{"arm64"});

  // The PE signature at 4090 needs bytes up to 4096; at 4091 it is cut off.
  write_file(tmp / "edge-in.exe", pe(0x8664, 4090));
  EXPECT_EQ(detect_binary_architectures(tmp / "edge-in.exe"), Names{"x86_64"});
  write_file(tmp / "edge-out.exe", pe(0x8664, 4091));
  EXPECT_EQ(detect_binary_architectures(tmp / "edge-out.exe"), Names{});

  write_file(tmp / "empty", "");
  EXPECT_EQ(detect_binary_architectures(tmp / "empty"), Names{});
  // A missing file, a folder and a dangling link all give an empty list, so callers get no
  // exception for a path that cannot be read.
  EXPECT_EQ(detect_binary_architectures(tmp / "missing"), Names{});
  EXPECT_EQ(detect_binary_architectures(tmp.path()), Names{});
  std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling");
  EXPECT_EQ(detect_binary_architectures(tmp / "dangling"), Names{});
}

TEST(BinaryArch, RealExecutableOfThisMachine) {
  // The test program itself is an x86-64 ELF file on the build machine.
  EXPECT_EQ(detect_binary_architectures("/proc/self/exe"), Names{"x86_64"});
}

}  // namespace
}  // namespace velk::tools
