#pragma once
// Strict typed JSON reading: a body is read straight into a C++ record as its
// bytes arrive, with the error texts people know from serde-style readers
// ("missing field `email` at line 1 column 20"). Unknown keys are skipped
// whatever they hold, a listed key given twice is an error, optional members
// may be missing or null, and a record may also arrive as an array of its
// members in declaration order.
//
// Declaring a record (once, next to the type, in the type's namespace so that
// argument-dependent lookup finds it):
//
//   struct SessionUser { std::string id; std::string name; std::string email; };
//   struct SessionResponse { std::optional<SessionUser> user; };
//
//   constexpr auto json_record(quillset::json::Tag<SessionUser>) {
//     using quillset::json::member;
//     return quillset::json::record("SessionUser", member("id", &SessionUser::id),
//                                   member("name", &SessionUser::name),
//                                   member("email", &SessionUser::email));
//   }
//   constexpr auto json_record(quillset::json::Tag<SessionResponse>) {
//     return quillset::json::record("SessionResponse",
//                                   quillset::json::member("user", &SessionResponse::user));
//   }
//
// The order of the members is the order of the positional (array) form. A
// member's C++ type says what it accepts:
//   std::string       a JSON string (required)
//   std::optional<T>  T, or null, or absent
//   a declared record an object, or an array of its members
// The record type must be default-constructible.
//
// Reading:
//   auto user = quillset::json::read<SessionUser>(text);                   // whole text in memory
//   auto body = quillset::json::read<std::optional<SessionResponse>>(src); // null at the top -> nullopt
// where `src` is a quillset::json::ByteSource, or any object with
// `read_some(std::span<char>) -> Result<std::size_t, E>` (0 at the end; E has
// `display()`), read through `read_stream<T>(src)`. After the value only JSON
// white space may follow. A read error of the source becomes the error's text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillset/base/result.h"

namespace quillset::json {

// Where a reading error was found: 1-based line, and the column of the last
// byte consumed on that line (0 before the first byte of the line).
struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  Error(std::string message, std::optional<Position> position)
      : m_message(std::move(message)), m_position(position) {}

  // The description without the position, e.g. "missing field `email`".
  const std::string& message() const { return m_message; }
  // Absent for failures of the byte source itself.
  const std::optional<Position>& position() const { return m_position; }
  // "missing field `email` at line 1 column 20", or the bare message.
  std::string display() const;

 private:
  std::string m_message;
  std::optional<Position> m_position;
};

// Pull interface for a body that arrives piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to buffer.size() bytes; 0 means the end of the document. An
  // error text ends the reading with that text.
  virtual Result<std::size_t, std::string> read_some(std::span<char> buffer) = 0;
};

// ---- record declarations ----

template <class T>
struct Tag {};

template <class R, class M>
struct Member {
  using type = M;
  std::string_view name;
  M R::*pointer;
};

template <class R, class M>
constexpr Member<R, M> member(std::string_view name, M R::*pointer) {
  return Member<R, M>{name, pointer};
}

template <class R, class... Ms>
struct Record {
  std::string_view name;
  std::tuple<Member<R, Ms>...> members;
};

template <class R, class... Ms>
constexpr Record<R, Ms...> record(std::string_view name, Member<R, Ms>... members) {
  return Record<R, Ms...>{name, std::tuple<Member<R, Ms>...>(members...)};
}

namespace detail {

template <class T>
concept Declared = requires { json_record(Tag<T>{}); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One value-starting event: a scalar, or the opening of an object or array.
struct ValueEvent {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, StartObject, StartArray };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0.0;
  std::string* string = nullptr;
};

class Frame;

// What a frame may do to the reading in progress.
class Context {
 public:
  void push(std::unique_ptr<Frame> frame) { m_frames.push_back(std::move(frame)); }
  void pop() { m_frames.pop_back(); }
  void fail(std::string message) {
    if (!m_error) m_error = std::move(message);
  }
  bool failed() const { return m_error.has_value(); }
  Frame* top() const { return m_frames.empty() ? nullptr : m_frames.back().get(); }
  std::optional<std::string>& error() { return m_error; }

