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
#include <optional>
#include <typeinfo>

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
        m_cell(entity.m_cell),
        m_render([entity](Window& window, AppContext& cx) {
          return entity.update(cx, [&](V& v, Context<V>& view_cx) -> Element { return v.render(window, view_cx); });
        }) {}

  EntityId entity_id() const { return m_id; }
  Element render(Window& window, AppContext& cx) const { return m_render(window, cx); }

  // The view as its own type, or none when it has another one.
  template <class V>
  std::optional<Entity<V>> downcast() const {
    if (*m_cell->type != typeid(V)) {
      return std::nullopt;
    }
    return Entity<V>(std::static_pointer_cast<detail::EntityCell<V>>(m_cell));
  }

 private:
  EntityId m_id;
  std::shared_ptr<detail::EntityCellBase> m_cell;
  std::function<Element(Window&, AppContext&)> m_render;
};

inline Element view(const AnyView& any) { return view(std::make_shared<const AnyView>(any)); }

}  // namespace quillset::gui
