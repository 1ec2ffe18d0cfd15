/*
 * Parses JSON text into a tree of Values held in a few contiguous blocks, and turns such trees
 * into typed results, messages and nlohmann trees. Parser walks the text once by recursive descent
 * and writes through Builder, which works with offsets until finish() links them and hands the
 * blocks to a Document. A syntax error is thrown as a Failure and becomes a message with line and
 * column in parse_with. The get_ functions and StructView check a finished tree and report errors
 * at the positions stored in it. from_nlohmann feeds the same Builder from an existing tree,
 * without text or positions.
 */
#include "base/json_reader.hpp"

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/text.hpp"

namespace velk::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListComma = "expected `,` or `]`";
constexpr const char* kExpectedObjectComma = "expected `,` or `}`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneLeading = "lone leading surrogate in hex escape";
constexpr const char* kLoneTrailing = "lone trailing surrogate in hex escape";
constexpr const char* kInvalidUtf8 = "invalid unicode code point";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
constexpr const char* kOutOfMemory = "out of memory while parsing";

constexpr u128 kU128Max = ~static_cast<u128>(0);

// Internal to the parser: thrown at the failure, caught in parse().
struct Failure {
  // Points to one of the constants above, so throwing a Failure allocates no text.
  const char* message;
  const char* at;  // the offending byte; nullptr for the end of the input
};

// The cast wraps bytes below '0' to large values, so one compare checks both ends: '/' (47) gives
// 255.
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Returns -1 for a byte that is no hex digit; read_hex4 tests for that.
inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes cp as one to four UTF-8 bytes. The caller keeps surrogates and values above 0x10FFFF out.
// Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// The first byte at or after p that ends a plain run inside a string: a
// quotation mark, a backslash, a control byte or a non-ASCII byte.
inline const char* scan_plain(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Loads 16 bytes only while that many are left, so nothing past end is read; the byte loop below
  // handles the rest with the same four tests.
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare with 0x20 catches control bytes and bytes >= 0x80 at once.
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                             _mm_cmplt_epi8(x, space));
    int mask = _mm_movemask_epi8(m);
    // Bit i of the mask stands for byte i, so the number of trailing zero bits is the distance to
    // the first stopping byte.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  // Reaching end means no closing quote was found; parse_string reports it as such.
  return end;
}

}  // namespace

// The blocks a tree is built in. Values of open containers wait on `stack_`;
// when a container closes, its children move as one block to `nodes_` (the
// root's stay where they are), so every array and object holds its children
// contiguously. Blocks grow with realloc, which moves large blocks by
// remapping pages rather than copying them, and children are addressed by
// offsets until finish() turns them into pointers.
class Builder {
 public:
  // All bits set, a value no stack index can reach.
  static constexpr std::size_t kRoot = ~static_cast<std::size_t>(0);

  // The value in `slot` (kRoot or an index into the stack).
  Value& at(std::size_t slot) { return slot == kRoot ? root_ : stack_.data[slot]; }

  // A fresh null value on the stack; returns its slot.
  std::size_t push() {
    // Growing may move the whole stack, so a reference from at() must not be held across a push.
    // Callers keep the slot number and ask again.
    stack_.grow(1);
    new (stack_.data + stack_.size) Value();
    return stack_.size++;
  }
  std::size_t mark() const { return stack_.size; }
  // Forgets the values on the stack from `slot` on and the text written
  // since `text` (an outline keeps neither).
  void drop(std::size_t slot, std::size_t text) {
    // Only the sizes go back; the memory stays for the next values. Entries in wide_ are not taken
    // back, so offsets into it stay right.
    stack_.size = slot;
    chars_.size = text;
  }

  // Closes the container in `slot` whose children are on the stack from `mark`.
  void close(std::size_t slot, std::size_t mark) {
    // Everything on the stack from mark up belongs to this container, because inner containers
    // have already taken their own children off.
    const std::size_t n = stack_.size - mark;
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    Value& v = at(slot);
    // An object's children alternate key and value, so three members are six stack values and
    // count_ becomes 3. The kind must therefore be set before close() is called.
    v.count_ = static_cast<std::uint32_t>(v.kind == Kind::Object ? n / 2 : n);
    if (slot == kRoot || n == 0) return;  // the root's children stay at the stack's bottom
    // The offset is taken before the block grows. For [[1,2],[3]] the first inner array gets
    // offset 0 with two values, the second offset 2 with one, and the root's two children stay on
    // the stack. Offsets held by the moved children count from the start of nodes_, so copying
    // does not disturb them.
    v.data_.index = nodes_.size;
    nodes_.grow(n);
    std::memcpy(static_cast<void*>(nodes_.data + nodes_.size), stack_.data + mark,
                n * sizeof(Value));
    nodes_.size += n;
    // Pops the children; the container's own slot lies below mark and stays.
    stack_.size = mark;
  }

  // The string being written goes to the end of the character block.
  std::size_t text_start() const { return chars_.size; }
  void append(const char* p, std::size_t n) {
    // With nothing to add, both pointers may be null, which memcpy does not allow.
    if (n == 0) return;
    chars_.grow(n);
    std::memcpy(chars_.data + chars_.size, p, n);
    chars_.size += n;
  }
  void append(const char* b, const char* e) { append(b, static_cast<std::size_t>(e - b)); }
  void push_back(char c) {
    chars_.grow(1);
    chars_.data[chars_.size++] = c;
  }
  // The text of a string value set since the last finish().
  std::string_view pending_text(std::size_t slot) {
    const Value& v = at(slot);
    // Works while the value still holds an offset. The view is void after the next append, which
    // may move the block.
    return std::string_view(chars_.data + v.data_.index, v.count_);
  }
  // The string is all text from start to the end of the block, so no other text may be written
  // between text_start() and this call.
  void set_string(std::size_t slot, std::size_t start) {
    const std::size_t n = chars_.size - start;
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    Value& v = at(slot);
    v.kind = Kind::String;
    v.count_ = static_cast<std::uint32_t>(n);
    v.data_.index = start;
  }

