#pragma once
// The small self-contained page the loopback server answers the browser
// with: it tells the user to return to the app, follows the system's light
// or dark appearance and respects reduced motion. The success page also
// closes its tab after a moment.

#include <string>

namespace quillset_desktop::account::auth_handoff {

enum class CallbackPage { Success, Failure };

// The same input always gives the same bytes; served as
// "text/html; charset=utf-8".
std::string render_callback_page(CallbackPage page);

}  // namespace quillset_desktop::account::auth_handoff
