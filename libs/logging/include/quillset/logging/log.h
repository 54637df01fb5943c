#pragma once
// The call-site side of structured logging. An event has a level, a target
// (the emitting module's path, e.g. "quillset_desktop::account::store"), a
// message and named fields in call order:
//
//   QLOG_INFO(kLogTarget, "Session token stored",
//             field("operation", "auth_session_store"),   // string value
//             field("flow_id", flow_id),                   // integer value
//             display_field("error", error));              // display text
//
// The fields are built only when the installed subscriber enables the event,
// so a disabled event costs a level and target test.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace quillset::logging {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4 };

// "ERROR", "WARN", "INFO", "DEBUG".
std::string_view level_name(Level level);

enum class ValueKind : std::uint8_t {
  String,   // text given as a string value
  Display,  // text of a value given for display (an error, a path, a URL)
  Debug,    // debug text of a value (an enumerator by its name)
  Integer,
  Unsigned,
  Float,
  Bool,
};

// A field's text is the caller's own where it can be, so that building an
// event allocates nothing: a string value refers to the text it was given
// (a std::string given as a temporary is taken over instead), a number is
// written into the field itself. Build fields in the statement that emits
// them, as the QLOG_* macros do, or from texts that outlive them.
class Field {
 public:
  // Refers to `text`.
  Field(std::string_view name, ValueKind kind, std::string_view text) noexcept
      : name(name), kind(kind), text(text) {}
  Field(std::string_view name, ValueKind kind, const char* text) noexcept
      : Field(name, kind, std::string_view(text)) {}
  // Takes `text` over.
  Field(std::string_view name, ValueKind kind, std::string&& text) noexcept
      : name(name), kind(kind), m_owned(std::move(text)), m_storage(Storage::Owned) {
    this->text = m_owned;
  }
  // Copies a short `text` (a number's digits) into the field.
  static Field copied(std::string_view name, ValueKind kind, std::string_view text) noexcept {
    Field field(name, kind, std::string_view());
    const std::size_t size = text.size() < kInlineBytes ? text.size() : kInlineBytes;
    text.copy(field.m_inline, size);
    field.m_storage = Storage::Inline;
    field.text = std::string_view(field.m_inline, size);
    return field;
  }

  Field(const Field& other)
      : name(other.name), kind(other.kind), m_owned(other.m_owned), m_storage(other.m_storage) {
    adopt_text(other);
  }
  Field(Field&& other) noexcept
      : name(other.name), kind(other.kind), m_owned(std::move(other.m_owned)), m_storage(other.m_storage) {
    adopt_text(other);
  }
  Field& operator=(const Field& other) {
    if (this != &other) {
      name = other.name;
      kind = other.kind;
      m_owned = other.m_owned;
      m_storage = other.m_storage;
      adopt_text(other);
    }
    return *this;
  }
  Field& operator=(Field&& other) noexcept {
    if (this != &other) {
      name = other.name;
      kind = other.kind;
      m_owned = std::move(other.m_owned);
      m_storage = other.m_storage;
      adopt_text(other);
    }
    return *this;
  }
  ~Field() = default;

  std::string_view name;
  ValueKind kind;
  std::string_view text;

 private:
  static constexpr std::size_t kInlineBytes = 24;  // the longest 64-bit integer has 20 digits and a sign
  enum class Storage : std::uint8_t { Referred, Owned, Inline };

  // `text` for this field's own copy of `other`'s storage (m_owned and
  // m_storage already taken over).
  void adopt_text(const Field& other) noexcept {
    switch (m_storage) {
      case Storage::Referred:
        text = other.text;
        return;
      case Storage::Owned:
        text = m_owned;
        return;
      case Storage::Inline:
        other.text.copy(m_inline, other.text.size());
        text = std::string_view(m_inline, other.text.size());
        return;
    }
  }

  std::string m_owned;
  char m_inline[kInlineBytes];
  Storage m_storage = Storage::Referred;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const Field* fields;
  std::size_t field_count;

  const Field* begin() const { return fields; }
  const Field* end() const { return fields + field_count; }
};

// Receives every event it enables. Called from any thread, concurrently.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  virtual void on_event(const Event& event) noexcept = 0;
};

// Installs the process-wide subscriber. Only the first call installs; later
// calls return false and leave the installed one in place. The subscriber is
// never destroyed: events may be emitted until the very end of the process.
bool set_global_subscriber(std::unique_ptr<Subscriber> subscriber);
bool has_global_subscriber();

