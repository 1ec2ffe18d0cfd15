/*
 * Pins down the text helpers with tables of inputs and expected outputs, compared byte for byte.
 * The UTF-8 tests come first and set the rule that later ones build on: decoding turns ill-formed
 * bytes into U+FFFD, whereas trimming and the JSON quoting styles pass them through. The number
 * tests run in both directions, from the accepted grammar to the printed forms, and the shortest
 * form is parsed again to prove that nothing is lost. Helpers used to build expectations, such as
 * append_utf8, are themselves tested before the tests that rely on them.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velk::text {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

// One replacement covers the longest run of bytes that could still begin a valid sequence, or a
// single byte if there is none. E2 82 is a good start cut short, so it gives one. E0 80 AF gives
// three: 80 may not follow E0, so E0 fails alone, and then 80 and AF are stray bytes. In the last
// row F1 80 80, E1 80 and C2 give one each, hence rep(3) before "b".
TEST(TextLossyUtf8, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xEA\xB0\x80\xF0\x9F\x98\x80", "\xEA\xB0\x80\xF0\x9F\x98\x80"},  // 가 and an emoji
      {"\x80", rep(1)},                                                  // lone continuation
      {"\xBF\x80", rep(2)},
      {"\xC0\xAF", rep(2)},  // overlong "/": C0 never starts a sequence
      {"\xC1\xBF", rep(2)},
      {"\xE0\x80\xAF", rep(3)},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", rep(4)},  // overlong four-byte form
      {"\xED\xA0\x80", rep(3)},      // high surrogate
      {"\xED\xBF\xBF", rep(3)},      // low surrogate
      {"\xF4\x90\x80\x80", rep(4)},  // above U+10FFFF
      {"\xF5\x80", rep(2)},
      {"\xFF", rep(1)},
      {"\xE2\x82", rep(1)},  // truncated at the end: one replacement
      {"\xE2\x82"
       "A",
       rep(1) + "A"},
      {"\xF0\x9F\x98", rep(1)},
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       rep(1) + "\xF0\x9F\x98\x80"},
      {"\xC3", rep(1)},
      // The standard's worked example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Replacement alters the text just when it is ill-formed, so comparing the two columns also
    // gives the expected validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    // Going through UTF-32 must make the same replacements as lossy_utf8, so both decoders have to
    // agree on where a bad run ends.
    EXPECT_EQ(to_utf8(to_utf32(c.in)), c.out);
    // The count is in code points after replacement, not bytes: E2 82 followed by "A" is three
    // bytes but counts as 2.
    EXPECT_EQ(char_count(c.in), to_utf32(c.out).size());
  }
}

TEST(TextLossyUtf8, EncodesCodePointsAndReplacesImpossibleOnes) {
  std::string out;
  append_utf8(out, U'A');
  append_utf8(out, 0xE9);
  append_utf8(out, 0xAC00);
  append_utf8(out, 0x1F600);
  EXPECT_EQ(out, "A\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80");
  // A char32_t can hold a lone surrogate or a value past U+10FFFF, but UTF-8 can encode neither,
  // so each becomes one replacement.
  EXPECT_EQ(to_utf8(U"\xD800"), kFffd);
  EXPECT_EQ(to_utf8(std::u32string(1, char32_t{0x110000})), kFffd);
  EXPECT_EQ(to_utf32("a\xEA\xB0\x80"), (std::u32string{U'a', 0xAC00}));
}

TEST(TextWhitespace, MatchesTheWhiteSpaceProperty) {
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_unicode_whitespace(cp)) ++count;
  }
  // The total catches a code point wrongly added or lost, but would miss one swapped for another;
  // the samples below, with both ends of the ranges 09-0D and 2000-200A, cover that.
  EXPECT_EQ(count, 25);
  for (char32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_whitespace(cp)) << static_cast<unsigned>(cp);
  }
  // Zero-width space, the BOM and the Mongolian vowel separator are not white space.
  for (char32_t cp : {0x200B, 0xFEFF, 0x180E, 0x1C, 0x00}) {
    EXPECT_FALSE(is_unicode_whitespace(cp)) << static_cast<unsigned>(cp);
  }
}

TEST(TextWhitespace, TrimsAndSplitsOnUnicodeSpace) {
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";
  EXPECT_EQ(trim(ideographic + " \t 이름 a" + nbsp + "\n"), "이름 a");
  EXPECT_EQ(trim_start(" \x0B"
                       "x "),
            "x ");
  EXPECT_EQ(trim_end(" x" + nbsp), " x");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
  // Invalid bytes are kept, never trimmed.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xE2\x80\x8B"), "\xE2\x80\x8Bx\xE2\x80\x8B");  // U+200B stays

  // Every White_Space code point is trimmed, alone or in a run.
  for (char32_t cp = 0; cp <= 0x3000; ++cp) {
    // U+3000 is the highest code point with the property, so the loop bound leaves none out.
    if (!is_unicode_whitespace(cp)) continue;
    std::string ws;
    append_utf8(ws, cp);
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_EQ(trim(ws + ws + "x y" + ws), "x y");
    EXPECT_EQ(split_whitespace("x" + ws + "y").size(), 2u);
  }
  const std::string spaced = "  a" + ideographic + "bc \t\n d" + nbsp;
  // Leading, trailing and repeated spaces must not produce empty parts, so the mixed run of space,
  // tab and newline after "bc" counts as one separator.
  const auto parts = split_whitespace(spaced);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[1], "bc");
  EXPECT_EQ(parts[2], "d");
  EXPECT_TRUE(split_whitespace(" \t ").empty());
  EXPECT_TRUE(split_whitespace("").empty());

  // Empty text passes because it holds nothing outside the set. The set is narrower than the one
  // trim uses: trim_start above removes a vertical tab, and trim removes a no-break space, yet
  // both are refused here.
  EXPECT_TRUE(is_ascii_whitespace_only(""));
  EXPECT_TRUE(is_ascii_whitespace_only(" \t\r\n\f"));
  EXPECT_FALSE(is_ascii_whitespace_only(" \x0B "));  // vertical tab is not in the set
  EXPECT_FALSE(is_ascii_whitespace_only(nbsp));
  EXPECT_FALSE(is_ascii_whitespace_only(" x"));
}

TEST(TextCase, LowersEveryScript) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Lowering can change the byte length: İ takes two bytes and its result three, so offsets into
  // the input do not carry over to the output. An ill-formed byte comes out as U+FFFD, as in
  // lossy_utf8.
  const Case cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΑΒΓ", "αβγ"},
      {"ΟΔΟΣ", "οδος"},    // final sigma in the root locale
      {"İ", "i\xCC\x87"},  // dotted capital I: i + combining dot above
      {"I", "i"},          // no Turkish rule in the root locale
      {"ДОМ", "дом"},
      {"ẞ", "ß"},
      {"가나다", "가나다"},
      {"FOO\xFF", "foo" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
  // Only A to Z change; À keeps its case, unlike with to_lower.
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
}

TEST(TextCase, AlphanumericInTheUnicodeSense) {
  for (char32_t cp : {U'a', U'Z', U'0', U'9', char32_t{0xAC00} /* 가 */, char32_t{0x4E2D} /* 中 */,
                      char32_t{0x0663} /* Arabic-Indic three, Nd */,
                      char32_t{0x216B} /* Roman twelve, Nl */, char32_t{0x00BD} /* one half, No */,
                      char32_t{0x00B2} /* superscript two */, char32_t{0x00E9}}) {
    EXPECT_TRUE(is_alphanumeric(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // U+FFFD is not alphanumeric, so a replaced bad byte does not pass for a letter, and a value
  // beyond Unicode gets a plain false.
  for (char32_t cp : {U'-', U'.', U'_', U' ', char32_t{0x0301} /* combining acute */,
                      char32_t{0x1F600}, char32_t{0xFFFD}, char32_t{0x110000}}) {
    EXPECT_FALSE(is_alphanumeric(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(TextNumberGrammar, Decimals) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double out;
  };
  // The grammar is one optional sign, digits with an optional point and at least one digit on
  // either side of it, then an optional exponent; or inf, infinity or nan in any case. Going out
  // of range is not a failure: 1e400 gives infinity and 1e-400 gives zero. The last row is 1e-31
  // times 1e-300, or 1e-331, which is below the smallest double and so also zero.
  const Case accepted[] = {
      {"0", 0},
      {"24", 24},
      {"+640", 640},
      {"0640", 640},
      {"-1.5", -1.5},
      {"5.", 5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"29.97", 29.97},
      {"1e3", 1000},
      {"1E+2", 100},
      {"2.5e-1", 0.25},
      {"-0", -0.0},
      {"000.000e0", 0},
      {"inf", inf},
      {"INF", inf},
      {"-Infinity", -inf},
      {"+iNfInItY", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.0000000000000000000000000000001e-300", 0},

  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.in);
    auto v = parse_decimal(c.in);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.out);
    // -0.0 == 0.0 holds, so the comparison above cannot see a lost minus sign.
    EXPECT_EQ(std::signbit(*v), std::signbit(c.out));
  }
  // The largest double written out in full digits, and one digit more.
  const std::string max_digits = "17976931348623157" + std::string(292, '0');
  // 17 digits and 292 zeros make a 309-digit number, about 1.798e308, which rounds to the largest
  // double. One more zero multiplies it by ten and overflows.
  EXPECT_EQ(parse_decimal(max_digits), std::numeric_limits<double>::max());
  EXPECT_EQ(parse_decimal(max_digits + "0"), inf);
  for (const char* in : {"nan", "NaN", "-nan", "+NAN"}) {
    SCOPED_TRACE(in);
    auto v = parse_decimal(in);
    ASSERT_TRUE(v.has_value());
    // NaN differs from itself, so these inputs cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*v));
  }
  // The whole text must match, so "24fps" gives no value rather than 24, and surrounding spaces
  // are not skipped. Digits outside ASCII are refused even where is_alphanumeric accepts them, as
  // with U+0663.
  const char* refused[] = {"",
                           " 1",
                           "1 ",
                           "\t1",
                           ".",
                           "+",
                           "-",
                           "e5",
                           ".e5",
                           "1e",
                           "1e+",
                           "1e-",
                           "1e5.0",
                           "0x10",
                           "0x1p3",
                           "1,5",
                           "1.2.3",
                           "+-1",
                           "--1",
                           "++1",
                           "infinit",
                           "infinityy",
                           "in",
                           "nan(1)",
                           "nan()",
                           "inf ",
                           "1_000",
                           "24fps",
                           "\xD9\xA3" /* Arabic-Indic three */,
                           "\xE2\x88\x9E" /* ∞ */,
                           "\xEF\xBC\x91" /* fullwidth 1 */};
  for (const char* in : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(in)));
    EXPECT_FALSE(parse_decimal(in).has_value());
    EXPECT_FALSE(parse_decimal_f32(in).has_value());
  }
  // An embedded NUL is part of the text, not its end.
  EXPECT_FALSE(parse_decimal(std::string_view("1\0", 2)).has_value());
}

TEST(TextNumberGrammar, SinglePrecision) {
  EXPECT_EQ(parse_decimal_f32("0.1"), 0.1f);
  EXPECT_EQ(parse_decimal_f32("+12.5"), 12.5f);
  // The range is that of float: 1e39 would fit a double but exceeds the float maximum of about
  // 3.4e38, and 1e-50 is below the smallest float.
  EXPECT_EQ(parse_decimal_f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_decimal_f32("1e-50"), 0.0f);
  auto nan = parse_decimal_f32("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(TextNumberGrammar, WholeNumbers) {
  struct Case {
    const char* in;
    std::optional<std::uint32_t> out;
  };
  // A single plus and leading zeros are allowed, and 0640 is read as decimal 640, not octal. Any
  // minus is refused, even in "-0". Overflow gives nullopt instead of wrapping or clamping:
  // 4294967295 is the last value that fits, and one more is refused.
  const Case cases[] = {
      {"0", 0u},
      {"640", 640u},
      {"+640", 640u},
      {"0640", 640u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"640.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_whole_u32(c.in), c.out);
  }
  EXPECT_EQ(parse_whole_u64("18446744073709551615"), 18446744073709551615ull);
  // This is the first value that parse_whole_u32 has to refuse.
  EXPECT_EQ(parse_whole_u64("+4294967296"), 4294967296ull);
  EXPECT_FALSE(parse_whole_u64("18446744073709551616").has_value());
}

TEST(TextNumberFormat, FixedDecimals) {
  struct Case {
    double v;
    int decimals;
    const char* out;
  };
  // Rounding looks at the exact binary value, and a true tie goes to the even digit: 0.125 gives
  // 0.12, 0.375 gives 0.38 and 2.5 gives 2. The sign survives rounding to zero, as in -0.000, and
  // a carry can run into the whole part, as 3599.9999999 shows.
  const Case cases[] = {
      {1.0, 6, "1.000000"},
      {12.3456, 3, "12.346"},
      {0.1, 6, "0.100000"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {-0.0004, 3, "-0.000"},
      {-1.5, 1, "-1.5"},
      {3599.9999999, 6, "3600.000000"},
      {1e21, 1, "1000000000000000000000.0"},
      {123.456, 0, "123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(format_fixed(c.v, c.decimals), c.out);
  }
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 3), "inf");
  EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 3), "-inf");
  EXPECT_EQ(format_fixed(std::nan(""), 3), "NaN");
  // The largest double has 309 whole digits; the point and two decimals add 3, so a fixed buffer
  // would need room for 312 characters.
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

TEST(TextNumberFormat, ShortestAndJson) {
  struct Case {
    double v;
    const char* shortest;
    const char* json;
  };
  // The shortest form uses the fewest digits that identify the double and spells these rows
  // without an exponent. The JSON form keeps ".0" on whole values so they still read as floats,
  // and moves to an exponent at 1e-5 and 1e16.
  const Case cases[] = {
      {1.0, "1", "1.0"},
      {24.0, "24", "24.0"},
      {29.97, "29.97", "29.97"},
      {0.1, "0.1", "0.1"},
      {12.5, "12.5", "12.5"},
      {-2.5, "-2.5", "-2.5"},
      {0.0, "0", "0.0"},
      {30000.0 / 1001.0, "29.97002997002997", "29.97002997002997"},
      {1e-5, "0.00001", "1e-05"},
      {1e16, "10000000000000000", "1e+16"},
      {123456789012345.0, "123456789012345", "123456789012345.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(format_shortest(c.v), c.shortest);
    EXPECT_EQ(format_json_float(c.v), c.json);
    // Exact equality is intended: the short text must read back as the very same double.
    EXPECT_EQ(parse_decimal(format_shortest(c.v)), c.v);
  }
  EXPECT_EQ(format_shortest(std::nan("")), "NaN");
  // JSON has no NaN, so null takes its place.
  EXPECT_EQ(format_json_float(std::nan("")), "null");
}

// The three quoting styles, byte for byte: a serializer's JSON (the scrub
// atlas manifest), the JSON reader's messages, and a debug printer's (paths
// in error texts).
TEST(TextQuoted, EachStyleEscapesItsOwnWay) {
  struct Case {
    std::string in, json, message, debug;
  };
  const std::vector<Case> cases = {
      {"/tmp/.tmpAb12Cd", "\"/tmp/.tmpAb12Cd\"", "\"/tmp/.tmpAb12Cd\"", "\"/tmp/.tmpAb12Cd\""},
      {"a\"b\\c\nd\te\rf", "\"a\\\"b\\\\c\\nd\\te\\rf\"", "\"a\\\"b\\\\c\\nd\\te\\rf\"",
       "\"a\\\"b\\\\c\\nd\\te\\rf\""},
      {"\b\f", "\"\\b\\f\"", "\"\\u0008\\u000c\"", "\"\\u{8}\\u{c}\""},
      {std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), "\"\\u0001\\u001f\x7f\\u0000\"",
       "\"\\u0001\\u001f\x7f\\u0000\"", "\"\\u{1}\\u{1f}\\u{7f}\\0\""},
      {"설정 é", "\"설정 é\"", "\"설정 é\"", "\"설정 é\""},
      {"설정\xFF", "\"설정\xFF\"", "\"설정\xFF\"", "\"설정" + kFffd + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoted(c.in, QuoteStyle::json), c.json);
    EXPECT_EQ(quoted(c.in, QuoteStyle::json_message), c.message);
    EXPECT_EQ(quoted(c.in, QuoteStyle::debug), c.debug);
  }
  // The serializer's style is the one nlohmann-json writes for valid UTF-8.
  const std::string all = "\"\\/\b\f\n\r\t\x01\x1f\x7f 설정";
  // By default dump() throws on ill-formed UTF-8, so the sample has to be valid; the FF row above
  // could not be compared this way.
  EXPECT_EQ(quoted(all, QuoteStyle::json), nlohmann::json(all).dump());
}

}  // namespace
}  // namespace velk::text
