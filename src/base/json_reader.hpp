#pragma once
// The strict, positioned JSON reader. It parses a document into a tree that
// keeps every member in document order (duplicates included), the position
// of every value and key, integers apart from floats (unsigned magnitudes up
// to 128 bits), and refuses more than 127 levels of nesting. Typed records
// are decoded from the tree with the helpers below, whose messages carry
// " at line L column C" (1-based). Free JSON is handed on as nlohmann::json.
//
// Message forms (the frames are fixed; descriptions follow the usual forms):
//   duplicate field `k`
//   missing field `k`
//   unknown field `k`, expected one of `a`, `b`, `c`   (`a` / `a` or `b` for 1 / 2)
//   unknown variant `v`, expected one of `A`, `B`
//   invalid length 1, expected struct LibraryItem with 4 elements
//   invalid type: string "x", expected u32
//   invalid value: integer `256`, expected u8
//   trailing characters
//   recursion limit exceeded
//   EOF while parsing a value / an object / a list / a string
//   expected value, expected `:`, expected `,` or `}`, expected `,` or `]`,
//   key must be a string, invalid escape, invalid number, number out of range,
//   control character (\u0000-\u001F) found while parsing a string,
//   lone leading surrogate in hex escape, lone trailing surrogate in hex
//   escape, invalid unicode code point (a string's bytes are not UTF-8),
//   trailing comma
//
// Positions: syntax errors stand at the offending byte (EOF errors at the
// last byte of the input; line 1 column 0 for an empty input); duplicate and
// unknown fields at the closing quote of the key; missing fields and wrong
// lengths at the closing bracket; wrong types and values at the value's last
// character.
//
// Memory: a parsed value costs 32 bytes (a member 64) plus its decoded text,
// in a few flat blocks owned by the Document; parsing touches no more than
// that. Records and reports take 2 to 3 times their text, an array of long
// numbers about 5 times, one of one- and two-digit numbers about 14 times.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::json {

__extension__ typedef unsigned __int128 u128;

// 1-based line and column of one character; column counts bytes.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

struct Member;
class Document;

// One value of a parsed tree. A Value refers into the Document it came from
// and lives no longer than it; it cannot be copied out of the tree (take a
// reference, or convert it with to_nlohmann).
class Value {
 public:
  Kind kind = Kind::Null;
  Position begin;  // the value's first character
  Position end;    // the value's last character

  Value() = default;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }

  // Bool: the value; false for any other kind.
  bool boolean() const { return kind == Kind::Bool && (flags_ & kTrue) != 0; }
  // Integer: the sign ("-0" is a non-negative 0); false for any other kind.
  bool negative() const { return kind == Kind::Integer && (flags_ & kNegative) != 0; }
  // Integer: the absolute value; 0 for any other kind.
  u128 magnitude() const;
  // Float: the value; Integer: the value as a double; 0 for any other kind.
  double number() const;
  // String: the decoded UTF-8 text; empty for any other kind.
  std::string_view text() const {
    return kind == Kind::String ? std::string_view(static_cast<const char*>(data_.ptr), count_)
                                : std::string_view();
  }
  // Array: the items; empty for any other kind.
  std::span<const Value> items() const {
    if (kind != Kind::Array) return {};
    return {static_cast<const Value*>(data_.ptr), count_};
  }
  // Object: the members in document order, duplicates kept; empty for any other kind.
  std::span<const Member> members() const;
  // The last member named `key`, or nullptr.
  const Value* find(std::string_view key) const;

 protected:
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;

 private:
  friend class Builder;
  static constexpr std::uint8_t kTrue = 1, kNegative = 2, kWide = 4;

  std::uint8_t flags_ = 0;
  // String: bytes; Array: items; Object: members.
  std::uint32_t count_ = 0;
  union Data {
    const void* ptr;      // String, Array, Object; Integer with kWide: the u128
    std::uint64_t small;  // Integer: the magnitude when it fits
    double real;          // Float
    std::size_t index;    // while parsing: an offset into the builder's blocks
  } data_{nullptr};
};

// A member of an object: the key as a String value (its end is the closing
// quote) and the value.
struct Member {
  Value key_value;
  Value value;

  std::string_view key() const { return key_value.text(); }
  Position key_end() const { return key_value.end; }  // the closing quote of the key
};

inline std::span<const Member> Value::members() const {
  if (kind != Kind::Object) return {};
  return {static_cast<const Member*>(data_.ptr), count_};
}

namespace detail {
// One malloc'd block, freed with its owner.
struct Block {
  void* p = nullptr;
  Block() = default;
  explicit Block(void* q) : p(q) {}
  Block(Block&& o) noexcept : p(o.p) { o.p = nullptr; }
  Block& operator=(Block&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Block() { std::free(p); }
};
}  // namespace detail

// A parsed tree: the root value and the storage every value of the tree
// refers to. Move-only; moving keeps every Value reference valid.
class Document : public Value {
 public:
  Document() = default;
  // The moved-from document is left null.
  Document(Document&& o) noexcept;
  Document& operator=(Document&& o) noexcept;

  const Value& root() const { return *this; }

