#pragma once
// A focus handle names a focusable place in a window's element tree: an
// element tracks it (`Element::track_focus`), and the window focuses the
// widget that tracks it, now or as soon as it has been rendered.

#include <cstdint>

namespace quillset::gui {

class Window;

class FocusHandle {
 public:
  FocusHandle() = default;
  explicit FocusHandle(std::uint64_t id) : m_id(id) {}

  std::uint64_t id() const { return m_id; }
  friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;

 private:
  std::uint64_t m_id = 0;
};

}  // namespace quillset::gui
