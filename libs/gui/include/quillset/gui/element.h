#pragma once
// A view renders an element tree: plain data (ids, accessibility roles and
// labels, flex layout, theme colour keys, text, icons, buttons with click
// handlers) that the window materialises into GTK widgets. Trees are built
// with chained calls:
//
//   div().id("platform-waitlist-shell").role(AccessibleRole::Region).label("Quillset for Linux")
//       .flex_col().w_full().flex_1().items_center().bg("background").padding(px(32))
//       .child(text("Quillset").text_size(rem(32.0f / 14)).font_weight(600))

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillset/gui/focus.h"
#include "quillset/gui/style.h"

namespace quillset::gui {

class AppContext;
class AnyView;
class CustomElement;
class Window;

enum class ElementKind {
  Div,            // flex container
  Text,
  Icon,           // SVG asset tinted with the text colour
  Spinner,        // a rotating icon, or the platform spinner without one
  Button,
  DragArea,       // title-bar behaviour: drag moves the window, double-click maximises
  WindowControl,  // minimise, maximise or close button
  View,           // another view's tree, re-rendered with it
  Custom,         // an element a component kit materialises itself
};

// The platform accessibility roles elements may take, with the AT-SPI role
// each reaches a screen reader as under GTK 4.8. GTK exports its landmark
// roles as "filler", so Region and Main take the nearest roles that stay
// apart; Region then sounds like Group, and Main like Document.
enum class AccessibleRole {
  Generic,       // filler
  Group,         // panel
  Region,        // panel
  Main,          // document text
  Status,        // status bar
  Document,      // document text
  Banner,        // filler
  Heading,       // heading
  Label,         // label
  Img,           // image
  Button,        // push button
  Alert,         // alert
  Presentation,  // not exported
};

enum class ButtonVariant { Primary, Secondary, Danger, Ghost };
enum class ButtonSize { Small, Medium, Large };
enum class WindowControl { Minimize, Maximize, Close };

using ClickHandler = std::function<void(Window& window, AppContext& cx)>;

#define QUILLSET_GUI_BUILDER(name, params, body) \
  Element& name params & {                      \
    body;                                       \
    return *this;                               \
  }                                             \
  Element&& name params && {                    \
    body;                                       \
    return std::move(*this);                    \
  }

struct Element {
  ElementKind kind = ElementKind::Div;
  std::string element_id;
  std::optional<AccessibleRole> accessible_role;
  std::string accessible_label;
  Style style;
  std::vector<Element> children;
  std::string content;     // text; the visible label of a button
  std::string asset_path;  // icon, spinner icon
  std::optional<std::chrono::milliseconds> rotation_period;
  ButtonVariant variant = ButtonVariant::Secondary;
  ButtonSize size = ButtonSize::Medium;
  ClickHandler click_handler;
  bool disabled = false;
  WindowControl control = WindowControl::Close;
  std::optional<FocusHandle> focus;
  std::shared_ptr<const AnyView> view;
  std::shared_ptr<const CustomElement> custom;

  // identity and accessibility
  QUILLSET_GUI_BUILDER(id, (std::string value), element_id = std::move(value))
  QUILLSET_GUI_BUILDER(role, (AccessibleRole value), accessible_role = value)
  QUILLSET_GUI_BUILDER(label, (std::string value), accessible_label = std::move(value))
  QUILLSET_GUI_BUILDER(track_focus, (const FocusHandle& handle), focus = handle)

  // children
  QUILLSET_GUI_BUILDER(child, (Element element), children.push_back(std::move(element)))
  QUILLSET_GUI_BUILDER(children_from, (std::vector<Element> elements),
                       for (auto& e : elements) children.push_back(std::move(e)))

  // flex
  QUILLSET_GUI_BUILDER(flex_col, (), style.direction = FlexDirection::Column)
  QUILLSET_GUI_BUILDER(flex_row, (), style.direction = FlexDirection::Row)
  QUILLSET_GUI_BUILDER(flex_grow, (float value), style.grow = value)
  QUILLSET_GUI_BUILDER(flex_shrink, (float value), style.shrink = value)
  QUILLSET_GUI_BUILDER(flex_basis, (Length value), style.basis = value)
  // grow 1, shrink 1, basis 0
  QUILLSET_GUI_BUILDER(flex_1, (), style.grow = 1; style.shrink = 1; style.basis = px(0))
  QUILLSET_GUI_BUILDER(items_start, (), style.align_items = Align::Start)
  QUILLSET_GUI_BUILDER(items_center, (), style.align_items = Align::Center)
  QUILLSET_GUI_BUILDER(items_end, (), style.align_items = Align::End)
  QUILLSET_GUI_BUILDER(justify_start, (), style.justify_content = Justify::Start)
  QUILLSET_GUI_BUILDER(justify_center, (), style.justify_content = Justify::Center)
  QUILLSET_GUI_BUILDER(justify_end, (), style.justify_content = Justify::End)
  QUILLSET_GUI_BUILDER(justify_between, (), style.justify_content = Justify::SpaceBetween)
  QUILLSET_GUI_BUILDER(gap, (Length value), style.gap = value)

