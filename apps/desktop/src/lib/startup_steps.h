#pragma once
// The two start-up steps of the process entry that lean on platform layers:
// the TLS crypto provider and the UI framework's run, kept apart from the
// entry so that its order of steps, its guard and its shutdown read on their own.

#include <optional>

#include "quillset/base/move_only_function.h"

#include "platform/fatal.h"
#include "lib/launch_config.h"
#include "platform/single_instance/guard.h"

namespace quillset_desktop::detail {

// Installs the process-wide TLS crypto provider; a provider installed before
// is accepted with a debug event. Start-up goes on either way.
void install_tls_crypto_provider();

// Creates the UI framework's application with the program's asset source and
// runs it with a callback that owns `config` and `pings`, on this (the UI)
// thread, until its event loop ends; releases the application before it
// returns. `on_quit` runs on the UI thread when quitting begins. A failure that must end the process (the async runtime or the
// main window cannot be created, or there is no display to open it on)
// comes back as a FatalFailure, so that the entry removes the socket file
// before it exits.
[[nodiscard]] std::optional<FatalFailure> run_ui_framework(LaunchConfig config,
                                                           platform::single_instance::PingReceiver pings,
                                                           quillset::MoveOnlyFunction<void()> on_quit);

}  // namespace quillset_desktop::detail
