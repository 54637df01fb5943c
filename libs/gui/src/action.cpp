/*
 * Keeps every registered action in one lock-free list linked through the registrations' own next
 * fields: register_action pushes onto the head, registered_actions lists them oldest first, and
 * find_action looks one up by name.
 */
#include "quillset/gui/action.h"

#include <algorithm>
#include <atomic>

namespace quillset::gui {
namespace {
std::atomic<ActionRegistration*> g_head{nullptr};
}

void register_action(ActionRegistration& registration) {
  ActionRegistration* head = g_head.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads the current head into head, so next is set again before each
    // retry.
    registration.next = head;
  } while (!g_head.compare_exchange_weak(head, &registration, std::memory_order_release, std::memory_order_relaxed));
}

std::vector<const ActionRegistration*> registered_actions() {
  std::vector<const ActionRegistration*> list;
  for (const ActionRegistration* r = g_head.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    list.push_back(r);
  }
  // The list grows at its head: the newest registration comes first.
  std::reverse(list.begin(), list.end());
  return list;
}

const ActionRegistration* find_action(std::string_view name) {
  for (const ActionRegistration* r = g_head.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    // The walk starts at the newest entry, so when two registrations share a name, the later one
    // is found.
    if (r->name == name) {
      return r;
    }
  }
  return nullptr;
}

}  // namespace quillset::gui
