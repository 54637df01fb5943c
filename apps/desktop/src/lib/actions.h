#pragma once
// The program's six application actions. They are declarations only: each
// is registered with the UI framework's action registry by a static
// initialiser (so the framework knows its name and description), and nothing
// in the program dispatches one, binds a key to it or puts it in a menu.

#include <string_view>
#include <vector>

#include "quillset/gui/action.h"

namespace quillset_desktop::actions {

struct About final : quillset::gui::UnitAction<About> {
  static constexpr std::string_view kName = "quillset::About";
};
struct Quit final : quillset::gui::UnitAction<Quit> {
  static constexpr std::string_view kName = "quillset::Quit";
};
struct OpenSettings final : quillset::gui::UnitAction<OpenSettings> {
  static constexpr std::string_view kName = "quillset::OpenSettings";
};
struct Minimize final : quillset::gui::UnitAction<Minimize> {
  static constexpr std::string_view kName = "quillset::Minimize";
};
struct Zoom final : quillset::gui::UnitAction<Zoom> {
  static constexpr std::string_view kName = "quillset::Zoom";
};
struct Hide final : quillset::gui::UnitAction<Hide> {
  static constexpr std::string_view kName = "quillset::Hide";
};

// The registrations of the six, in registration order. The executable links
// the actions as objects, so the registrations exist even where nothing
// calls this.
std::vector<const quillset::gui::ActionRegistration*> app_action_registrations();

}  // namespace quillset_desktop::actions
