#pragma once
// The style half of an element: flex layout, sizes, spacing, colours by theme
// key and text looks. Plain data; the window turns it into layout and CSS.

#include <optional>
#include <string>

namespace quillset::gui {

// A length in pixels, in rem (times the UI font size) or relative to the
// parent's content box (1.0 = full).
struct Length {
  enum class Unit { Px, Rem, Relative };
  Unit unit = Unit::Px;
  float value = 0;
  friend bool operator==(const Length&, const Length&) = default;
};
constexpr Length px(float value) { return {Length::Unit::Px, value}; }
constexpr Length rem(float value) { return {Length::Unit::Rem, value}; }
constexpr Length relative(float fraction) { return {Length::Unit::Relative, fraction}; }
constexpr Length full() { return relative(1.0f); }

enum class FlexDirection { Column, Row };
enum class Align { Start, Center, End, Stretch };
enum class Justify { Start, Center, End, SpaceBetween };
enum class TextAlign { Left, Center, Right };
enum class TextWrap {
  Normal,      // wrap at word boundaries
  NoWrap,      // one line, clipped
  Truncate,    // one line, ends in "…" when it does not fit
};
enum class Overflow { Visible, Hidden };

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct Style {
  FlexDirection direction = FlexDirection::Row;
  float grow = 0;
  float shrink = 1;
  std::optional<Length> basis;
  std::optional<Length> width;
  std::optional<Length> height;
  std::optional<Length> min_width;
  std::optional<Length> min_height;
  std::optional<Length> max_width;
  std::optional<Length> max_height;
  std::optional<Length> gap;
  Edges<Length> padding;
  // How children sit across the main axis, and how free space along it is
  // shared out.
  Align align_items = Align::Stretch;
  Justify justify_content = Justify::Start;
  Overflow overflow = Overflow::Visible;

  std::optional<std::string> background;  // theme colour key
  std::optional<std::string> text_color;  // theme colour key
  std::optional<std::string> border_color;
  std::optional<Length> border_width;
  std::optional<Length> corner_radius;
  std::optional<Length> font_size;
  std::optional<int> font_weight;
  std::optional<std::string> font_family;
  std::optional<float> line_height;  // times the font size
  std::optional<TextAlign> text_align;
  std::optional<TextWrap> wrap;

  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace quillset::gui
