#pragma once
// Which events are written: a list of directives such as
// "quillset_desktop=debug,gui=warn". A directive names a target and a level,
// or only a level for every target. A target matches its own events and those
// of every module below it ("gui" covers "gui::window"); the most specific
// matching directive decides. A target no directive covers is not enabled.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillset/base/result.h"
#include "quillset/logging/log.h"

namespace quillset::logging {

enum class FilterParseErrorKind {
  EmptyTarget,    // "=debug": nothing before the "="
  InvalidTarget,  // not a module path such as "quillset_desktop::account"
  MissingLevel,   // "gui" or "gui=": a target without a level
  UnknownLevel,   // "gui=loud", "loud": not a level name
};

struct FilterParseError {
  FilterParseErrorKind kind;
  std::string directive;  // the offending directive as written

  // e.g. `invalid filter directive "gui=loud": unknown level "loud"`.
  std::string display() const;
};

struct FilterDirective {
  std::optional<std::string> target;  // nullopt: every target
  std::optional<Level> level;         // nullopt: "off"
};

class Filter {
 public:
  // Parses comma-separated directives strictly: the first directive that does
  // not parse refuses the whole text. Blanks around a directive, around its
  // "=" and empty pieces (a trailing comma) are accepted.
  [[nodiscard]] static quillset::Result<Filter, FilterParseError> parse(std::string_view text);

  // One directive alone, as `parse` reads each piece.
  [[nodiscard]] static quillset::Result<FilterDirective, FilterParseError> parse_directive(std::string_view text);

  bool enabled(Level level, std::string_view target) const noexcept;

  // The most verbose level any directive enables; nullopt when none does.
  std::optional<Level> max_level() const noexcept { return m_max_level; }

 private:
  // Most specific first: longer targets before shorter ones, the global
  // directive last; among equal targets the later directive comes first.
  std::vector<FilterDirective> m_directives;
  std::optional<Level> m_max_level;
};

}  // namespace quillset::logging