 private:
  std::vector<std::unique_ptr<Frame>> m_frames;
  std::optional<std::string> m_error;
};

// An open object or array, or the document itself.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual void on_value(Context& context, ValueEvent& event) = 0;
  virtual void on_key(Context& context, std::string& key) = 0;
  // The closing bracket of this frame's object or array.
  virtual void on_end(Context& context) = 0;
};

// "integer `5`", "string" (never its text), "map", ... for invalid-type errors.
std::string describe_unexpected(const ValueEvent& event);
std::string invalid_type(const ValueEvent& event, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view record, std::size_t members);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// Skips one unknown value of any depth.
class SkipFrame final : public Frame {
 public:
  void on_value(Context&, ValueEvent& event) override {
    if (event.kind == ValueEvent::Kind::StartObject || event.kind == ValueEvent::Kind::StartArray) ++m_depth;
  }
  void on_key(Context&, std::string&) override {}
  void on_end(Context& context) override {
    if (--m_depth == 0) context.pop();
  }

 private:
  std::size_t m_depth = 1;
};

inline void skip_value(Context& context, ValueEvent& event) {
  if (event.kind == ValueEvent::Kind::StartObject || event.kind == ValueEvent::Kind::StartArray) {
    context.push(std::make_unique<SkipFrame>());
  }
}

template <class T>
void begin_value(Context& context, T* destination, ValueEvent& event);

template <class R>
struct RecordInfo {
  static constexpr auto declaration = json_record(Tag<R>{});
  static constexpr std::size_t size = std::tuple_size_v<decltype(declaration.members)>;

  using BeginFn = void (*)(Context&, R&, ValueEvent&);

  template <std::size_t I>
  static void begin_member(Context& context, R& target, ValueEvent& event) {
    begin_value(context, &(target.*(std::get<I>(declaration.members).pointer)), event);
  }

