/*
 * Checks a JSON reader from raw text to typed values, and its exchange of trees with nlohmann.
 * Text goes through parse, or through parse_outline when only some root members matter, into a
 * Document that owns its values; getters, StructView and the converters then read that tree. Most
 * tests are tables that compare the whole error message, so wording, line and column are fixed
 * together. Columns count bytes, not characters. Because values live in their Document, the
 * document must outlive every Value pointer or reference taken from it.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::json {
namespace {

// Success comes back as the text "(parsed)", so input that is accepted by mistake shows up as a
// plain mismatch against the expected message.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r) return "(parsed)";
  return r.error();
}

// A failed parse is recorded without stopping the test, since gtest's ASSERT macros cannot be used
// in a function that returns a value. The caller then goes on with a default Document.
Document must_parse(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  if (!r) return Document{};
  return std::move(r).value();
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(JsonReaderSyntax, MessagesAndPositions) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,2\n", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": 1,\n  b: 2\n}", "key must be a string at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uD83D\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83Dx\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83D\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDE00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83D", "EOF while parsing a string at line 1 column 7"},
      // Invalid UTF-8 inside a string stands at the first byte of the bad sequence.
      {"\"ab\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x9F\xBF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xEA\xB0", "EOF while parsing a string at line 1 column 3"},
      {"\n\n  \"\xEA\xB0\x80\xEA\"", "invalid unicode code point at line 3 column 7"},
      // A long plain run goes through the vector scan; the fault is still found in place.
      {"\"" + std::string(40, 'a') + "\x01\"",
       "control character (\\u0000-\\u001F) found while "
       "parsing a string at line 1 column 42"},
      {"\"" + std::string(33, 'a') + "\xC3(\"", "invalid unicode code point at line 1 column 35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.message);
    // An outline refuses exactly what a full parse refuses, with its message.
    const std::array<std::string_view, 1> keep{"a"};
    // Several objects in the table have the key `a`, so faults are met after a kept member as well
    // as inside content that the outline drops.
    const Result<Document> outline = parse_outline(c.text, keep);
    EXPECT_EQ(outline ? std::string("(parsed)") : outline.error(), c.message);
  }
}

TEST(JsonReaderOutline, KeepsTheNamedRootMembersWithoutContent) {
  const std::array<std::string_view, 2> keep{"options", "sourcePath"};
  // Both names also occur deeper down, in `big` and `nested`, where they must not count.
  // `sourcePath` stands twice at the root: both members stay, in text order.
  const std::string text =
      R"({"big":[1,2,[3,{"options":4}]],"options":{"x":[1,2]},"sourcePath":"a/b",)"
      R"("nested":{"sourcePath":"no"},"sourcePath":"c/d"})";
  const Result<Document> doc = parse_outline(text, keep);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->is_object());
  std::vector<std::string> keys;
  for (const Member& m : doc->members()) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"options", "sourcePath", "sourcePath"}));
  ASSERT_NE(doc->find("options"), nullptr);
  EXPECT_TRUE(doc->find("options")->is_object());
  // A kept container is reduced to its kind, so `x` is gone, while a kept string still has its
  // text.
  EXPECT_TRUE(doc->find("options")->members().empty());
  // With a repeated key, find returns the later member, here c/d and not a/b.
  EXPECT_EQ(doc->find("sourcePath")->text(), "c/d");
  // A root array keeps its kind and nothing of its items, however many.
  std::string zeros = "[0";
  for (int i = 0; i < 100000; ++i) zeros += ",0";
  zeros += "]";
  const Result<Document> array = parse_outline(zeros, keep);
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->is_array());
  EXPECT_TRUE(array->items().empty());
}

TEST(JsonReaderSyntax, WhiteSpaceAndStrings) {
  Document v = must_parse(
      " \t\r\n[\"\xEA\xB0\x80\xF0\x9F\x98\x80\", \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\", "
      "\"\\u0041\\u00e9\\uAC00\\uD83D\\uDE00\\u0000z\"] \r\n\t");
  ASSERT_EQ(v.items().size(), 3u);
  EXPECT_EQ(v.items()[0].text(), "\xEA\xB0\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(v.items()[1].text(), "a\"\\/\b\f\n\r\t");
  // The length must be given because the text holds a zero byte, at which a plain literal would
  // end. It is 1 + 2 + 3 + 4 bytes for the four characters, then the zero and the z: 12.
  EXPECT_EQ(v.items()[2].text(), std::string("A\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80\0z", 12));
  // A form feed is not white space.
  EXPECT_EQ(parse_error("\f1"), "expected value at line 1 column 1");
}

TEST(JsonReaderDepth, LimitIsCheckedBeforeDescending) {
  // Builds the given number of nested containers around a single 0. An object level opens with
  // five bytes, an array level with one, which is what the expected columns below are derived
  // from.
  auto nested = [](int levels, char open, char close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += (open == '{' ? "{\"k\":" : "[");
    s += "0";
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')));
  EXPECT_TRUE(parse(nested(127, '{', '}')));
  // The 128th opening is refused at its own byte. For arrays that is column 128; for objects 127
  // full levels take 635 bytes, so the next brace is at 636.
  EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_error(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");

  // A depth bomb of 100 MB fails at the first level too many, without
  // descending further or reading the rest.
  std::string bomb(100u << 20, '[');
  // The clock starts after the 100 MB string is built, so only the parse is timed. The bound is
  // loose, meant to catch a reader that goes through the whole input, not to measure speed.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(parse_error(bomb), "recursion limit exceeded at line 1 column 128");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  std::string objects;
  // Objects and arrays share one depth count. Each repeat is six bytes and two levels, so the
  // 128th opening is the bracket that ends the 64th repeat, at column 384.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":[";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 384");
}

TEST(JsonReaderNumbers, IntegersApartFromFloats) {
  // The double is compared for every case, integers included. Sign and magnitude are compared only
  // for integers; in the float rows they are fillers.
  struct Case {
    std::string text;
    Kind kind;
    bool negative;
    u128 magnitude;
    double number;
  };
  // Flipping every bit of zero gives the largest unsigned 128-bit value. It is the last magnitude
  // kept as an integer; one more makes the number a float.
  const u128 max128 = ~static_cast<u128>(0);
  // The spelling decides the kind, not the value: 1920 is an integer, 1920.0 and 1e3 are floats.
  // The sign is stored apart from the magnitude, so the negative range reaches as far as the
  // positive one, and -0 becomes plain zero without a sign.
  const std::vector<Case> cases = {
      {"0", Kind::Integer, false, 0, 0.0},
      {"-0", Kind::Integer, false, 0, 0.0},
      {"1920", Kind::Integer, false, 1920, 1920.0},
      {"-1", Kind::Integer, true, 1, -1.0},
      {"1920.0", Kind::Float, false, 0, 1920.0},
      {"1e3", Kind::Float, false, 0, 1000.0},
      {"1E+3", Kind::Float, false, 0, 1000.0},
      {"-1.5e-3", Kind::Float, false, 0, -0.0015},
      {"18446744073709551615", Kind::Integer, false, 18446744073709551615ull,
       1.8446744073709552e19},
      {"18446744073709551616", Kind::Integer, false, static_cast<u128>(1) << 64,
       1.8446744073709552e19},
      {"-9223372036854775808", Kind::Integer, true, static_cast<u128>(1) << 63,
       -9.223372036854775808e18},
      {"340282366920938463463374607431768211455", Kind::Integer, false, max128,
       3.402823669209385e38},
      {"-340282366920938463463374607431768211455", Kind::Integer, true, max128,
       -3.402823669209385e38},
      // One beyond 128 bits, and far beyond: floats.
      {"340282366920938463463374607431768211456", Kind::Float, false, 0, 3.402823669209385e38},
      {"1" + std::string(60, '0'), Kind::Float, false, 0, 1e60},
      {"0.1", Kind::Float, false, 0, 0.1},
      {"2.2250738585072014e-308", Kind::Float, false, 0, 2.2250738585072014e-308},
      {"1.7976931348623157e308", Kind::Float, false, 0, 1.7976931348623157e308},
      // Underflow reads as zero; only overflow is out of range.
      {"1e-400", Kind::Float, false, 0, 0.0},
      {"0.0000001e-400", Kind::Float, false, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document v = must_parse(c.text);
    EXPECT_EQ(v.kind, c.kind);
    // The comparison is exact, so the reader must round to the nearest double, also at the
    // smallest normal and the largest finite value in the table.
    EXPECT_EQ(v.number(), c.number);
    if (c.kind == Kind::Integer) {
      EXPECT_EQ(v.negative(), c.negative);
      // The values are compared as a plain condition and printed by to_decimal, so the check does
      // not depend on gtest being able to print a 128-bit integer.
      EXPECT_TRUE(v.magnitude() == c.magnitude) << to_decimal(v.magnitude());
    }
  }
  EXPECT_EQ(to_decimal(max128), "340282366920938463463374607431768211455");
  EXPECT_EQ(to_decimal(0), "0");
  // Numbers of ten million digits are read without hanging.
  EXPECT_EQ(parse_error(std::string(10'000'000, '7')),
            "number out of range at line 1 column 10000000");
  auto long_fraction = parse("0." + std::string(10'000'000, '7'));
  ASSERT_TRUE(long_fraction);
  EXPECT_EQ(long_fraction->kind, Kind::Float);
  EXPECT_EQ(long_fraction->number(), 0.7777777777777778);
  // An exponent of 26 digits does not fit a 64-bit integer, so it must not wrap round while being
  // read. A positive one is out of range; a negative one, on the next line, gives zero.
  EXPECT_EQ(parse_error("1e99999999999999999999999999"), "number out of range at line 1 column 28");
  EXPECT_EQ(must_parse("1e-99999999999999999999999999").number(), 0.0);
}

TEST(JsonReaderPositions, ValuesAndKeys) {
  Document v = must_parse("{\n  \"a\": [1, true],\n  \"bb\": \"x\\n\",\n  \"c\": {}\n}");
  EXPECT_EQ(v.begin.line, 1u);
  EXPECT_EQ(v.begin.column, 1u);
  EXPECT_EQ(v.end.line, 5u);
  EXPECT_EQ(v.end.column, 1u);
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].key_end().line, 2u);
  EXPECT_EQ(v.members()[0].key_end().column, 5u);
  const Value& a = v.members()[0].value;
  EXPECT_EQ(a.begin.column, 8u);
  EXPECT_EQ(a.end.column, 16u);
  EXPECT_EQ(a.items()[1].begin.column, 12u);
  EXPECT_EQ(a.items()[1].end.column, 15u);
  EXPECT_EQ(v.members()[1].key_end().column, 6u);
  EXPECT_EQ(v.members()[1].value.end.line, 3u);
  // Columns follow the raw text, not the decoded string: the escape takes two columns, so the
  // string that starts at 9 ends at 13, although its text is only two characters.
  EXPECT_EQ(v.members()[1].value.end.column, 13u);
  EXPECT_EQ(v.members()[2].value.end.line, 4u);
  EXPECT_EQ(v.members()[2].value.end.column, 9u);
}

TEST(JsonReaderPositions, DuplicatesKeptAndLastFound) {
  Document v = must_parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(v.members().size(), 3u);
  // The tree keeps both `a` members, but a lookup returns the last one. The conversion to nlohmann
  // below must make the same choice.
  EXPECT_EQ(v.find("a")->magnitude(), 3u);
  EXPECT_EQ(v.find("zz"), nullptr);
  EXPECT_EQ(to_nlohmann(v), nlohmann::json::parse(R"({"a":3,"b":2})"));
}

// A tree's values live in its Document: moving the document keeps every
// reference valid, and a value cannot be copied out to outlive it.
TEST(JsonReaderDocument, MovedDocumentKeepsItsValues) {
  static_assert(!std::is_copy_constructible_v<Value>);
  static_assert(!std::is_copy_constructible_v<Document>);
  auto parsed = parse(
      R"({"list": [1, "two", {"k": [null]}], "wide": 340282366920938463463374607431768211455})");
  ASSERT_TRUE(parsed);
  // This pointer is taken before either move and used after both. It stays good only if a move
  // hands over the stored values without relocating them.
  const Value* list = parsed->find("list");
  ASSERT_NE(list, nullptr);
  Document moved = std::move(*parsed);
  // A document that was moved from must read as null, not as a husk that still reaches the values
  // it gave away.
  EXPECT_TRUE(parsed->is_null());
  EXPECT_EQ(moved.find("list"), list);
  ASSERT_EQ(list->items().size(), 3u);
  EXPECT_EQ(list->items()[1].text(), "two");
  EXPECT_TRUE(list->items()[2].find("k")->items()[0].is_null());
  // The 128-bit number is checked as well, as it needs more room than an ordinary integer and must
  // also survive the move.
  EXPECT_TRUE(moved.find("wide")->magnitude() == ~static_cast<u128>(0));
  Document assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.is_null());
  EXPECT_EQ(assigned.find("list"), list);
  EXPECT_EQ(list->items()[0].magnitude(), 1u);
}

struct GetterCase {
  std::string text;
  // A plain function pointer, so lambdas without captures fit. The unary plus in the table below
  // turns each lambda into one.
  std::string (*read)(const Value&);
  std::string expected;  // the value as text, or the message
};

template <class R>
std::string show(const R& r) {
  // A value gets a leading equals sign and a message does not, so a string that happens to read
  // like an error cannot be taken for one.
  if (!r) return r.error();
  // The branch is chosen at compile time because std::to_string takes neither a std::string nor a
  // 128-bit integer, and would print a bool as 0 or 1.
  if constexpr (std::is_same_v<typename R::value_type, std::string>) {
    return "=" + *r;
  } else if constexpr (std::is_same_v<typename R::value_type, u128>) {
    return "=" + to_decimal(*r);
  } else if constexpr (std::is_same_v<typename R::value_type, bool>) {
    return *r ? "=true" : "=false";
  } else {
    // Floating point values come out with six decimals, which is why the table expects 3.000000
    // for the number 3.
    return "=" + std::to_string(*r);
  }
}

TEST(JsonReaderGetters, TypesAndRanges) {
  auto u8 = [](const Value& v) { return show(get_u8(v)); };
  auto u16 = [](const Value& v) { return show(get_u16(v)); };
  auto u32 = [](const Value& v) { return show(get_u32(v)); };
  auto u64 = [](const Value& v) { return show(get_u64(v)); };
  auto u128v = [](const Value& v) { return show(get_u128(v)); };
  auto i64 = [](const Value& v) { return show(get_i64(v)); };
  auto f64 = [](const Value& v) { return show(get_f64(v)); };
  auto boolean = [](const Value& v) { return show(get_bool(v)); };
  auto str = [](const Value& v) { return show(get_string(v)); };
  // A number of the right kind outside the range is an invalid value; anything of another kind is
  // an invalid type. Integer getters refuse floats even when they are whole, so 20.0 fails, and
  // 2e1 is reported in the form 20.0. The f64 getter does accept an integer. The position is the
  // last byte of the value, so 256 fails at column 3.
  const std::vector<GetterCase> cases = {
      {"255", +u8, "=255"},
      {"256", +u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"\n  -1", +u8, "invalid value: integer `-1`, expected u8 at line 2 column 4"},
      {"1.5", +u8, "invalid type: floating point `1.5`, expected u8 at line 1 column 3"},
      {"20.0", +u8, "invalid type: floating point `20.0`, expected u8 at line 1 column 4"},
      {"2e1", +u8, "invalid type: floating point `20.0`, expected u8 at line 1 column 3"},
      {"\"18\"", +u8, "invalid type: string \"18\", expected u8 at line 1 column 4"},
      {"65536", +u16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"4294967295", +u32, "=4294967295"},
      {"4294967296", +u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"null", +u32, "invalid type: null, expected u32 at line 1 column 4"},
      {"[1]", +u32, "invalid type: sequence, expected u32 at line 1 column 3"},
      {"{}", +u32, "invalid type: map, expected u32 at line 1 column 2"},
      {"true", +u32, "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"18446744073709551615", +u64, "=18446744073709551615"},
      {"18446744073709551616", +u64,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"340282366920938463463374607431768211455", +u128v,
       "=340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", +u128v,
       "invalid type: floating point `3.402823669209385e+38`, expected u128 at line 1 column 39"},
      {"-5", +u128v, "invalid value: integer `-5`, expected u128 at line 1 column 2"},
      {"-9223372036854775808", +i64, "=-9223372036854775808"},
      {"9223372036854775807", +i64, "=9223372036854775807"},
      {"9223372036854775808", +i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", +i64,
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      {"3", +f64, "=3.000000"},
      {"-0.25", +f64, "=-0.250000"},
      {"\"3\"", +f64, "invalid type: string \"3\", expected f64 at line 1 column 3"},
      {"false", +boolean, "=false"},
      {"0", +boolean, "invalid type: integer `0`, expected a boolean at line 1 column 1"},
      {"\"a\\\"b\"", +str, "=a\"b"},
      {"24", +str, "invalid type: integer `24`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document v = must_parse(c.text);
    EXPECT_EQ(c.read(v), c.expected);
  }
}

TEST(JsonReaderGetters, DescribeNlohmannValues) {
  using nlohmann::json;
  // The overload for nlohmann values must use the same words as the reader's own messages: a float
  // keeps its .0 and quotes inside a string are escaped.
  EXPECT_EQ(describe(json(nullptr)), "null");
  EXPECT_EQ(describe(json(24)), "integer `24`");
  EXPECT_EQ(describe(json(-3)), "integer `-3`");
  EXPECT_EQ(describe(json(1.0)), "floating point `1.0`");
  EXPECT_EQ(describe(json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe(json::array()), "sequence");
  EXPECT_EQ(describe(json::object()), "map");
  EXPECT_EQ(describe(json(true)), "boolean `true`");
}

// The order of the names matters. A struct written as an array is read by position, so `source` is
// item 1, and messages list the names in this order.
constexpr std::array<std::string_view, 4> kItemFields = {"path", "source", "created_at", "kind"};
constexpr std::array<std::string_view, 2> kTwoFields = {"name", "options"};
constexpr std::array<std::string_view, 1> kOneField = {"schema"};

std::string open_error(std::string_view text, std::string_view name,
                       std::span<const std::string_view> fields, UnknownFields unknown) {
  Document v = must_parse(text);
  // The check covers opening alone; required fields are not asked for here, so a struct with
  // fields absent still counts as opened.
  auto r = StructView::open(v, name, fields, unknown);
  return r ? "(opened)" : r.error();
}

TEST(JsonReaderStruct, OpenFailures) {
  struct Case {
    std::string text;
    std::span<const std::string_view> fields;
    UnknownFields unknown;
    std::string message;
  };
  // A repeated field is refused only if it is a known one; two unknown `x` members pass under
  // Skip. Both the duplicate and the unknown field are reported at the closing quote of the key,
  // column 10 for the second `schema`. The list of names changes its wording with its length:
  // none, one, two joined by "or", or "one of" for more. An array with more items than fields
  // fails at its closing bracket.
  const std::vector<Case> cases = {
      {"{\n  \"schema\": 1,\n  \"schema\": 2\n}", kOneField, UnknownFields::Skip,
       "duplicate field `schema` at line 3 column 10"},
      {R"({"x":1,"x":2,"path":"a"})", kItemFields, UnknownFields::Skip, "(opened)"},
      {R"({"path":"a","videoCodec":1})", kItemFields, UnknownFields::Deny,
       "unknown field `videoCodec`, expected one of `path`, `source`, `created_at`, `kind` "
       "at line 1 column 24"},
      {R"({"x":1})", kTwoFields, UnknownFields::Deny,
       "unknown field `x`, expected `name` or `options` at line 1 column 4"},
      {R"({"x":1})", kOneField, UnknownFields::Deny,
       "unknown field `x`, expected `schema` at line 1 column 4"},
      {R"({"x":1})",
       {},
       UnknownFields::Deny,
       "unknown field `x`, there are no fields at line 1 column 4"},
      {"[1,2,3]", kTwoFields, UnknownFields::Skip,
       "invalid length 3, expected struct Preset with 2 elements at line 1 column 7"},
      {"null", kTwoFields, UnknownFields::Skip,
       "invalid type: null, expected struct Preset at line 1 column 4"},
      {"\"x\"", kTwoFields, UnknownFields::Skip,
       "invalid type: string \"x\", expected struct Preset at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(open_error(c.text, "Preset", c.fields, c.unknown), c.message);
  }
}

TEST(JsonReaderStruct, FieldsOfObjectAndArrayForms) {
  Document obj = must_parse("{\"kind\": \"mp4\",\n \"path\": \"/a\", \"extra\": [[{}]]\n}");
  auto view = StructView::open(obj, "LibraryItem", kItemFields);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->is_array());
  EXPECT_EQ(view->field("path")->text(), "/a");
  // An absent field is a null pointer, so the caller must test it before use.
  EXPECT_EQ(view->field("source"), nullptr);
  EXPECT_EQ(view->require("created_at").error(), "missing field `created_at` at line 3 column 1");
  EXPECT_EQ((*view->require("kind"))->text(), "mp4");
  // The call builds the error without looking at the data: `path` is present here and is still
  // reported as missing.
  EXPECT_EQ(view->missing("path").error, "missing field `path` at line 3 column 1");

  // The array has two items for four fields. Opening it succeeds, and the shortage is reported
  // only when a field past the end is required.
  Document arr = must_parse(R"(["/a", null])");
  auto aview = StructView::open(arr, "LibraryItem", kItemFields);
  ASSERT_TRUE(aview);
  EXPECT_TRUE(aview->is_array());
  EXPECT_EQ(aview->field("path")->text(), "/a");
  // A JSON null that is present gives a pointer to a null value, unlike the absent `kind` on the
  // next line, which gives no pointer at all.
  EXPECT_TRUE(aview->field("source")->is_null());
  EXPECT_EQ(aview->field("kind"), nullptr);
  EXPECT_EQ(aview->require("kind").error(),
            "invalid length 2, expected struct LibraryItem with 4 elements at line 1 column 12");
}

TEST(JsonReaderStruct, Variants) {
  constexpr std::array<std::string_view, 5> kCodec = {"H264", "Hevc", "ProRes", "ProResAlpha",
                                                      "Gif"};
  auto read = [&](std::string_view text) {
    Document v = must_parse(text);
    // The result is the index of the name in the list, so reordering the list changes what the
    // callers get.
    auto r = get_variant(v, "Codec", kCodec);
    return r ? "=" + std::to_string(*r) : r.error();
  };
  EXPECT_EQ(read("\"ProRes\""), "=2");
  // A variant may also be written as an object with exactly one key, whose value must be null.
  EXPECT_EQ(read("{\"Gif\": null}"), "=4");
  // Names are matched with their case, so h264 is not H264.
  EXPECT_EQ(read("\"h264\""),
            "unknown variant `h264`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, "
            "`Gif` at line 1 column 6");
  EXPECT_EQ(read("{\"x\": null}"),
            "unknown variant `x`, expected one of `H264`, `Hevc`, `ProRes`, `ProResAlpha`, `Gif` "
            "at line 1 column 4");
  // Too many keys and no key give the same message, placed at the closing brace. An unknown key is
  // reported at its closing quote, and content that is not null at the content itself.
  EXPECT_EQ(read("{\"H264\":null,\"Hevc\":null}"),
            "invalid value: map, expected map with a single key at line 1 column 25");
  EXPECT_EQ(read("{}"), "invalid value: map, expected map with a single key at line 1 column 2");
  EXPECT_EQ(read("{\"H264\": 1}"),
            "invalid type: integer `1`, expected unit variant at line 1 "
            "column 10");
  EXPECT_EQ(read("7"), "invalid type: integer `7`, expected enum Codec at line 1 column 1");
  EXPECT_EQ(unknown_variant_message("x", std::span<const std::string_view>(kCodec).first(2)),
            "unknown variant `x`, expected `H264` or `Hevc`");

  Document list = must_parse("[1, 2]");
  auto items = get_array(list);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(get_array(must_parse("{}")).error(),
            "invalid type: map, expected a sequence at line 1 column 2");
}

// A document written by the program's writers comes back byte for byte:
// value trees (keys in byte order) and records (keys in field order), both
// in the indented and the compact layout.
TEST(JsonReaderRoundTrip, WriterConventions) {
  // This type sorts its keys. The numbers take in both ends of the 64-bit ranges, with the lowest
  // one written as a subtraction because its digits alone do not fit a signed literal. The float
  // -0.0 must keep its sign and 100.0 its decimal point, or the text would differ.
  nlohmann::json tree = {
      {"zeta", {1, -2, 18446744073709551615ull, -9223372036854775807ll - 1, 0}},
      {"alpha", {{"b", 1.5}, {"a", 1e-05}, {"c", -0.0}, {"d", 1e300}, {"e", 100.0}}},
      {"text",
       "quote \" backslash \\ slash / tab \t nl \n ctl \x01 \x1f \xEA\xB0\x80 \xF0\x9F\x98\x80"},
      {"empty", {{"a", nlohmann::json::array()}, {"o", nlohmann::json::object()}}},
      {"flags", {true, false, nullptr}},
      {"", "empty key"},
      {"\xEA\xB0\x80", "hangul key"},
  };
  // An indent of -1 makes nlohmann write the compact form on one line.
  for (int indent : {2, -1}) {
    SCOPED_TRACE(indent);
    std::string text = tree.dump(indent);
    Document v = must_parse(text);
    EXPECT_EQ(to_nlohmann(v).dump(indent), text);
    // The document is given away in this call, so it has to come after the one that only reads it.
    // Both must give the same text.
    EXPECT_EQ(to_nlohmann(std::move(v)).dump(indent), text);
  }

  // This type keeps keys in the order they were added, so the text starts with `schema` and not
  // `created_at` or `history`. Reading it back through the sorting type would change that order.
  nlohmann::ordered_json record;
  record["schema"] = 1;
  record["library"] = nlohmann::ordered_json::array();
  record["history"] = {
      {{"path", "/b"}, {"source", nullptr}, {"created_at", 1700000000}, {"kind", "mp4"}}};
  record["presets"] = {{{"name", "p"}, {"options", tree}}};
  record["settings"] = {{"language", "ko"}, {"theme", "pro-dark"}, {"crf", 18}};
  record["library_undo"] = nullptr;
  for (int indent : {2, -1}) {
    SCOPED_TRACE(indent);
    std::string text = record.dump(indent);
    EXPECT_EQ(to_ordered_json(must_parse(text)).dump(indent), text);
  }
}

// Everything of a tree but its positions, as text, to compare two trees.
std::string contents(const Value& v) {
  // Every accessor is read whatever the kind, so fields that do not apply must hold the same
  // defaults in both trees. After the kind number, the integer 7 gives f+7~7.0""[]{}. The double
  // is written by nlohmann because its text tells -0.0 from 0.0.
  std::string out = std::to_string(static_cast<int>(v.kind)) + (v.boolean() ? "t" : "f") +
                    (v.negative() ? "-" : "+") + to_decimal(v.magnitude()) + "~" +
                    nlohmann::json(v.number()).dump() + "\"" + std::string(v.text()) + "\"[";
  for (const Value& item : v.items()) out += contents(item) + ",";
  out += "]{";
  for (const Member& m : v.members()) out += std::string(m.key()) + ":" + contents(m.value) + ",";
  return out + "}";
}

bool all_positions_zero(const Value& v) {
  auto zero = [](Position p) { return p.line == 0 && p.column == 0; };
  if (!zero(v.begin) || !zero(v.end)) return false;
  for (const Value& item : v.items()) {
    if (!all_positions_zero(item)) return false;
  }
  for (const Member& m : v.members()) {
    // The end of a key is stored with the member and not with its value, so it needs a check of
    // its own.
    if (!zero(m.key_end()) || !all_positions_zero(m.value)) return false;
  }
  return true;
}

// A parsed nlohmann value becomes the tree its text would give, without positions.
TEST(JsonReaderFromNlohmann, SameTreeAsTheTextWithoutPositions) {
  // Holds the values most easily changed on the way: the extremes of both 64-bit types, a whole
  // float that must not become an integer, and empty containers.
  const nlohmann::json value = {
      {"ints",
       {0, 7, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()}},
      {"floats", {1.5, -0.0, 1e300, 20.0}},
      {"flags", {true, false, nullptr}},
      {"text", {"", "quote \" nl \n \xEA\xB0\x80"}},
      {"nested", {{"b", {{"c", nlohmann::json::array()}}}, {"a", nlohmann::json::object()}}},
  };
  const Document tree = from_nlohmann(value);
  // Both sides list the members in nlohmann's sorted order, so the two texts can be compared
  // directly.
  EXPECT_EQ(contents(tree), contents(must_parse(value.dump())));
  EXPECT_TRUE(all_positions_zero(tree));
  EXPECT_EQ(to_nlohmann(tree), value);

  // Binary data has no form in JSON text, so it is expected as an array of byte values. A
  // discarded value, below, becomes null.
  const Document bytes = from_nlohmann(nlohmann::json::binary({1, 255}));
  EXPECT_EQ(contents(bytes), contents(must_parse("[1,255]")));
  EXPECT_TRUE(from_nlohmann(nlohmann::json(nlohmann::json::value_t::discarded)).is_null());
}

// The typed readers word their failures on such a tree as on text, less the position.
TEST(JsonReaderFromNlohmann, ReadersWithoutPosition) {
  using nlohmann::json;
  struct Case {
    json value;
    std::string (*read)(const Value&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {json(300), [](const Value& v) { return show(get_u8(v)); },
       "invalid value: integer `300`, expected u8"},
      {json(-1), [](const Value& v) { return show(get_u32(v)); },
       "invalid value: integer `-1`, expected u32"},
      {json(std::numeric_limits<std::int64_t>::min()),
       [](const Value& v) { return show(get_i64(v)); }, "=-9223372036854775808"},
      {json(1.5), [](const Value& v) { return show(get_string(v)); },
       "invalid type: floating point `1.5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The temporary document lives until the reader returns, and the result is a string of its
    // own. A successful value goes through without_position unchanged, as it does not end in a
    // position.
    EXPECT_EQ(without_position(c.read(from_nlohmann(c.value))), c.expected);
  }
}

TEST(JsonReaderFromNlohmann, WithoutPositionDropsOnlyTheEmptyPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing field `a` at line 0 column 0", "missing field `a`"},
      {" at line 0 column 0", ""},
      {"missing field `a` at line 10 column 0", "missing field `a` at line 10 column 0"},
      {"missing field `a` at line 1 column 0", "missing field `a` at line 1 column 0"},
      {"missing field `a` at line 0 column 10", "missing field `a` at line 0 column 10"},
      {"x at line 0 column 0 y", "x at line 0 column 0 y"},
      {"", ""},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(without_position(message), expected);
  }
}

// Random damage to a valid document: the reader never crashes, and it agrees
// with nlohmann's parser on what is JSON and on the values read.
TEST(JsonReaderRobustness, AgreesWithNlohmannOnDamagedInput) {
  const std::string seed =
      "{\"a\": [1, -2.5e3, true, false, null, \"x\\u00e9\\uD83D\\uDE00\\n\"],\n"
      " \"b\": {\"c\": \"\xEA\xB0\x80\xEA\xB0\x81\", \"d\": [[], {}, 0.125, "
      "12345678901234567890]}}";
  // Mixes structural characters, pieces of numbers and literals, escapes, control characters and
  // UTF-8 lead and continuation bytes, so one edit can damage syntax, a number or the encoding.
  const std::string alphabet = "{}[],:\"\\-+.eE0123456789tfnu \n\t\x80\xC3\xEA\xED\xF0\x01xA/";
  // The fixed seed makes every run try the same inputs, so a failure can be repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s = seed;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length. That is a valid place to insert, at the very end, but
      // not to replace or erase, so those two cases test it first and then change nothing.
      std::size_t at = rng() % (s.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          if (at < s.size()) s[at] = c;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          if (at < s.size()) s.erase(at, 1);
      }
    }
    auto ours = parse(s);
    bool theirs = nlohmann::json::accept(s);
    // This refusal concerns the size of a number, not the syntax, so such a round is not held
    // against nlohmann's verdict.
    if (!ours && ours.error().starts_with("number out of range")) continue;
    ASSERT_EQ(ours.has_value(), theirs) << s << "\n" << (ours ? "" : ours.error());
    if (ours) {
      ++accepted;
      // An edit can make two keys of an object equal; the comparison still holds because both
      // sides keep the last value.
      ASSERT_EQ(to_nlohmann(*ours), nlohmann::json::parse(s)) << s;
    } else {
      // The exact message is not compared here, only that every refusal names a place in the text.
      ASSERT_NE(ours.error().find(" at line "), std::string::npos) << ours.error();
    }
  }
  // Guards against an empty success: if nearly every damaged text were refused, the comparison of
  // values above would hardly run.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace velk::json
