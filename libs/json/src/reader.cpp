/*
 * Turns bytes pulled from a ByteSource into events for the frame stack declared in reader.h, using
 * nlohmann's SAX parser. Puller fills an 8192-byte buffer one read at a time and tracks line and
 * column. PullIterator wraps it as an input iterator, so every byte the parser takes moves the
 * position. Handler turns each SAX callback into a ValueEvent for the top frame and stops the
 * parse as soon as the Context records a failure. parse() rejects a leading byte-order mark, runs
 * the parser, chooses which error to report, and then requires that only white space follows the
 * value.
 */
#include "quillset/json/reader.h"

#include <array>
#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace quillset::json {

std::string Error::display() const {
  if (!m_position) return m_message;
  return m_message + " at line " + std::to_string(m_position->line) + " column " +
         std::to_string(m_position->column);
}

namespace detail {
namespace {

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Serves the parser one byte at a time out of pieces pulled from the source,
// and keeps the position of the last byte handed out for error texts.
class Puller {
 public:
  explicit Puller(ByteSource& source) : m_source(source) {}

  // Refills only once every byte of the current piece has been handed out. m_end_seen is set
  // before asking the source and cleared only when a new piece arrives, so it stays true after the
  // last byte. A read error is kept and ends the input the way an empty read does, and once
  // finished the source is never asked again.
  bool at_end() {
    if (m_next < m_length) return false;
    m_end_seen = true;
    if (m_finished) return true;
    auto got = m_source.read_some(std::span<char>(m_buffer));
    if (!got) {
      m_read_error = std::move(got).error();
      m_finished = true;
      return true;
    }
    if (*got == 0) {
      m_finished = true;
      return true;
    }
    m_length = *got;
    m_next = 0;
    m_end_seen = false;
    return false;
  }

  // Valid only after at_end() has returned false.
  char peek() const { return m_buffer[m_next]; }

  void advance() {
    m_last = m_buffer[m_next];
    if (m_buffer[m_next++] == '\n') {
      ++m_position.line;
      m_position.column = 0;
    } else {
      ++m_position.column;
    }
  }

  const Position& position() const { return m_position; }
  char last() const { return m_last; }
  // Whether the last look for more bytes found none (so nothing was taken
  // after the byte before it).
  bool end_seen() const { return m_end_seen; }
  // True only when the source has ended and the current piece is used up.
  bool finished() const { return m_finished && m_next >= m_length; }
  const std::optional<std::string>& read_error() const { return m_read_error; }

 private:
  ByteSource& m_source;
  std::array<char, 8192> m_buffer{};
  std::size_t m_next = 0;
  std::size_t m_length = 0;
  bool m_finished = false;
  bool m_end_seen = false;
  char m_last = 0;
  std::optional<std::string> m_read_error;
  Position m_position{1, 0};
};

// The parser reads through this iterator, so every byte it takes is counted.
class PullIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PullIterator() = default;
  explicit PullIterator(Puller* puller) : m_puller(puller) {}

  char operator*() const { return m_puller->peek(); }
  PullIterator& operator++() {
    m_puller->advance();
    return *this;
  }
  PullIterator operator++(int) {
    PullIterator before = *this;
    ++*this;
    return before;
  }
  // Two iterators compare equal when both are ended or both are not. The default-constructed end
  // iterator is always ended, so every comparison against it calls at_end(), and that is where
  // refills happen.
  friend bool operator==(const PullIterator& a, const PullIterator& b) { return a.ended() == b.ended(); }
  friend bool operator!=(const PullIterator& a, const PullIterator& b) { return !(a == b); }

 private:
  bool ended() const { return m_puller == nullptr || m_puller->at_end(); }
  Puller* m_puller = nullptr;
};

class Handler {
 public:
  Handler(Context& context, Puller& puller) : m_context(context), m_puller(puller) {}