  template <std::size_t... I>
  static constexpr std::array<std::string_view, size> names_of(std::index_sequence<I...>) {
    return {std::get<I>(declaration.members).name...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, size> required_of(std::index_sequence<I...>) {
    return {!IsOptional<typename std::tuple_element_t<I, decltype(declaration.members)>::type>::value...};
  }
  template <std::size_t... I>
  static constexpr std::array<BeginFn, size> begins_of(std::index_sequence<I...>) {
    return {&begin_member<I>...};
  }

  static constexpr std::array<std::string_view, size> names = names_of(std::make_index_sequence<size>{});
  static constexpr std::array<bool, size> required = required_of(std::make_index_sequence<size>{});
  static constexpr std::array<BeginFn, size> begins = begins_of(std::make_index_sequence<size>{});

  static std::string struct_name() { return "struct " + std::string(declaration.name); }
};

template <class R>
class ObjectFrame final : public Frame {
 public:
  explicit ObjectFrame(R* target) : m_target(target) {}

  void on_key(Context& context, std::string& key) override {
    using Info = RecordInfo<R>;
    m_pending = Info::size;
    for (std::size_t i = 0; i < Info::size; ++i) {
      if (Info::names[i] != key) continue;
      if (m_seen[i]) {
        context.fail(duplicate_field(Info::names[i]));
        return;
      }
      m_seen[i] = true;
      m_pending = i;
      return;
    }
  }

  void on_value(Context& context, ValueEvent& event) override {
    using Info = RecordInfo<R>;
    if (m_pending == Info::size) {
      skip_value(context, event);
      return;
    }
    Info::begins[m_pending](context, *m_target, event);
  }

  void on_end(Context& context) override {
    using Info = RecordInfo<R>;
    for (std::size_t i = 0; i < Info::size; ++i) {
      if (Info::required[i] && !m_seen[i]) {
        context.fail(missing_field(Info::names[i]));
        return;
      }
    }
    context.pop();
  }

 private:
  R* m_target;
  std::array<bool, RecordInfo<R>::size> m_seen{};
  std::size_t m_pending = RecordInfo<R>::size;
};

template <class R>
class ArrayFrame final : public Frame {
 public:
  explicit ArrayFrame(R* target) : m_target(target) {}

  void on_key(Context&, std::string&) override {}

  void on_value(Context& context, ValueEvent& event) override {
    using Info = RecordInfo<R>;
    if (m_index == Info::size) {
      context.fail(invalid_length(m_index + 1, Info::declaration.name, Info::size));
      return;
    }
    Info::begins[m_index++](context, *m_target, event);
  }

  void on_end(Context& context) override {
    using Info = RecordInfo<R>;
    if (m_index < Info::size) {
      context.fail(invalid_length(m_index, Info::declaration.name, Info::size));
      return;
    }
    context.pop();
  }

 private:
  R* m_target;
  std::size_t m_index = 0;
};

template <class T>
void begin_value(Context& context, T* destination, ValueEvent& event) {
  using Kind = ValueEvent::Kind;
  if constexpr (std::is_same_v<T, std::string>) {
    if (event.kind != Kind::String) {
      context.fail(invalid_type(event, "a string"));
      return;
    }
    *destination = std::move(*event.string);
  } else if constexpr (IsOptional<T>::value) {
    if (event.kind == Kind::Null) {
      destination->reset();
      return;
    }
    destination->emplace();
    begin_value(context, &**destination, event);
  } else {
    static_assert(Declared<T>, "declare the record with json_record(quillset::json::Tag<T>)");
    switch (event.kind) {
      case Kind::StartObject:
        context.push(std::make_unique<ObjectFrame<T>>(destination));
        return;
      case Kind::StartArray:
        context.push(std::make_unique<ArrayFrame<T>>(destination));
        return;
      case Kind::Null:
      case Kind::Boolean:
      case Kind::Integer:
      case Kind::Unsigned:
      case Kind::Float:
      case Kind::String:
        context.fail(invalid_type(event, RecordInfo<T>::struct_name()));
        return;
    }
  }
}

// The document: exactly one value of type T.
template <class T>
class RootFrame final : public Frame {
 public:
  explicit RootFrame(T* target) : m_target(target) {}
  void on_value(Context& context, ValueEvent& event) override { begin_value(context, m_target, event); }
  void on_key(Context&, std::string&) override {}
  void on_end(Context&) override {}

 private:
  T* m_target;
};

// Runs the parser over the source, feeding the frames of `context`, whose
// bottom frame is the document.
Result<void, Error> parse(ByteSource& source, Context& context);

class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : m_text(text) {}
  Result<std::size_t, std::string> read_some(std::span<char> buffer) override;

 private:
  std::string_view m_text;
};

template <class Stream>
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(Stream& stream) : m_stream(stream) {}
  Result<std::size_t, std::string> read_some(std::span<char> buffer) override {
    auto got = m_stream.read_some(buffer);
    if (!got) return Unexpected(got.error().display());
    return *got;
  }

 private:
  Stream& m_stream;
};

}  // namespace detail

template <class T>
[[nodiscard]] Result<T, Error> read(ByteSource& source) {
  T value{};
  detail::Context context;
  context.push(std::make_unique<detail::RootFrame<T>>(&value));
  auto parsed = detail::parse(source, context);
  if (!parsed) return Unexpected(std::move(parsed).error());
  return value;
}

template <class T>
[[nodiscard]] Result<T, Error> read(std::string_view text) {
  detail::TextSource source(text);
  return read<T>(source);
}

// For any object with read_some(std::span<char>) -> Result<std::size_t, E>.
template <class T, class Stream>
[[nodiscard]] Result<T, Error> read_stream(Stream& stream) {
  detail::StreamSource<Stream> source(stream);
  return read<T>(static_cast<ByteSource&>(source));
}

}  // namespace quillset::json
