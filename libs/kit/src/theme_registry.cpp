/*
 * Parses JSON theme sets into shared theme configs and keeps the registry of them. Parsing stops
 * at the first problem and reports it as one line that says where it happened: first as
 * "themes[i]", and by the theme's name once that has been read. The registry keeps themes in
 * registration order with unique names, and a later theme replaces an earlier one in place.
 * Bundled set texts are recognised by their address and queued unparsed. The queue is read first
 * when a lookup may need it, when themes are listed and when anything is registered, so each set
 * takes effect in the order it was loaded.
 */
#include "quillset/kit/theme_registry.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "embedded_table.h"

namespace quillset::kit {
namespace {

// ordered_json keeps the colours in the order the set lists them.
using json = nlohmann::ordered_json;

Unexpected<ThemeLoadError> load_error(std::string message) {
  return Unexpected(ThemeLoadError(std::move(message)));
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag
// means nothing to a reader of the log line.
std::string without_exception_tag(std::string_view what) {
  // Only a leading bracketed tag followed by "] " is removed; any other text is kept whole.
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// A value as an error text shows it: containers by their kind only (writing
// out a deeply nested one would recurse as deep as it goes), scalars cut short.
std::string shown(const json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  constexpr std::size_t kLongest = 40;
  std::string text = value.dump();
  // A scalar longer than 40 characters is cut to its first 40 characters and marked with "...".
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  // Returns null when the key is absent, so callers can tell a missing member from a JSON null.
  return it == object.end() ? nullptr : &*it;
}

Result<std::string, ThemeLoadError> required_string(const json& object, std::string_view key,
                                                    std::string_view where) {
  const json* value = member(object, key);
  if (value == nullptr) return load_error(fmt::format("{}: missing \"{}\"", where, key));
  // A member that is present but not a string, null included, gives its own error.
  if (!value->is_string()) return load_error(fmt::format("{}: \"{}\" must be a string", where, key));
  return value->get<std::string>();
}

Result<ThemeConfigPtr, ThemeLoadError> parse_theme(const json& object, std::size_t index) {
  std::string where = fmt::format("themes[{}]", index);
  if (!object.is_object()) return load_error(fmt::format("{}: expected an object", where));

  auto name = required_string(object, "name", where);
  if (!name) return Unexpected(std::move(name).error());
  // From here on, errors name the theme instead of its index, for example theme "Ocean": missing
  // "mode".
  if (name->empty()) return load_error(fmt::format("{}: \"name\" must not be empty", where));
  where = fmt::format("theme \"{}\"", *name);

  auto mode_text = required_string(object, "mode", where);
  if (!mode_text) return Unexpected(std::move(mode_text).error());
  ThemeMode mode = ThemeMode::Light;
  // The mode must match exactly, case included, so "Dark" is an error.
  if (*mode_text == "light") {
    mode = ThemeMode::Light;
  } else if (*mode_text == "dark") {
    mode = ThemeMode::Dark;
  } else {
    return load_error(fmt::format("{}: unknown mode \"{}\" (expected \"light\" or \"dark\")", where, *mode_text));
  }

  bool shadow = false;
  // A missing or null "shadow" means false; any other value that is not a boolean fails.
  if (const json* value = member(object, "shadow"); value != nullptr && !value->is_null()) {
    if (!value->is_boolean()) return load_error(fmt::format("{}: \"shadow\" must be true or false", where));
    shadow = value->get<bool>();
  }

  ThemeColors colors;
  // A missing or null "colors" gives a theme with no colours of its own.
  if (const json* value = member(object, "colors"); value != nullptr && !value->is_null()) {
    if (!value->is_object()) return load_error(fmt::format("{}: \"colors\" must be an object", where));
    for (const auto& [key, color] : value->items()) {
      std::optional<Rgba> parsed;
      // A value that is not a string leaves parsed empty, so numbers and objects fail with the
      // same message as a malformed hex string.
      if (color.is_string()) parsed = Rgba::from_hex(color.get_ref<const std::string&>());
      if (!parsed) {
        return load_error(fmt::format("{}: colour \"{}\" must be \"#RRGGBB\" or \"#RRGGBBAA\", got {}", where,
                                      key, shown(color)));
      }
      colors.set(key, *parsed);
    }
  }

  auto theme = std::make_shared<ThemeConfig>();
  theme->name = std::move(*name);
  theme->mode = mode;
  theme->shadow = shadow;
  theme->colors = std::move(colors);
  return ThemeConfigPtr(std::move(theme));
}

// A bundled set's text, known by where it lives: only the compiled-in copy
// is vouched for by the kit's tests, not a caller's text equal to it.
bool is_bundled_text(std::string_view text) {
  for (const auto& file : detail::embedded_theme_set_files()) {
    const std::string_view bundled = file.text();
    // Compared by address and length, not by content, so a copy of a bundled text is parsed at
    // once, like any caller's text.
    if (bundled.data() == text.data() && bundled.size() == text.size()) return true;
  }
  return false;
}

ThemeConfigPtr find_in(std::span<const ThemeConfigPtr> themes, std::string_view name) {
  // Returns the first match; registration keeps names unique, so it is the only one.
  auto it = std::find_if(themes.begin(), themes.end(), [&](const ThemeConfigPtr& t) { return t->name == name; });
  return it == themes.end() ? nullptr : *it;
}

}  // namespace

std::string_view theme_mode_name(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Light:
      return "light";
    case ThemeMode::Dark:
      return "dark";
  }
  // A value outside the enum is written as "light".
  return "light";
}

// A linear search in insertion order; an absent key gives nullopt.
std::optional<Rgba> ThemeColors::find(std::string_view key) const {
  for (const auto& [name, color] : m_entries) {
    if (name == key) return color;
  }
  return std::nullopt;
}

// A known key is overwritten where it stands, keeping its position; a new key is appended.
void ThemeColors::set(std::string_view key, Rgba color) {
  for (auto& [name, existing] : m_entries) {
    if (name == key) {
      existing = color;
      return;
    }
  }
  m_entries.emplace_back(std::string(key), color);
}

Result<ThemeSet, ThemeLoadError> parse_theme_set(std::string_view text) {
  json document;
  try {
    // A parse failure arrives as an exception, and its text becomes the error.
    document = json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    return load_error(without_exception_tag(error.what()));
  }
  if (!document.is_object()) return load_error("a theme set must be a JSON object");
  // "$schema" is optional, but when present it must be a string; null counts as wrong.
  if (const json* schema = member(document, "$schema"); schema != nullptr && !schema->is_string()) {
    return load_error("theme set: \"$schema\" must be a string");
  }

  // The name and author must be strings; empty strings pass.
  auto name = required_string(document, "name", "theme set");
  if (!name) return Unexpected(std::move(name).error());
  auto author = required_string(document, "author", "theme set");
  if (!author) return Unexpected(std::move(author).error());

  const json* themes = member(document, "themes");
  if (themes == nullptr) return load_error("theme set: missing \"themes\"");
  if (!themes->is_array()) return load_error("theme set: \"themes\" must be an array");

  ThemeSet set{std::move(*name), std::move(*author), {}};
  // An empty "themes" array gives a set with no themes. One bad theme discards every theme parsed
  // before it.
  for (std::size_t i = 0; i < themes->size(); ++i) {
    auto theme = parse_theme((*themes)[i], i);
    if (!theme) return Unexpected(std::move(theme).error());
    set.themes.push_back(std::move(*theme));
  }
  return set;
}

ThemeRegistry::ThemeRegistry() {
  // The kit's own set is compiled in and covered by the kit's tests, so it
  // always loads; fall back to bare configs rather than leave holes.
  for (const auto& file : detail::embedded_theme_set_files()) {
    // Only the file named default.json is read here. If it fails to parse, nothing is registered
    // and the fallbacks below fill in.
    if (file.path != "default.json") continue;
    if (auto set = parse_theme_set(file.text())) {
      for (auto& theme : set->themes) register_theme(std::move(theme));
    }
  }
  // Looked up by exact name. If the set lacks either theme, a config of that name and mode with no
  // colours takes its place, so both defaults are non-null once construction ends.
  m_default_light = find("Default Light");
  m_default_dark = find("Default Dark");
  if (!m_default_light) {
    m_default_light = std::make_shared<ThemeConfig>(ThemeConfig{"Default Light", ThemeMode::Light, false, {}});
  }
  if (!m_default_dark) {
    m_default_dark = std::make_shared<ThemeConfig>(ThemeConfig{"Default Dark", ThemeMode::Dark, false, {}});
  }
}

ThemeRegistry& ThemeRegistry::global() {
  static ThemeRegistry registry;
  return registry;
}

Result<void, ThemeLoadError> ThemeRegistry::load_themes_from_json(std::string_view json_text) {
  // Bundled text is queued without being parsed and is reported as loaded.
  if (is_bundled_text(json_text)) {
    m_pending.push_back(json_text);
    return {};
  }
  // Sets queued earlier are read before this one is registered, so on a name clash the set loaded
  // later wins.
  read_pending();
  auto set = parse_theme_set(json_text);
  // On failure nothing from this set is registered, although the queue has already been read.
  if (!set) return Unexpected(std::move(set).error());
  for (auto& theme : set->themes) register_theme(std::move(theme));
  return {};
}

void ThemeRegistry::register_theme(ThemeConfigPtr theme) {
  // Reading the queue first keeps the order: a queued set read after this call would overwrite a
  // theme registered later.
  read_pending();
  for (auto& existing : m_themes) {
    if (existing->name == theme->name) {
      // The theme is replaced in place, so it keeps its position in themes().
      existing = std::move(theme);
      return;
    }
  }
  m_themes.push_back(std::move(theme));
}

void ThemeRegistry::read_pending() const {
  if (m_pending.empty()) return;
  // The queue is taken before parsing, so each queued set is read once.
  std::vector<std::string_view> pending = std::exchange(m_pending, {});
  for (std::string_view text : pending) {
    auto set = parse_theme_set(text);
    // Unreachable for a compiled-in set; its themes are then simply absent.
    if (!set) continue;
    for (auto& theme : set->themes) {
      // This follows the same replace-or-append rule as register_theme, written out here because
      // this method is const and works through the mutable members.
      auto it = std::find_if(m_themes.begin(), m_themes.end(),
                             [&](const ThemeConfigPtr& t) { return t->name == theme->name; });
      if (it != m_themes.end()) {
        *it = std::move(theme);
      } else {
        m_themes.push_back(std::move(theme));
      }
    }
  }
}

// A name a set defines stands in its text between quotes; a set with escapes
// could spell it otherwise, so it counts as a candidate.
bool ThemeRegistry::pending_may_hold(std::string_view name) const {
  // For example, "Ocean" is searched for as "\"Ocean\"". A set that holds only "Ocean Dark" is not
  // a candidate, while one that uses "Ocean" as its author is, and gets read. Any backslash makes
  // a set a candidate for every name.
  const std::string quoted = fmt::format("\"{}\"", name);
  return std::any_of(m_pending.begin(), m_pending.end(), [&](std::string_view text) {
    return text.find(quoted) != std::string_view::npos || text.find('\\') != std::string_view::npos;
  });
}

ThemeConfigPtr ThemeRegistry::find(std::string_view name) const {
  // A waiting set may replace a theme registered before it, so one that
  // could name it is read first.
  if (pending_may_hold(name)) read_pending();
  return find_in(m_themes, name);
}

bool ThemeRegistry::holds(std::string_view name) const {
  // A registered theme answers at once; otherwise a queued candidate counts as held without being
  // read.
  return find_in(m_themes, name) != nullptr || pending_may_hold(name);
}

std::span<const ThemeConfigPtr> ThemeRegistry::themes() const {
  // Reads the queue so the span covers every theme. The span points into the vector and lasts
  // until the next registration changes it.
  read_pending();
  return m_themes;
}

}  // namespace quillset::kit
