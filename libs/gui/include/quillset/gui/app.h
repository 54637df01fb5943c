#pragma once
// The application: created once by the process entry with its asset source,
// then run. `run` starts GTK's main loop on the calling thread (which becomes
// the UI thread) and calls the launch callback once when the application has
// started; it returns when the application quits. The application is not
// unique on the session bus: the program decides uniqueness itself.

#include <memory>

#include "quillset/base/move_only_function.h"
#include "quillset/base/result.h"
#include "quillset/gui/app_context.h"
#include "quillset/gui/asset_source.h"

namespace quillset::gui {

enum class AppError {
  NoDisplay,  // GTK could not open a display
};

class App {
 public:
  explicit App(std::shared_ptr<const AssetSource> assets);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Blocks until the event loop ends. A failure thrown by any callback of the
  // application stops the loop and is rethrown from here.
  [[nodiscard]] quillset::Result<void, AppError> run(quillset::MoveOnlyFunction<void(AppContext& cx)> on_launched);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace quillset::gui