 private:
  friend class Builder;
  detail::Block top_, nodes_, chars_, wide_;
};

// Documents nest at most this deep; one more level is "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

// Parses a whole document: white space (space, tab, line feed, carriage
// return) around tokens, nothing else after it ("trailing characters"), no
// byte-order mark skipped, invalid UTF-8 inside strings refused. Integers
// beyond 128 bits are read as floats. The error is the full message with
// its position.
Result<Document> parse(std::string_view text);

// Reads a whole document exactly as parse() does (the same checks, the same
// messages) but keeps only an outline: the root value and, when the root is
// an object, its members named in `keep`, where a container keeps its kind
// and positions but none of its content. Memory stays near the kept texts
// and the nesting depth, whatever the size of the text.
Result<Document> parse_outline(std::string_view text, std::span<const std::string_view> keep);

// "message at line L column C".
std::string at(std::string_view message, Position pos);

// What a value is, in the usual phrasing: `null`, `boolean `true``,
// `integer `5``, `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe(const Value& v);

// Positioned failures (at the value's end).
Unexpected invalid_type(const Value& v, std::string_view expected);
Unexpected invalid_value(const Value& v, std::string_view expected);
Unexpected unknown_variant(const Value& v, std::span<const std::string_view> variants);

// Scalars. Integers must be Integer values within the width ("expected u8",
// "expected u32", "expected u64", "expected u128", "expected i64"); a Float
// is an invalid type for them. get_f64 accepts Integer and Float.
Result<bool> get_bool(const Value& v);
Result<std::uint8_t> get_u8(const Value& v);
Result<std::uint16_t> get_u16(const Value& v);
Result<std::uint32_t> get_u32(const Value& v);
Result<std::uint64_t> get_u64(const Value& v);
Result<u128> get_u128(const Value& v);
Result<std::int64_t> get_i64(const Value& v);
Result<double> get_f64(const Value& v);
Result<std::string> get_string(const Value& v);

// Free JSON: the tree as nlohmann::json (for a repeated key the last wins;
// integers beyond 64 bits become floats).
nlohmann::json to_nlohmann(const Value& v);
// The same with object members in document order (a repeated key keeps its
// first place and its last value), for records written in field order.
nlohmann::ordered_json to_ordered_json(const Value& v);

// The other way: a tree of an already parsed nlohmann value, so the typed
// readers here can run on it. There is no text, so every position is line 0
// column 0; objects come in the value's key order; a binary value becomes an
// array of its bytes as integers; a discarded value becomes null.
Document from_nlohmann(const nlohmann::json& j);
// `message` without a final " at line 0 column 0", the meaningless position
// of a failure on a from_nlohmann tree; any other message comes back as it is.
std::string without_position(std::string message);

// An enum's variant: the string "A", or the object {"A": null}. Returns the
// variant's index. Failures: "unknown variant `x`, expected …", "invalid value:
// map, expected map with a single key", "invalid type: …, expected unit
// variant" (the single key's value is not null), "invalid type: …, expected
// enum <name>".
Result<std::size_t> get_variant(const Value& v, std::string_view name,
                                std::span<const std::string_view> variants);
// The items of an array; another kind is "invalid type: …, expected a sequence".
Result<std::span<const Value>> get_array(const Value& v);

// Message texts without a position, for readers of already parsed
// nlohmann values that must word their failures as this reader does.
std::string describe(const nlohmann::json& v);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields);
std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> variants);

// Decimal text of an unsigned 128-bit integer (writers of 128-bit fields).
std::string to_decimal(u128 v);

enum class UnknownFields { Skip, Deny };

// A record read from an object (keys in any order) or an array (values in
// field order). open() refuses another kind ("invalid type: …, expected
// struct <name>"), a repeated known key ("duplicate field `k`", at the second
// key's end), an unknown key when Deny ("unknown field `k`, expected …", at
// the key's end) and an array longer than the fields ("invalid length n,
// expected struct <name> with N elements", at the array's end). Repeated
// unknown keys under Skip are ignored. The view refers to `v` and to the
// caller's field names, which must outlive it.
class StructView {
 public:
  static Result<StructView> open(const Value& v, std::string_view name,
                                 std::span<const std::string_view> fields,
                                 UnknownFields unknown = UnknownFields::Skip);

  // The value of `key` (object form) or of its position (array form), or
  // nullptr when absent. `key` must be one of the fields.
  const Value* field(std::string_view key) const;
  bool is_array() const { return value_->is_array(); }
  const Value& value() const { return *value_; }

  // "missing field `k`" at the object's or array's end.
  Unexpected missing(std::string_view key) const;
  // "invalid length n, expected struct <name> with N elements" at the end.
  Unexpected invalid_length() const;
  // field(key), failing with missing(key) when absent; for array forms a
  // missing element is invalid_length().
  Result<const Value*> require(std::string_view key) const;

 private:
  const Value* value_ = nullptr;
  std::string name_;
  std::span<const std::string_view> fields_;
  std::vector<const Value*> found_;  // object form: each field's value, or nullptr
};

}  // namespace velk::json
