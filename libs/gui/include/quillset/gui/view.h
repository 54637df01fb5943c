#pragma once
// A view is an entity that renders an element tree:
//
//   struct Greeting {
//     std::string name;
//     Element render(Window& window, Context<Greeting>& cx) { return text("Hello " + name); }
//   };
//
// AnyView erases the type so a window (or another view's tree) can hold it.
// A window re-renders when any view it rendered notifies.

#include <functional>
#include <memory>

#include "quillset/gui/element.h"
#include "quillset/gui/entity.h"

namespace quillset::gui {

class Window;

template <class V>
concept View = requires(V& v, Window& window, Context<V>& cx) {
  { v.render(window, cx) } -> std::convertible_to<Element>;
};

class AnyView {
 public:
  template <View V>
  AnyView(const Entity<V>& entity)
      : m_id(entity.id()),
        m_render([entity](Window& window, AppContext& cx) {
          return entity.update(cx, [&](V& v, Context<V>& view_cx) -> Element { return v.render(window, view_cx); });
        }) {}

  EntityId entity_id() const { return m_id; }
  Element render(Window& window, AppContext& cx) const { return m_render(window, cx); }

 private:
  EntityId m_id;
  std::function<Element(Window&, AppContext&)> m_render;
};

inline Element view(const AnyView& any) { return view(std::make_shared<const AnyView>(any)); }

}  // namespace quillset::gui