  static void set_bool(Value& v, bool b) {
    v.kind = Kind::Bool;
    v.flags_ = b ? Value::kTrue : 0;
  }
  void set_integer(Value& v, bool negative, u128 magnitude) {
    v.kind = Kind::Integer;
    // An integer -0 loses its sign and becomes plain 0; a float -0.0 keeps it.
    v.flags_ = negative && magnitude != 0 ? Value::kNegative : 0;
    if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
      v.data_.small = static_cast<std::uint64_t>(magnitude);
    } else {
      // Above 64 bits the value holds an index into wide_, which link() later turns into a
      // pointer. Below that the number sits in the value itself.
      v.flags_ |= Value::kWide;
      v.data_.index = wide_.size;
      wide_.grow(1);
      wide_.data[wide_.size++] = magnitude;
    }
  }
  static void set_float(Value& v, double d) {
    v.kind = Kind::Float;
    v.data_.real = d;
  }
  static void set_kind(Value& v, Kind k) { v.kind = k; }

  // Hands the blocks to `doc`, offsets turned into pointers.
  void finish(Document& doc) {
    // Only a container root has children waiting on the stack.
    const std::size_t top =
        root_.kind == Kind::Array || root_.kind == Kind::Object ? stack_.size : 0;
    stack_.size = top;
    // Shrinking can move a block, so all four are shrunk before the first pointer into them is
    // taken.
    stack_.shrink();
    nodes_.shrink();
    chars_.shrink();
    wide_.shrink();
    // A value other than the root lies either on the stack or in nodes_, so these two loops link
    // each one once.
    for (std::size_t i = 0; i < stack_.size; ++i) link(stack_.data[i]);
    for (std::size_t i = 0; i < nodes_.size; ++i) link(nodes_.data[i]);
    if (root_.kind == Kind::Array || root_.kind == Kind::Object) {
      // The root's children lie in the stack block, not in nodes_, so link() would point it at the
      // wrong block.
      root_.data_.ptr = root_.count_ == 0 ? nullptr : stack_.data;
    } else {
      link(root_);
    }
    // Copies the root into the document's Value part, then passes on the blocks it points into. If
    // an exception comes before this, the Grow destructors free the blocks.
    static_cast<Value&>(doc) = root_;
    doc.top_ = detail::Block(stack_.release());
    doc.nodes_ = detail::Block(nodes_.release());
    doc.chars_ = detail::Block(chars_.release());
    doc.wide_ = detail::Block(wide_.release());
  }

 private:
  // A block that would pass 256 KiB is given at least 64 MiB at once; see grow().
  static constexpr std::size_t kHeapBlockBytes = std::size_t{256} << 10;
  static constexpr std::size_t kMappedBlockBytes = std::size_t{64} << 20;

  // A malloc'd array of trivially copyable T.
  template <class T>
  struct Grow {
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t cap = 0;
    Grow() = default;
    Grow(const Grow&) = delete;
    Grow& operator=(const Grow&) = delete;
    ~Grow() { std::free(data); }
    void grow(std::size_t n) {
      if (cap - size >= n) return;
      // Doubling keeps the number of reallocations low, and the first block has about 4096 bytes.
      // Example for chars: a full block of 262,144 bytes asks for 524,288, which passes the 256
      // KiB limit and is raised to 67,108,864.
      std::size_t want = std::max<std::size_t>({cap * 2, size + n, 4096 / sizeof(T)});
      // A large block jumps to a size malloc always maps on its own: from then on realloc
      // moves it by remapping its pages, so growing copies nothing and leaves no freed copy
      // resident; pages never written are never resident.
      if (want * sizeof(T) > kHeapBlockBytes) want = std::max(want, kMappedBlockBytes / sizeof(T));
      resize(want);
    }
    void resize(std::size_t c) {
      // The result goes to q first: when realloc fails the old block is still valid, and data must
      // keep it so that the destructor can free it.
      void* q = std::realloc(static_cast<void*>(data), c * sizeof(T));
      if (q == nullptr) throw std::bad_alloc();
      data = static_cast<T*>(q);
      cap = c;
    }
    void shrink() {
      if (size == cap) return;
      // realloc to zero bytes may return null, which resize() would take for a failure, so an
      // empty block is freed here.
      if (size == 0) {
        std::free(data);
        data = nullptr;
        cap = 0;
        return;
      }
      resize(size);
    }
    // Gives up ownership; the destructor then frees a null pointer, which does nothing.
    void* release() {
      void* q = data;
      data = nullptr;
      size = cap = 0;
      return q;
    }
  };

  // Replaces an offset by a pointer into the final block. Run it once for a value, after the
  // blocks have stopped moving. Null, booleans, floats and integers of up to 64 bits hold no
  // offset and are left alone.
  void link(Value& v) {
    switch (v.kind) {
      case Kind::String:
        // An empty string gets a null pointer, since the character block may not exist at all.
        v.data_.ptr = v.count_ == 0 ? nullptr : chars_.data + v.data_.index;
        break;
      case Kind::Array:
      case Kind::Object:
        v.data_.ptr = v.count_ == 0 ? nullptr : nodes_.data + v.data_.index;
        break;
      case Kind::Integer:
        if ((v.flags_ & Value::kWide) != 0) v.data_.ptr = wide_.data + v.data_.index;
        break;
      default:
        break;
    }
  }

  Value root_;
  Grow<Value> stack_;
  Grow<Value> nodes_;
  // Decoded text of all strings, back to back and without terminators; each string value knows its
  // own length.
  Grow<char> chars_;
  // Integer magnitudes that need more than 64 bits.
  Grow<u128> wide_;
};

