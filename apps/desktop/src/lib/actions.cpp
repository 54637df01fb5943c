/*
 * Registers the six actions with the UI framework's registry through static initialisers. It then
 * picks out, from every registered action, the ones that carry this program's name prefix.
 */
#include "lib/actions.h"

namespace quillset_desktop::actions {

// Registration order is the order of these lines.
QUILLSET_GUI_REGISTER_ACTION(About, "Open the website's About page.");
QUILLSET_GUI_REGISTER_ACTION(Quit, "Quit the application.");
QUILLSET_GUI_REGISTER_ACTION(OpenSettings, "Switch the main window to the Settings tab.");
QUILLSET_GUI_REGISTER_ACTION(Minimize, "Minimize the focused window.");
QUILLSET_GUI_REGISTER_ACTION(Zoom, "Zoom the focused window.");
QUILLSET_GUI_REGISTER_ACTION(Hide, "Hide the application.");

std::vector<const quillset::gui::ActionRegistration*> app_action_registrations() {
  std::vector<const quillset::gui::ActionRegistration*> ours;
  for (const auto* registration : quillset::gui::registered_actions()) {
    // Every kName here starts with "quillset::", so this keeps the six in the order
    // registered_actions() yields them.
    if (registration->name.starts_with("quillset::")) {
      ours.push_back(registration);
    }
  }
  return ours;
}

}  // namespace quillset_desktop::actions
