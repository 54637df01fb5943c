/*
 * Builds Element values, one factory per kind. Each factory starts from a default Element, sets
 * the kind and fills only the fields that kind reads, leaving all the others at their defaults.
 */
#include "quillset/gui/element.h"

#include "quillset/gui/window_options.h"

namespace quillset::gui {

// No field is set, so kind and everything else keep the values an Element starts with.
Element div() { return Element{}; }

Element text(std::string content) {
  Element e;
  e.kind = ElementKind::Text;
  e.content = std::move(content);
  return e;
}

Element icon(std::string asset_path) {
  Element e;
  e.kind = ElementKind::Icon;
  e.asset_path = std::move(asset_path);
  return e;
}

// Leaves asset_path and rotation_period at their defaults; the other overload sets both.
Element spinner() {
  Element e;
  e.kind = ElementKind::Spinner;
  return e;
}

Element spinner(std::string asset_path, std::chrono::milliseconds period) {
  Element e;
  e.kind = ElementKind::Spinner;
  e.asset_path = std::move(asset_path);
  e.rotation_period = period;
  return e;
}

Element button(std::string id) {
  Element e;
  e.kind = ElementKind::Button;
  e.element_id = std::move(id);
  return e;
}

Element drag_area() {
  Element e;
  e.kind = ElementKind::DragArea;
  return e;
}

Element window_control(WindowControl control) {
  Element e;
  e.kind = ElementKind::WindowControl;
  e.control = control;
  return e;
}

// The view is shared and const, so several elements can point to one view.
Element view(std::shared_ptr<const AnyView> view) {
  Element e;
  e.kind = ElementKind::View;
  e.view = std::move(view);
  return e;
}

Element custom(std::shared_ptr<const CustomElement> element) {
  Element e;
  e.kind = ElementKind::Custom;
  e.custom = std::move(element);
  return e;
}


}  // namespace quillset::gui