namespace {

// Reads the text in one pass. p_ is the next unread byte, and each parse function leaves it just
// after what it has read. Errors are thrown as Failure, which leaves the Builder half filled;
// parse_with then discards it.
class Parser {
 public:
  // `keep`, when given, makes an outline: see parse_outline.
  Parser(std::string_view text, Builder& out,
         const std::span<const std::string_view>* keep = nullptr)
      : keep_(keep),
        out_(out),
        begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(begin_) {}

  void parse_document() {
    // Blank input fails inside parse_value, as a missing value.
    parse_value(Builder::kRoot, 0);
    skip_ws();
    // Only white space may follow the root: "1 2" fails at the 2.
    if (p_ != end_) throw Failure{kTrailingCharacters, p_};
  }

  // Line and column of a failure, counted afresh from the start (failures are rare).
  Position failure_position(const Failure& f) const {
    const char* at = f.at;
    if (at == nullptr) {
      if (begin_ == end_) return {1, 0};
      at = end_ - 1;
    }
    std::uint32_t line = 1;
    const char* start = begin_;
    // Stops before the failing byte, so a newline that is itself the failing byte still counts to
    // the line it ends.
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        start = q + 1;
      }
    }
    return {line, static_cast<std::uint32_t>(at - start + 1)};
  }

 private:
  // Valid for any byte of the current line (tokens never span lines).
  Position pos(const char* q) const {
    // Columns start at 1 and count bytes, not characters.
    return {line_, static_cast<std::uint32_t>(q - line_start_ + 1)};
  }

  void skip_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        // The only place where line_ advances. That is enough, because parse_string rejects a raw
        // newline inside a string.
        ++line_;
        line_start_ = p_;
      } else {
        return;
      }
    }
  }

  // Fills the value in slot from the text at p_. depth is the number of containers around it. The
  // slot is passed instead of a reference because parsing children pushes onto the stack and may
  // move it. begin and end are both inclusive: the first and the last byte of the value.
  void parse_value(std::size_t slot, int depth) {
    skip_ws();
    if (p_ == end_) throw Failure{kEofValue, nullptr};
    const Position begin = pos(p_);
    switch (*p_) {
      case '"': {
        const std::size_t start = out_.text_start();
        parse_string();
        out_.set_string(slot, start);
        Value& v = out_.at(slot);
        v.begin = begin;
        // p_ is already past the closing quote, so the quote is the byte before it.
        v.end = pos(p_ - 1);
        return;
      }
      case '[':
        parse_array(slot, begin, depth);
        return;
      case '{':
        parse_object(slot, begin, depth);
        return;
      case 't':
        parse_literal("true");
        Builder::set_bool(out_.at(slot), true);
        break;
      case 'f':
        parse_literal("false");
        Builder::set_bool(out_.at(slot), false);
        break;
      case 'n':
        // The slot was made as a null value, so there is nothing to set.
        parse_literal("null");
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        Value& v = out_.at(slot);
        // No push happens while a number is parsed, so the reference holds. parse_number sets the
        // end itself.
        parse_number(v);
        v.begin = begin;
        return;
      }
      default:
        throw Failure{kExpectedValue, p_};
    }
    Value& v = out_.at(slot);
    v.begin = begin;
    v.end = pos(p_ - 1);
  }

  // Fails at the first byte that differs: "trux" is reported at the x, while "tru" at the end of
  // the input counts as cut short.
  void parse_literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) throw Failure{kEofValue, nullptr};
      if (*p_ != c) throw Failure{kExpectedValue, p_};
      ++p_;
    }
  }

  // Sets the container's kind and positions and closes it over its children.
  void finish_container(std::size_t slot, Kind kind, Position begin, std::size_t mark) {
    Value& v = out_.at(slot);
    // The kind comes before close(), which reads it to halve an object's count. p_ is still on the
    // closing bracket here, which makes it the end position.
    Builder::set_kind(v, kind);
    v.begin = begin;
    v.end = pos(p_);
    ++p_;
    out_.close(slot, mark);
  }

  void parse_array(std::size_t slot, Position begin, int depth) {
    // The root has depth 0, so kMaxDepth nested containers are accepted and one more is refused.
    // This bounds the recursion, and with it the use of the call stack.
    if (depth >= kMaxDepth) throw Failure{kRecursionLimit, p_};
    // Taken before the first push, so that close() finds exactly this array's items above it.
    const std::size_t mark = out_.mark();
    ++p_;
    skip_ws();
    if (p_ == end_) throw Failure{kEofList, nullptr};
    if (*p_ == ']') return finish_container(slot, Kind::Array, begin, mark);
    for (;;) {
      // Noted before the item is parsed, so that drop() can also take back the text the item
      // wrote.
      const std::size_t text = out_.text_start();
      const std::size_t item = out_.push();
      parse_value(item, depth + 1);
      // An outline checks the items' syntax but keeps none, so its arrays come out empty.
      if (keep_ != nullptr) out_.drop(item, text);
      skip_ws();
      if (p_ == end_) throw Failure{kEofList, nullptr};
      char c = *p_;
      if (c == ',') {
        ++p_;
        skip_ws();
        // "[1,]" fails at the bracket. If the text ends after the comma, the next parse_value
        // reports it.
        if (p_ != end_ && *p_ == ']') throw Failure{kTrailingComma, p_};
        continue;
      }
      if (c == ']') return finish_container(slot, Kind::Array, begin, mark);
      throw Failure{kExpectedListComma, p_};
    }
  }

  void parse_object(std::size_t slot, Position begin, int depth) {
    if (depth >= kMaxDepth) throw Failure{kRecursionLimit, p_};
    const std::size_t mark = out_.mark();
    ++p_;
    skip_ws();
    if (p_ == end_) throw Failure{kEofObject, nullptr};
    if (*p_ == '}') return finish_container(slot, Kind::Object, begin, mark);
    for (;;) {
      // p_ is inside the input here: the end was ruled out before the loop and again after each
      // comma.
      if (*p_ != '"') throw Failure{kKeyMustBeString, p_};
      const std::size_t start = out_.text_start();
      // The key is pushed first and its value right after it, the pairing that close() counts on.
      const std::size_t key = out_.push();
      const Position key_begin = pos(p_);
      parse_string();
      out_.set_string(key, start);
      Value& k = out_.at(key);
      k.begin = key_begin;
      k.end = pos(p_ - 1);
      skip_ws();
      if (p_ == end_) throw Failure{kEofObject, nullptr};
      if (*p_ != ':') throw Failure{kExpectedColon, p_};
      ++p_;
      // The push is finished before parse_value starts, so the value's slot is key + 1. Whatever
      // its children pushed is gone again when it returns.
      parse_value(out_.push(), depth + 1);
      // An outline keeps only the root's members that are named in keep_. With "id" in the list,
      // {"id":7,"x":[1]} keeps one member. Members of inner objects are dropped, so a kept member
      // that is itself an object comes out empty. Dropping from key on removes key and value
      // together, and cutting the text at start removes both their texts.
      if (keep_ != nullptr && (depth > 0 || !kept(out_.pending_text(key)))) out_.drop(key, start);
      skip_ws();
      if (p_ == end_) throw Failure{kEofObject, nullptr};
      char c = *p_;
      if (c == ',') {
        ++p_;
        skip_ws();
        // Unlike an array, an object reports the end of the input itself here, because the loop's
        // first test reads *p_.
        if (p_ == end_) throw Failure{kEofObject, nullptr};
        if (*p_ == '}') throw Failure{kTrailingComma, p_};
        continue;
      }
      if (c == '}') return finish_container(slot, Kind::Object, begin, mark);
      throw Failure{kExpectedObjectComma, p_};
    }
  }

  // p_ at the opening quote; leaves p_ after the closing quote.
  void parse_string() {
    Builder& out = out_;
    // run marks the first byte not yet copied. Plain bytes and UTF-8 sequences just extend it, so
    // a string without escapes is copied by one append.
    const char* run = ++p_;
    const char* q = run;
    for (;;) {
      q = scan_plain(q, end_);
      if (q == end_) throw Failure{kEofString, nullptr};
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out.append(run, q);
        p_ = q + 1;
        return;
      }
      if (c == '\\') {
        // The text before the escape must be written before the decoded character, and the next
        // run starts after the escape. The JSON text a\nb is written in three steps: a, a newline,
        // b.
        out.append(run, q);
        q = decode_escape(q, out);
        run = q;
      } else if (c < 0x20) {
        // Raw control bytes are refused, tabs and newlines included; they must be written as
        // escapes.
        throw Failure{kControlCharacter, q};
      } else {
        // The checked sequence stays in the current run and is copied unchanged with it.
        q = skip_utf8_sequence(q);
      }
    }
  }

  // q at a byte >= 0x80: checks one well-formed UTF-8 sequence (no overlong
  // forms, no surrogates, nothing above U+10FFFF) and returns the byte after it.
  const char* skip_utf8_sequence(const char* q) const {
    unsigned char c0 = static_cast<unsigned char>(*q);
    int n;
    // n is the number of continuation bytes, and lo and hi bound the first of them. E0 needs at
    // least A0 and F0 at least 90, which excludes overlong forms; ED stops at 9F, below the
    // surrogates; F4 stops at 8F, which is U+10FFFF. The lead bytes C0, C1 and F5 upwards, and a
    // continuation byte without a lead, fail in the last branch.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
      n = 1;
    } else if (c0 == 0xE0) {
      n = 2;
      lo = 0xA0;
    } else if ((c0 >= 0xE1 && c0 <= 0xEC) || c0 == 0xEE || c0 == 0xEF) {
      n = 2;
    } else if (c0 == 0xED) {
      n = 2;
      hi = 0x9F;
    } else if (c0 == 0xF0) {
      n = 3;
      lo = 0x90;
    } else if (c0 >= 0xF1 && c0 <= 0xF3) {
      n = 3;
    } else if (c0 == 0xF4) {
      n = 3;
      hi = 0x8F;
    } else {
      throw Failure{kInvalidUtf8, q};
    }
    for (int i = 1; i <= n; ++i) {
      // A sequence cut off by the end of the input counts as an unfinished string, not as bad
      // UTF-8.
      if (q + i >= end_) throw Failure{kEofString, nullptr};
      unsigned char b = static_cast<unsigned char>(q[i]);
      // Bytes after the second have the full range 80 to BF. The failure points at the sequence's
      // first byte.
      if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) throw Failure{kInvalidUtf8, q};
    }
    return q + n + 1;
  }

  // Reads four hex digits of either case, checking for the end before each one. "00e9" builds up
  // 0, 0, 0xE and then 0xE9. A wrong digit is reported at its own position.
  std::uint32_t read_hex4(const char* q) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (q + i >= end_) throw Failure{kEofString, nullptr};
      int h = hex_value(q[i]);
      if (h < 0) throw Failure{kInvalidEscape, q + i};
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
  }

  // q at a backslash; appends the decoded character and returns the byte after the escape.
  const char* decode_escape(const char* q, Builder& out) const {
    // An escape needs at least one byte after the backslash; this test is what allows q[1] to be
    // read.
    if (q + 1 >= end_) throw Failure{kEofString, nullptr};
    switch (q[1]) {
      case '"':
        out.push_back('"');
        return q + 2;
      case '\\':
        out.push_back('\\');
        return q + 2;
      case '/':
        out.push_back('/');
        return q + 2;
      case 'b':
        out.push_back('\b');
        return q + 2;
      case 'f':
        out.push_back('\f');
        return q + 2;
      case 'n':
        out.push_back('\n');
        return q + 2;
      case 'r':
        out.push_back('\r');
        return q + 2;
      case 't':
        out.push_back('\t');
        return q + 2;
      case 'u':
        break;
      default:
        throw Failure{kInvalidEscape, q + 1};
    }
    std::uint32_t cp = read_hex4(q + 2);
    // q + 5 is the last of the four hex digits, where surrogate errors are reported.
    if (cp >= 0xDC00 && cp <= 0xDFFF) throw Failure{kLoneTrailing, q + 5};
    // Outside the surrogate range one escape is a whole character, six bytes long.
    if (cp < 0xD800 || cp > 0xDBFF) {
      append_utf8(out, cp);
      return q + 6;
    }
    // The end is tested first, so that q[6] and q[7] are read only inside the input. Text that
    // stops here is an unfinished string; text that goes on with something else leaves the
    // surrogate alone.
    if (q + 6 >= end_ || (q[6] == '\\' && q + 7 >= end_)) throw Failure{kEofString, nullptr};
    if (q[6] != '\\' || q[7] != 'u') throw Failure{kLoneLeading, q + 5};
    std::uint32_t low = read_hex4(q + 8);
    if (low < 0xDC00 || low > 0xDFFF) throw Failure{kLoneLeading, q + 11};
    append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
    return q + 12;
  }

  // Checks the grammar first, then converts the text found. Without fraction or exponent the
  // number stays an exact integer if it fits in 128 bits; in other cases it becomes a double.
  void parse_number(Value& v) {
    const char* start = p_;
    const char* q = p_;
    bool negative = false;
    if (*q == '-') {
      negative = true;
      ++q;
      if (q == end_) throw Failure{kEofValue, nullptr};
    }
    const char* int_begin = q;
    if (*q == '0') {
      ++q;
      // A leading zero must stand alone: "01" fails at the 1.
      if (q < end_ && is_digit(*q)) throw Failure{kInvalidNumber, q};
    } else if (is_digit(*q)) {
      while (q < end_ && is_digit(*q)) ++q;
    } else {
      throw Failure{kInvalidNumber, q};
    }
    const char* int_end = q;
    // Both stay null when there is no fraction.
    const char* frac_begin = nullptr;
    const char* frac_end = nullptr;
    bool is_float = false;
    long exponent = 0;
    if (q < end_ && *q == '.') {
      ++q;
      if (q == end_) throw Failure{kEofValue, nullptr};
      if (!is_digit(*q)) throw Failure{kInvalidNumber, q};
      frac_begin = q;
      while (q < end_ && is_digit(*q)) ++q;
      frac_end = q;
      is_float = true;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool exp_negative = false;
      if (q < end_ && (*q == '+' || *q == '-')) {
        exp_negative = *q == '-';
        ++q;
      }
      if (q == end_) throw Failure{kEofValue, nullptr};
      if (!is_digit(*q)) throw Failure{kInvalidNumber, q};
      while (q < end_ && is_digit(*q)) {
        // Digits are ignored once the exponent has reached a billion. The largest value held is
        // 9,999,999,999, which fits a 64-bit long however many digits follow.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    // The token is complete, so p_ and the end are set before the conversion; the rest works on
    // the saved pointers.
    p_ = q;
    v.end = pos(q - 1);

    if (!is_float) {
      std::size_t digits = static_cast<std::size_t>(int_end - int_begin);
      bool fits = true;
      u128 magnitude = 0;
      // Nineteen nines are below 2^64, so this common case needs no overflow test.
      if (digits <= 19) {
        std::uint64_t m = 0;
        for (const char* d = int_begin; d < int_end; ++d)
          m = m * 10 + static_cast<unsigned>(*d - '0');
        magnitude = m;
      } else if (digits <= 39) {
        for (const char* d = int_begin; d < int_end; ++d) {
          unsigned digit = static_cast<unsigned>(*d - '0');
          // Tested before multiplying, since an overflow in u128 would wrap unnoticed. The largest
          // u128 has 39 digits, so some numbers of that length fit and others do not.
          if (magnitude > (kU128Max - digit) / 10) {
            fits = false;
            break;
          }
          magnitude = magnitude * 10 + digit;
        }
      } else {
        // With no leading zeros allowed, 40 or more digits are always too large. Such a number
        // falls through and is read as a double.
        fits = false;
      }
      if (fits) {
        out_.set_integer(v, negative, magnitude);
        return;
      }
    }

    double d = 0.0;
    // from_chars ignores the locale and takes the whole token, sign included. It gives the same
    // error for too large and too small and leaves d unchanged then.
    auto r = std::from_chars(start, q, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow or underflow: tell them apart by the decimal exponent of
      // the first significant digit.
      long scale;
      if (*int_begin != '0') {
        // The scale is the number of integer digits: 123e400 gives 3, and 3 + 400 is positive, so
        // it overflowed.
        scale = static_cast<long>(std::min<std::ptrdiff_t>(int_end - int_begin, 1'000'000'000));
      } else {
        // Counts the zeros after the point: 0.001e-400 gives -2, and -2 - 400 is negative, so it
        // underflowed.
        const char* f = frac_begin;
        while (f != nullptr && f < frac_end && *f == '0') ++f;
        scale = -static_cast<long>(std::min<std::ptrdiff_t>(f - frac_begin, 1'000'000'000));
      }
      // Too large is an error, reported at the number's last byte. Too small becomes zero and
      // keeps its sign.
      if (scale + exponent > 0) throw Failure{kNumberOutOfRange, q - 1};
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != q) {
      throw Failure{kInvalidNumber, start};
    }
    if (std::isinf(d)) throw Failure{kNumberOutOfRange, q - 1};
    Builder::set_float(v, d);
  }

  // Called only when keep_ is set. It compares whole names, one after the other.
  bool kept(std::string_view key) const {
    return std::find(keep_->begin(), keep_->end(), key) != keep_->end();
  }

  const std::span<const std::string_view>* keep_;
  Builder& out_;
  const char* begin_;
  const char* p_;
  const char* end_;
  // Start of the current line. skip_ws() moves it together with line_, and pos() needs the two to
  // match.
  const char* line_start_;
  std::uint32_t line_ = 1;
};

// Writes the shortest text that reads back as the same double. A text that looks like an integer
// gets ".0", so 5 becomes 5.0; one with a point or an exponent, inf and nan are left as they are.
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eninf") == std::string::npos) s += ".0";
  return s;
}

std::string integer_text(bool negative, u128 magnitude) {
  return (negative ? "-" : "") + to_decimal(magnitude);
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  // Both callers handle an empty list themselves.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Unexpected positioned(std::string message, Position p) { return Unexpected{at(message, p)}; }

template <class T>
Result<T> get_unsigned(const Value& v, std::string_view expected) {
  // Another kind is a type error, and that includes a float such as 1.0. An integer out of range
  // is a value error.
  if (v.kind != Kind::Integer) return invalid_type(v, expected);
  // Compared as u128 before the cast narrows it: 300 read as u8 stops here instead of becoming 44.
  if (v.negative() || v.magnitude() > std::numeric_limits<T>::max())
    return invalid_value(v, expected);
  return static_cast<T>(v.magnitude());
}

// One body for both nlohmann types, which differ in how they keep members. It recurses once per
// level of nesting.
template <class J>
J convert(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return J(nullptr);
    case Kind::Bool:
      return J(v.boolean());
    case Kind::Integer: {
      const u128 m = v.magnitude();
      // Chooses the narrowest exact form: unsigned up to 2^64 - 1, signed down to -2^63, and a
      // double beyond that, where digits may be lost.
      if (!v.negative() && m <= std::numeric_limits<std::uint64_t>::max()) {
        return J(static_cast<std::uint64_t>(m));
      }
      if (v.negative() && m <= (static_cast<u128>(1) << 63)) {
        // Unsigned subtraction wraps without overflow: for 5 it gives 2^64 - 5, which is -5 as a
        // signed number. It also works for 2^63, which has no positive signed form.
        return J(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(m)));
      }
      return J(v.number());
    }
    case Kind::Float:
      return J(v.number());
    case Kind::String:
      return J(std::string(v.text()));
    case Kind::Array: {
      J out = J::array();
      auto& arr = out.template get_ref<typename J::array_t&>();
      arr.reserve(v.items().size());
      for (const Value& item : v.items()) arr.push_back(convert<J>(item));
      return out;
    }
    case Kind::Object: {
      J out = J::object();
      // Of members with the same key the later one overwrites the earlier, in line with
      // Value::find.
      for (const Member& m : v.members()) out[std::string(m.key())] = convert<J>(m.value);
      return out;
    }
  }
  return J(nullptr);
}

}  // namespace

u128 Value::magnitude() const {
  // Gives 0 for other kinds. The sign is kept apart, in negative().
  if (kind != Kind::Integer) return 0;
  if ((flags_ & kWide) != 0) return *static_cast<const u128*>(data_.ptr);
  return data_.small;
}

// An integer above 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
double Value::number() const {
  if (kind == Kind::Float) return data_.real;
  if (kind != Kind::Integer) return 0.0;
  const double d = (flags_ & kWide) != 0 ? static_cast<double>(*static_cast<const u128*>(data_.ptr))
                                         : static_cast<double>(data_.small);
  return (flags_ & kNegative) != 0 ? -d : d;
}

const Value* Value::find(std::string_view key) const {
  const auto all = members();
  // Searches from the back, so the last of several equal keys wins.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->key() == key) return &it->value;
  }
  return nullptr;
}

Document::Document(Document&& o) noexcept
    : Value(o),
      top_(std::move(o.top_)),
      nodes_(std::move(o.nodes_)),
      chars_(std::move(o.chars_)),
      wide_(std::move(o.wide_)) {
  // The source becomes a plain null and no longer points into blocks it has given away. The
  // qualified name is needed to reach the base class's assignment instead of this class's own.
  o.Value::operator=(Value());
}

Document& Document::operator=(Document&& o) noexcept {
  // Without this test, assigning a document to itself would end with its root reset to null.
  if (this != &o) {
    Value::operator=(o);
    top_ = std::move(o.top_);
    nodes_ = std::move(o.nodes_);
    chars_ = std::move(o.chars_);
    wide_ = std::move(o.wide_);
    o.Value::operator=(Value());
  }
  return *this;
}

namespace {

// Runs one parse and turns its exceptions into results. Text longer than 4,294,967,295 bytes is
// refused with the out-of-memory message, as is a failed allocation.
Result<Document> parse_with(std::string_view text, const std::span<const std::string_view>* keep) {
  Document root;
  try {
    // Offsets and lengths are 32-bit.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    Builder out;
    Parser parser(text, out, keep);
    // Failures are caught while the parser still exists, because working out the line and column
    // needs its text pointers.
    try {
      parser.parse_document();
    } catch (const Failure& f) {
      return fail(at(f.message, parser.failure_position(f)));
    }
    // Reached only after a full parse, so no half-built tree gets into the document.
    out.finish(root);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  } catch (const std::length_error&) {
    return fail(kOutOfMemory);
  }
  return root;
}

}  // namespace

Result<Document> parse(std::string_view text) { return parse_with(text, nullptr); }

Result<Document> parse_outline(std::string_view text, std::span<const std::string_view> keep) {
  // The parser tests the pointer, not the span's size, so an empty keep list still makes an
  // outline: one without members.
  return parse_with(text, &keep);
}

// without_position() builds its suffix with this function, so the two share one wording.
std::string at(std::string_view message, Position pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// Names a value for an error message. Scalars are shown with their content, containers by their
// kind alone.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + integer_text(v.negative(), v.magnitude()) + "`";
    case Kind::Float:
      return "floating point `" + float_text(v.number()) + "`";
    case Kind::String:
      return "string " + text::quoted(v.text(), text::QuoteStyle::json_message);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// Uses the same words as the overload above, so messages read alike for both trees. The default
// covers binary and discarded values.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " +
             text::quoted(v.get_ref<const std::string&>(), text::QuoteStyle::json_message);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, expected_names(fields));
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, expected_names(variants));
}

