#pragma once
// A busy indicator: the kit's loader icon turning once every 0.8 seconds,
// tinted with a theme colour.

#include <chrono>
#include <string>

#include "quillset/gui/element.h"

namespace quillset::kit {

inline constexpr std::chrono::milliseconds kSpinnerTurn{800};

enum class SpinnerSize { Small, Medium, Large };

// The square edge of a spinner of `size`, in pixels.
float spinner_size_px(SpinnerSize size);

class Spinner {
 public:
  Spinner() = default;

  Spinner& small() { return size(SpinnerSize::Small); }
  Spinner& size(SpinnerSize size) {
    m_size = size;
    return *this;
  }
  // Theme colour key of the loader's strokes.
  Spinner& color(std::string key) {
    m_color = std::move(key);
    return *this;
  }

  gui::Element into_element() const;
  operator gui::Element() const { return into_element(); }

 private:
  SpinnerSize m_size = SpinnerSize::Medium;
  std::string m_color = "muted.foreground";
};

inline Spinner spinner() { return Spinner(); }

}  // namespace quillset::kit