  // A default ValueEvent already has Kind::Null.
  bool null() { return value(ValueEvent{}); }
  bool boolean(bool b) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::Boolean;
    event.boolean = b;
    return value(event);
  }
  bool number_integer(std::int64_t i) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::Integer;
    event.integer = i;
    // Set only when no container is open, that is, when the number is the whole document; parse()
    // then checks the byte that ended it.
    m_root_was_number = m_containers.empty();
    return value(event);
  }
  bool number_unsigned(std::uint64_t u) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::Unsigned;
    event.unsigned_integer = u;
    m_root_was_number = m_containers.empty();
    return value(event);
  }
  // The parser's text of the number is not kept; float_text rebuilds a text for error messages.
  bool number_float(double f, const std::string&) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::Float;
    event.floating = f;
    m_root_was_number = m_containers.empty();
    return value(event);
  }
  // The event points at the parser's own string, so a string member can take it by move instead of
  // copying it.
  bool string(std::string& s) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::String;
    event.string = &s;
    return value(event);
  }
  bool binary(std::vector<std::uint8_t>&) { return true; }  // never produced by the text parser

  bool start_object(std::size_t) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::StartObject;
    // The container is recorded only after the frame has accepted the opening, so m_containers
    // matches the brackets that are really open when the EOF messages are built.
    if (!value(event)) return false;
    m_containers.push_back('o');
    return true;
  }
  bool key(std::string& k) {
    m_context.top()->on_key(m_context, k);
    return !m_context.failed();
  }
  bool end_object() { return end(); }
  bool start_array(std::size_t) {
    ValueEvent event;
    event.kind = ValueEvent::Kind::StartArray;
    if (!value(event)) return false;
    m_containers.push_back('a');
    return true;
  }
  bool end_array() { return end(); }

  // Returning false stops sax_parse; the message is kept for parse() to report together with the
  // puller's position.
  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) {
    m_syntax_error = syntax_message(last_token, ex.what());
    return false;
  }

  const std::optional<std::string>& syntax_error() const { return m_syntax_error; }
  bool root_was_number() const { return m_root_was_number; }

 private:
  // Returning false makes the parser stop at once, so the reported error is the first one a frame
  // recorded, at the position where it was found.
  bool value(ValueEvent event) {
    m_context.top()->on_value(m_context, event);
    return !m_context.failed();
  }
  bool end() {
    m_containers.pop_back();
    m_context.top()->on_end(m_context);
    return !m_context.failed();
  }

  std::string syntax_message(const std::string& last_token, std::string_view what) const {
    // When the source is used up, the parser's text is replaced by an EOF message naming the
    // innermost open container; for `{"a": [1`, m_containers holds "oa", which gives "EOF while
    // parsing a list".
    if (m_puller.finished()) {
      if (what.find("missing closing quote") != std::string_view::npos) return "EOF while parsing a string";
      if (m_containers.empty()) return "EOF while parsing a value";
      return m_containers.back() == 'o' ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    // The parser's text quotes the bytes it stopped on; they may be part of a
    // secret, so they are cut out and the position says where to look.
    std::string message(what);
    // Drops whatever precedes "syntax error" in the exception's text.
    if (auto start = message.find("syntax error"); start != std::string::npos) message.erase(0, start);
    const std::string quoted = "; last read: '" + last_token + "'";
    if (auto at = message.find(quoted); at != std::string::npos) message.erase(at, quoted.size());
    return message;
  }

  Context& m_context;
  Puller& m_puller;
  std::vector<char> m_containers;
  std::optional<std::string> m_syntax_error;
  bool m_root_was_number = false;
};

// Uses the shortest round-trip text from to_chars and falls back to to_string. A result without
// '.', an exponent or an 'n' (as in nan or inf) gets ".0" appended, so 5.0 reads "5.0" and not
// "5".
std::string float_text(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::to_string(value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_unexpected(const ValueEvent& event) {
  using Kind = ValueEvent::Kind;
  switch (event.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return std::string("boolean `") + (event.boolean ? "true" : "false") + "`";
    case Kind::Integer:
      return "integer `" + std::to_string(event.integer) + "`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(event.unsigned_integer) + "`";
    case Kind::Float:
      return "floating point `" + float_text(event.floating) + "`";
    case Kind::String:
      // Never the string itself: a reply's strings may be tokens, and these
      // texts end up in log events. The position says where to look.
      return "string";
    case Kind::StartObject:
      return "map";
    case Kind::StartArray:
      return "sequence";
  }
  return "value";
}

std::string invalid_type(const ValueEvent& event, std::string_view expected) {
  return "invalid type: " + describe_unexpected(event) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view record, std::size_t members) {
  // For example, a third element for a two-member record SessionUser gives "invalid length 3,
  // expected struct SessionUser with 2 elements".
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record) + " with " +
         std::to_string(members) + (members == 1 ? " element" : " elements");
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// Hands out at most buffer.size() bytes per call and returns 0 once the text is used up, which the
// Puller treats as the end.
Result<std::size_t, std::string> TextSource::read_some(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), m_text.size());
  std::copy_n(m_text.data(), n, buffer.data());
  m_text.remove_prefix(n);
  return n;
}

Result<void, Error> parse(ByteSource& source, Context& context) {
  Puller puller(source);

  // A byte-order mark is not JSON; the parser would skip it silently.
  if (!puller.at_end() && static_cast<unsigned char>(puller.peek()) == 0xEF) {
    puller.advance();
    return Unexpected(Error("expected value", puller.position()));
  }

  Handler handler(context, puller);
  // With strict off, sax_parse returns after the first value without requiring the end of input,
  // so the trailing bytes are checked below and reported with this module's own message.
  const bool complete = nlohmann::json::sax_parse(PullIterator(&puller), PullIterator(), &handler,
                                                  nlohmann::json::input_format_t::json, /*strict=*/false);
  // A failure of the source comes before any parse error it may have caused, and it carries no
  // position.
  if (puller.read_error()) return Unexpected(Error(*puller.read_error(), std::nullopt));
  if (!complete) {
    // A frame's failure (wrong type, missing or duplicate field, wrong length) comes before the
    // parser's text; when neither exists, the message is a bare "syntax error".
    if (context.error()) return Unexpected(Error(*context.error(), puller.position()));
    return Unexpected(Error(handler.syntax_error().value_or("syntax error"), puller.position()));
  }

  // A number at the top ends only at the byte after it, which the parser has
  // already taken unless the input ended there: that byte is the first one
  // after the value.
  if (handler.root_was_number() && !puller.end_seen() && !is_json_whitespace(puller.last())) {
    // For example, "12x": the parser took 'x' to end the number, so the error is reported at
    // column 3.
    return Unexpected(Error("trailing characters", puller.position()));
  }
  // Each remaining byte is taken before it is checked, so "trailing characters" points at the
  // offending byte itself; `{} x` reports column 4.
  while (!puller.at_end()) {
    const char c = puller.peek();
    puller.advance();
    if (!is_json_whitespace(c)) return Unexpected(Error("trailing characters", puller.position()));
  }
  // at_end() in the loop above may have met a read error, which must not pass for a clean end.
  if (puller.read_error()) return Unexpected(Error(*puller.read_error(), std::nullopt));
  return {};
}

}  // namespace detail
}  // namespace quillset::json
