/*
 * Parses a comma-separated filter such as "info,gui=debug" and answers whether a level and target
 * pass it. parse splits the text, checks each piece with parse_directive, then orders the
 * directives so that longer targets come first and the targetless default comes last. It also
 * records the most verbose level any directive allows. enabled tests against that bound first,
 * then lets the first directive whose target covers the event's target decide.
 */
#include "quillset/logging/filter.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace quillset::logging {
namespace {

constexpr std::string_view kAsciiBlanks = " \t\r\n\f\v";

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiBlanks);
  // Empty or all-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kAsciiBlanks);
  return text.substr(first, last - first + 1);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// nullopt: not a level name. The inner nullopt stands for "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  struct Name {
    std::string_view name;
    std::optional<Level> level;
  };
  // Nothing emits below debug, so "trace" enables what "debug" does.
  static constexpr std::array<Name, 6> kNames{{
      {"off", std::nullopt},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Debug},
  }};
  // Case-insensitive, so "WARN" and "Warn" both match; "off" returns a present outer value holding
  // nullopt.
  for (const auto& entry : kNames) {
    if (ascii_iequals(text, entry.name)) return entry.level;
  }
  return std::nullopt;
}

bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A module path: non-empty segments of letters, digits, "_" or "-", joined by "::".
bool is_module_path(std::string_view text) {
  if (text.empty()) return false;
  std::size_t segment_length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') {
      // A colon must begin "::" after a non-empty segment: "a::b" passes, while "a:b", "::a" and
      // "a:::b" fail.
      if (segment_length == 0 || i + 1 >= text.size() || text[i + 1] != ':') return false;
      ++i;
      segment_length = 0;
      continue;
    }
    if (!is_segment_char(text[i])) return false;
    ++segment_length;
  }
  // Rejects a trailing "::", as in "gui::".
  return segment_length != 0;
}

// "gui" covers "gui" and "gui::window", not "guides".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  // The remainder must start with "::", so "gui" covers "gui::gtk" but not "guides".
  return target.size() == directive_target.size() || target.substr(directive_target.size()).starts_with("::");
}

// Compares enumerator values: the larger value counts as the more verbose level.
bool more_verbose(Level a, Level b) { return static_cast<int>(a) > static_cast<int>(b); }

}  // namespace

std::string FilterParseError::display() const {
  switch (kind) {
    case FilterParseErrorKind::EmptyTarget:
      return fmt::format("invalid filter directive \"{}\": no target before \"=\"", directive);
    case FilterParseErrorKind::InvalidTarget:
      return fmt::format("invalid filter directive \"{}\": the target is not a module path such as quillset_desktop::account",
                         directive);
    case FilterParseErrorKind::MissingLevel:
      return fmt::format("invalid filter directive \"{}\": expected a level or target=level", directive);
    case FilterParseErrorKind::UnknownLevel:
      return fmt::format("invalid filter directive \"{}\": unknown level, expected off, error, warn, info, debug or trace",
                         directive);
  }
  // Reached only for a kind outside the four listed.
  return fmt::format("invalid filter directive \"{}\"", directive);
}

quillset::Result<FilterDirective, FilterParseError> Filter::parse_directive(std::string_view text) {
  const std::string_view directive = trim_ascii(text);
  const auto fail = [&](FilterParseErrorKind kind) {
    // The error carries the trimmed directive text.
    return quillset::Unexpected(FilterParseError{kind, std::string(directive)});
  };
  const auto equals = directive.find('=');
  // Without '=', the whole piece must be a level; a bare module path such as "gui" reports
  // MissingLevel, anything else UnknownLevel.
  if (equals == std::string_view::npos) {
    if (auto level = parse_level(directive)) return FilterDirective{std::nullopt, *level};
    return fail(is_module_path(directive) ? FilterParseErrorKind::MissingLevel : FilterParseErrorKind::UnknownLevel);
  }
  const std::string_view target = trim_ascii(directive.substr(0, equals));
  // Only the first '=' splits, and blanks around it are dropped: " gui = debug " gives "gui" and
  // debug, while "a=b=c" fails as UnknownLevel.
  const std::string_view level_text = trim_ascii(directive.substr(equals + 1));
  if (target.empty()) return fail(FilterParseErrorKind::EmptyTarget);
  if (!is_module_path(target)) return fail(FilterParseErrorKind::InvalidTarget);
  if (level_text.empty()) return fail(FilterParseErrorKind::MissingLevel);
  auto level = parse_level(level_text);
  if (!level) return fail(FilterParseErrorKind::UnknownLevel);
  return FilterDirective{std::string(target), *level};
}

quillset::Result<Filter, FilterParseError> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // Using `<=` lets the piece after the last comma be handled; empty pieces, as in "a,,b", are
  // skipped, and empty text yields a filter that enables nothing.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    if (trim_ascii(piece).empty()) continue;
    auto directive = parse_directive(piece);
    if (!directive) return quillset::Unexpected(std::move(directive).error());
    filter.m_directives.push_back(std::move(*directive));
  }
  // Later directives override earlier ones for the same target, so a stable
  // sort of the reversed list keeps the later one first among equals.
  std::reverse(filter.m_directives.begin(), filter.m_directives.end());
  std::stable_sort(filter.m_directives.begin(), filter.m_directives.end(),
                   [](const FilterDirective& a, const FilterDirective& b) {
                     // The key is target length plus one, with zero for no target, so "gui::gtk"
                     // sorts before "gui" and the default sorts after both.
                     const std::size_t la = a.target ? a.target->size() + 1 : 0;
                     const std::size_t lb = b.target ? b.target->size() + 1 : 0;
                     return la > lb;
                   });
  for (const auto& directive : filter.m_directives) {
    // "off" directives never raise the bound; it stays nullopt when every directive is off.
    if (directive.level && (!filter.m_max_level || more_verbose(*directive.level, *filter.m_max_level))) {
      filter.m_max_level = directive.level;
    }
  }
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  // Fast rejection: no level is enabled anywhere, or the level is more verbose than any directive
  // allows.
  if (!m_max_level || more_verbose(level, *m_max_level)) return false;
  for (const auto& directive : m_directives) {
    if (directive.target && !covers(*directive.target, target)) continue;
    // The first covering directive decides, and "off" disables; with "info,gui=debug", "gui::gtk"
    // is judged by gui=debug and "net" by info.
    return directive.level && !more_verbose(level, *directive.level);
  }
  // No directive covers the target and there is no default: disabled.
  return false;
}

}  // namespace quillset::logging
