// A small GTK application for the AT-SPI reader's tests of another process:
// a count and two buttons, one counting, one quitting.

#include <string>

#include "quillset/gui/app.h"
#include "quillset/gui/view.h"
#include "quillset/gui/window.h"

namespace {

using namespace quillset::gui;

// Keeps its count as entity state so the click handler can change it and ask for a new render.
struct Counter {
  int clicks = 0;

  // The label text is rebuilt from clicks on every render, so the label reads "Clicked 1" only
  // once a render follows the increment.
  Element render(Window&, Context<Counter>& cx) {
    return div()
        .flex_col()
        .size_full()
        .role(AccessibleRole::Region)
        .label("Counter")
        .child(text("Clicked " + std::to_string(clicks)))
        .child(button("count").text("Count").label("Count clicks").on_click([weak = cx.weak_entity()](Window&, AppContext& cx) {
          (void)weak.update(cx, [](Counter& c, Context<Counter>& ccx) {
            // This runs through a weak handle, so a click after the view is released gets a
            // discarded error and changes nothing.
            ++c.clicks;
            // Without notify the new count would not reach the label.
            ccx.notify();
          });
        }))
        .child(button("quit").text("Quit").on_click([](Window&, AppContext& cx) { cx.quit(); }));
  }
};

}  // namespace

int main() {
  App app(nullptr);
  auto result = app.run([](AppContext& cx) {
    cx.set_identity({"com.quillset.AtspiFixture", "AT-SPI fixture"});
    WindowOptions options;
    options.title = "Counter";
    options.default_size = {400, 300};
    (void)cx.open_window(options, [](Window&, AppContext& cx) { return AnyView(cx.new_entity(Counter{})); });
  });
  // The test that drives this app presses Quit and then expects exit status 0, which this returns
  // only when run reports success.
  return result ? 0 : 1;
}