std::string to_decimal(u128 v) {
  // The largest u128 has 39 digits, so 40 bytes are enough. Digits come out lowest first and are
  // written from the back.
  char buf[40];
  char* p = buf + sizeof buf;
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

// Errors about a value point at its end, the last byte it occupies.
Unexpected invalid_type(const Value& v, std::string_view expected) {
  return positioned(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.end);
}

Unexpected invalid_value(const Value& v, std::string_view expected) {
  return positioned(fmt::format("invalid value: {}, expected {}", describe(v), expected), v.end);
}

Unexpected unknown_variant(const Value& v, std::span<const std::string_view> variants) {
  // In the form {"name": ...} the variant's name is the key, so the message quotes the key and
  // points at its end.
  if (v.is_object() && v.members().size() == 1) {
    return positioned(unknown_variant_message(v.members()[0].key(), variants),
                      v.members()[0].key_end());
  }
  return positioned(unknown_variant_message(v.text(), variants), v.end);
}

Result<bool> get_bool(const Value& v) {
  if (v.kind != Kind::Bool) return invalid_type(v, "a boolean");
  return v.boolean();
}

Result<std::uint8_t> get_u8(const Value& v) { return get_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> get_u16(const Value& v) { return get_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> get_u32(const Value& v) { return get_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> get_u64(const Value& v) { return get_unsigned<std::uint64_t>(v, "u64"); }

Result<u128> get_u128(const Value& v) {
  // Any magnitude fits the result, so only the kind and the sign need a test.
  if (v.kind != Kind::Integer) return invalid_type(v, "u128");
  if (v.negative()) return invalid_value(v, "u128");
  return v.magnitude();
}

Result<std::int64_t> get_i64(const Value& v) {
  if (v.kind != Kind::Integer) return invalid_type(v, "i64");
  constexpr u128 kMaxPositive = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further: a magnitude of 2^63 is allowed with a minus sign, but
  // not without.
  if (v.negative() ? v.magnitude() > kMaxPositive + 1 : v.magnitude() > kMaxPositive) {
    return invalid_value(v, "i64");
  }
  return static_cast<std::int64_t>(v.negative() ? 0 - static_cast<std::uint64_t>(v.magnitude())
                                                : static_cast<std::uint64_t>(v.magnitude()));
}

Result<double> get_f64(const Value& v) {
  // Integers are accepted too, and large ones are rounded as in number().
  if (v.kind != Kind::Integer && v.kind != Kind::Float) return invalid_type(v, "f64");
  return v.number();
}

Result<std::string> get_string(const Value& v) {
  if (v.kind != Kind::String) return invalid_type(v, "a string");
  return v.text();
}

// Accepts "name" or {"name": null} and returns the name's index in variants. An unknown name is
// reported before a payload that is not null.
Result<std::size_t> get_variant(const Value& v, std::string_view name,
                                std::span<const std::string_view> variants) {
  std::string_view key;
  if (v.is_string()) {
    key = v.text();
  } else if (v.is_object()) {
    if (v.members().size() != 1) return invalid_value(v, "map with a single key");
    key = v.members()[0].key();
  } else {
    return invalid_type(v, fmt::format("enum {}", name));
  }
  auto it = std::find(variants.begin(), variants.end(), key);
  if (it == variants.end()) return unknown_variant(v, variants);
  if (v.is_object() && !v.members()[0].value.is_null()) {
    return invalid_type(v.members()[0].value, "unit variant");
  }
  return static_cast<std::size_t>(it - variants.begin());
}

// The span refers to the tree's own values and must not be used after the document is gone.
Result<std::span<const Value>> get_array(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  return v.items();
}

nlohmann::json to_nlohmann(const Value& v) { return convert<nlohmann::json>(v); }
nlohmann::ordered_json to_ordered_json(const Value& v) {
  return convert<nlohmann::ordered_json>(v);
}

namespace {

// Mirrors the parser's use of Builder for a tree that already exists: fill the slot, push children
// above it, set the kind, close. Positions are not set.
void build(Builder& out, std::size_t slot, const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    // The slot is already null, and a discarded value becomes null as well.
    case T::null:
    case T::discarded:
      break;
    case T::boolean:
      Builder::set_bool(out.at(slot), j.get<bool>());
      break;
    case T::number_unsigned:
      out.set_integer(out.at(slot), false, j.get<std::uint64_t>());
      break;
    case T::number_integer: {
      const auto i = j.get<std::int64_t>();
      // -(i + 1) + 1 keeps INT64_MIN in range.
      out.set_integer(out.at(slot), i < 0,
                      i < 0 ? static_cast<u128>(-(i + 1)) + 1 : static_cast<u128>(i));
      break;
    }
    case T::number_float:
      Builder::set_float(out.at(slot), j.get<double>());
      break;
    case T::string: {
      const std::size_t start = out.text_start();
      const auto& text = j.get_ref<const std::string&>();
      out.append(text.data(), text.size());
      out.set_string(slot, start);
      break;
    }
    // Bytes become an array of integers from 0 to 255.
    case T::binary: {
      const std::size_t mark = out.mark();
      for (const std::uint8_t b : j.get_binary()) out.set_integer(out.at(out.push()), false, b);
      Builder::set_kind(out.at(slot), Kind::Array);
      out.close(slot, mark);
      break;
    }
    case T::array: {
      const std::size_t mark = out.mark();
      for (const auto& item : j) build(out, out.push(), item);
      // As in the parser, close() reads the kind, so it is set first.
      Builder::set_kind(out.at(slot), Kind::Array);
      out.close(slot, mark);
      break;
    }
    case T::object: {
      const std::size_t mark = out.mark();
      for (const auto& [key, value] : j.items()) {
        // Key before value, the order that close() and the readers of an object expect.
        const std::size_t k = out.push();
        const std::size_t start = out.text_start();
        out.append(key.data(), key.size());
        out.set_string(k, start);
        build(out, out.push(), value);
      }
      Builder::set_kind(out.at(slot), Kind::Object);
      out.close(slot, mark);
      break;
    }
  }
}

}  // namespace

// Allocation failures leave here as std::bad_alloc; there is no Result to carry them.
Document from_nlohmann(const nlohmann::json& j) {
  Document doc;
  Builder out;
  build(out, Builder::kRoot, j);
  out.finish(doc);
  return doc;
}

std::string without_position(std::string message) {
  // The suffix is the position text of a default Position, with its leading space. A message with
  // any other position is returned unchanged.
  const std::string suffix = at("", Position{});
  if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
  return message;
}

// Matches a value with a list of field names. An object is matched by name, an array by order: its
// first item belongs to the first field. The view keeps pointers into v, so v must outlive it.
Result<StructView> StructView::open(const Value& v, std::string_view name,
                                    std::span<const std::string_view> fields,
                                    UnknownFields unknown) {
  StructView view;
  view.value_ = &v;
  view.name_ = name;
  view.fields_ = fields;
  if (v.is_array()) {
    // Too many items fail at once. Too few are accepted here and show up when require() asks for a
    // field beyond the end.
    if (v.items().size() > fields.size()) return view.invalid_length();
    return view;
  }
  if (!v.is_object()) return invalid_type(v, fmt::format("struct {}", name));
  // One entry for each field, in the same order; null means not seen yet.
  view.found_.assign(fields.size(), nullptr);
  for (const Member& m : v.members()) {
    auto it = std::find(fields.begin(), fields.end(), m.key());
    if (it == fields.end()) {
      if (unknown == UnknownFields::Deny) {
        return positioned(unknown_field_message(m.key(), fields), m.key_end());
      }
      continue;
    }
    const Value*& slot = view.found_[static_cast<std::size_t>(it - fields.begin())];
    // A repeated known field is an error here, while Value::find takes the last one.
    if (slot != nullptr) {
      return positioned(fmt::format("duplicate field `{}`", m.key()), m.key_end());
    }
    slot = &m.value;
  }
  return view;
}

// Null means absent, and also that key is not among the fields. With fields a and b and the array
// [7], a gives the 7 and b gives null.
const Value* StructView::field(std::string_view key) const {
  auto it = std::find(fields_.begin(), fields_.end(), key);
  if (it == fields_.end()) return nullptr;
  std::size_t i = static_cast<std::size_t>(it - fields_.begin());
  if (value_->is_array()) return i < value_->items().size() ? &value_->items()[i] : nullptr;
  return found_[i];
}

Unexpected StructView::missing(std::string_view key) const {
  // Points at the end of the value, the place where the field could still have come.
  return positioned(fmt::format("missing field `{}`", key), value_->end);
}

Unexpected StructView::invalid_length() const {
  return positioned(fmt::format("invalid length {}, expected struct {} with {} elements",
                                value_->items().size(), name_, fields_.size()),
                    value_->end);
}

Result<const Value*> StructView::require(std::string_view key) const {
  const Value* v = field(key);
  if (v != nullptr) return v;
  // An array has no names to miss, so a short one is reported by its length.
  if (value_->is_array()) return invalid_length();
  return missing(key);
}

}  // namespace velk::json
