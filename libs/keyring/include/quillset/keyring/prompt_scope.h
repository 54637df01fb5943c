#pragma once
// A store may have to ask the user before it can serve a call: the desktop
// keyring shows its own prompt to unlock a keyring or to create one. A
// PromptScope groups the store calls of one user action (a start-up check,
// a "Try again", storing a new sign-in) so that the action asks at most until
// the user says no: once a prompt in the scope was dismissed or failed, later
// calls in the same scope that would need a prompt fail at once instead of
// asking again.
//
// A scope lives on the stack of the thread that makes the store calls and
// covers only that thread's calls. Scopes nest; an inner one joins the
// outermost. Outside any scope every call may prompt.

namespace quillset::keyring {

class PromptScope {
 public:
  PromptScope();
  ~PromptScope();
  PromptScope(const PromptScope&) = delete;
  PromptScope& operator=(const PromptScope&) = delete;

 private:
  bool m_outermost;
};

}  // namespace quillset::keyring