  // sizes
  QUILLSET_GUI_BUILDER(w, (Length value), style.width = value)
  QUILLSET_GUI_BUILDER(h, (Length value), style.height = value)
  QUILLSET_GUI_BUILDER(size_full, (), style.width = full(); style.height = full())
  QUILLSET_GUI_BUILDER(square, (Length value), style.width = value; style.height = value)
  QUILLSET_GUI_BUILDER(w_full, (), style.width = full())
  QUILLSET_GUI_BUILDER(h_full, (), style.height = full())
  QUILLSET_GUI_BUILDER(min_w, (Length value), style.min_width = value)
  QUILLSET_GUI_BUILDER(min_h, (Length value), style.min_height = value)
  QUILLSET_GUI_BUILDER(max_w, (Length value), style.max_width = value)
  QUILLSET_GUI_BUILDER(max_h, (Length value), style.max_height = value)
  QUILLSET_GUI_BUILDER(padding, (Length all), style.padding = (Edges<Length>{all, all, all, all}))
  QUILLSET_GUI_BUILDER(padding, (Length vertical, Length horizontal),
                       style.padding = (Edges<Length>{vertical, horizontal, vertical, horizontal}))
  QUILLSET_GUI_BUILDER(overflow_hidden, (), style.overflow = Overflow::Hidden)

  // colours (theme keys) and borders
  QUILLSET_GUI_BUILDER(bg, (std::string key), style.background = std::move(key))
  QUILLSET_GUI_BUILDER(text_color, (std::string key), style.text_color = std::move(key))
  // An icon's tint is its text colour: the SVGs paint with currentColor.
  QUILLSET_GUI_BUILDER(tint, (std::string key), style.text_color = std::move(key))
  QUILLSET_GUI_BUILDER(border, (Length width, std::string key),
                       style.border_width = width; style.border_color = std::move(key))
  QUILLSET_GUI_BUILDER(rounded, (Length radius), style.corner_radius = radius)

  // text
  QUILLSET_GUI_BUILDER(text_size, (Length value), style.font_size = value)
  QUILLSET_GUI_BUILDER(font_weight, (int value), style.font_weight = value)
  QUILLSET_GUI_BUILDER(font_family, (std::string value), style.font_family = std::move(value))
  QUILLSET_GUI_BUILDER(line_height, (float factor), style.line_height = factor)
  QUILLSET_GUI_BUILDER(text_left, (), style.text_align = TextAlign::Left)
  QUILLSET_GUI_BUILDER(text_center, (), style.text_align = TextAlign::Center)
  QUILLSET_GUI_BUILDER(text_right, (), style.text_align = TextAlign::Right)
  QUILLSET_GUI_BUILDER(whitespace_normal, (), style.wrap = TextWrap::Normal)
  QUILLSET_GUI_BUILDER(whitespace_nowrap, (), style.wrap = TextWrap::NoWrap)
  QUILLSET_GUI_BUILDER(truncate, (), style.wrap = TextWrap::Truncate; style.overflow = Overflow::Hidden)

  // buttons
  QUILLSET_GUI_BUILDER(text, (std::string value), content = std::move(value))
  QUILLSET_GUI_BUILDER(button_variant, (ButtonVariant value), variant = value)
  QUILLSET_GUI_BUILDER(button_size, (ButtonSize value), size = value)
  QUILLSET_GUI_BUILDER(on_click, (ClickHandler handler), click_handler = std::move(handler))
  QUILLSET_GUI_BUILDER(set_disabled, (bool value), disabled = value)

  // animation
  QUILLSET_GUI_BUILDER(rotate_every, (std::chrono::milliseconds period), rotation_period = period)
};

#undef QUILLSET_GUI_BUILDER

Element div();
Element text(std::string content);
// An SVG asset from the application's asset source, `size` square.
Element icon(std::string asset_path);
// The platform spinner.
Element spinner();
// An icon turning once every `period`.
Element spinner(std::string asset_path, std::chrono::milliseconds period);
Element button(std::string id);
Element drag_area();
Element window_control(WindowControl control);
Element view(std::shared_ptr<const AnyView> view);
Element custom(std::shared_ptr<const CustomElement> element);

}  // namespace quillset::gui