namespace detail {
// Test support (see testing.h): a subscriber that takes precedence over the
// process-wide one while set. Swaps `expected` for `capture`.
bool set_capture_subscriber(Subscriber* capture, Subscriber* expected) noexcept;
bool enabled(Level level, std::string_view target) noexcept;
void dispatch(Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields) noexcept;
}  // namespace detail

// Field constructors, found by the QLOG_* macros without qualification.
namespace fields {

template <class T>
concept HasDisplay = requires(const T& v) {
  { v.display() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasDebug = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string_view>;
};

inline Field field(std::string_view name, std::string_view value) { return {name, ValueKind::String, value}; }
inline Field field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
inline Field field(std::string_view name, const std::string& value) {
  return field(name, std::string_view(value));
}
inline Field field(std::string_view name, std::string&& value) {
  return {name, ValueKind::String, std::move(value)};
}
inline Field field(std::string_view name, bool value) {
  return {name, ValueKind::Bool, value ? "true" : "false"};
}
// The integer types fmt::format_int prints as fmt::format("{}") does, without
// going through a format string (character types print differently).
template <class T>
concept FormatIntType = std::same_as<T, short> || std::same_as<T, int> || std::same_as<T, long> ||
                        std::same_as<T, long long> || std::same_as<T, unsigned short> ||
                        std::same_as<T, unsigned> || std::same_as<T, unsigned long> ||
                        std::same_as<T, unsigned long long>;

template <class T>
Field integer_field(std::string_view name, ValueKind kind, T value) {
  if constexpr (FormatIntType<T>) {
    const fmt::format_int digits(value);
    return Field::copied(name, kind, std::string_view(digits.data(), digits.size()));
  } else {
    return {name, kind, fmt::format("{}", value)};
  }
}

template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
Field field(std::string_view name, T value) {
  return integer_field(name, ValueKind::Integer, value);
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
Field field(std::string_view name, T value) {
  return integer_field(name, ValueKind::Unsigned, value);
}
template <std::floating_point T>
Field field(std::string_view name, T value) {
  return {name, ValueKind::Float, fmt::format("{}", value)};
}

// Texts whose fmt formatting is the text itself.
template <class T>
concept StringLike = std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
                     std::same_as<std::decay_t<T>, const char*> || std::same_as<std::decay_t<T>, char*>;

// A value written by its display text: `value.display()` when it has one,
// else its fmt formatting.
template <class T>
Field display_field(std::string_view name, const T& value) {
  if constexpr (HasDisplay<T>) {
    return {name, ValueKind::Display, std::string(value.display())};
  } else if constexpr (StringLike<T>) {
    return {name, ValueKind::Display, std::string_view(value)};
  } else {
    return {name, ValueKind::Display, fmt::format("{}", value)};
  }
}
inline Field display_field(std::string_view name, std::string&& value) {
  return {name, ValueKind::Display, std::move(value)};
}

// A value written by its debug text: `value.debug()` when it has one, else
// its fmt formatting.
template <class T>
Field debug_field(std::string_view name, const T& value) {
  if constexpr (HasDebug<T>) {
    return {name, ValueKind::Debug, std::string(value.debug())};
  } else if constexpr (StringLike<T>) {
    return {name, ValueKind::Debug, std::string_view(value)};
  } else {
    return {name, ValueKind::Debug, fmt::format("{}", value)};
  }
}
inline Field debug_field(std::string_view name, std::string&& value) {
  return {name, ValueKind::Debug, std::move(value)};
}

}  // namespace fields
}  // namespace quillset::logging

#define QLOG_EVENT(level, target, message, ...)                                                   \
  do {                                                                                            \
    if (::quillset::logging::detail::enabled((level), (target))) {                                \
      using namespace ::quillset::logging::fields;                                                \
      ::quillset::logging::detail::dispatch((level), (target), (message), {__VA_ARGS__});         \
    }                                                                                             \
  } while (false)

#define QLOG_ERROR(target, message, ...) QLOG_EVENT(::quillset::logging::Level::Error, target, message, __VA_ARGS__)
#define QLOG_WARN(target, message, ...) QLOG_EVENT(::quillset::logging::Level::Warn, target, message, __VA_ARGS__)
#define QLOG_INFO(target, message, ...) QLOG_EVENT(::quillset::logging::Level::Info, target, message, __VA_ARGS__)
#define QLOG_DEBUG(target, message, ...) QLOG_EVENT(::quillset::logging::Level::Debug, target, message, __VA_ARGS__)
