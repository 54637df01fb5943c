#pragma once
// Actions are named commands the framework knows about (for key maps, menus,
// command lists). Each is a unit type; its registration record is added to a
// process-wide list by a static initialiser, before main runs, and the
// application reads the list when it is created.
//
//   struct Quit final : UnitAction<Quit> { static constexpr std::string_view kName = "quillset::Quit"; };
//   QUILLSET_GUI_REGISTER_ACTION(Quit, "Quit the application.");

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillset::gui {

class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::type_index type_id() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  // True exactly when `other` is an action of the same type.
  virtual bool equals(const Action& other) const = 0;

  friend bool operator==(const Action& a, const Action& b) { return a.equals(b); }
};

// An action that carries no data; `Derived::kName` is its full name.
template <class Derived>
class UnitAction : public Action {
 public:
  std::string_view name() const override { return Derived::kName; }
  std::type_index type_id() const override { return typeid(Derived); }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
  bool equals(const Action& other) const override { return typeid(other) == typeid(Derived); }

  // Unit actions ignore the JSON value they are built from, whatever it
  // holds, and never fail.
  static std::unique_ptr<Action> build(const nlohmann::json&) { return std::make_unique<Derived>(); }
};

struct ActionRegistration {
  std::string_view name;
  std::type_index type;
  std::unique_ptr<Action> (*build)(const nlohmann::json& value);
  // None of the program's actions has a schema, aliases or a deprecation.
  const nlohmann::json* json_schema = nullptr;
  std::span<const std::string_view> deprecated_aliases;
  std::optional<std::string_view> deprecation_message;
  std::string_view documentation;

  ActionRegistration* next = nullptr;  // list link, set by register_action
};

// Pushes onto the head of the process-wide list; lock-free, callable from
// static initialisers in any order.
void register_action(ActionRegistration& registration);

// Every registration, in the order the registrations were made.
std::vector<const ActionRegistration*> registered_actions();
const ActionRegistration* find_action(std::string_view name);

namespace detail {
template <class A>
struct ActionRegistrar {
  explicit ActionRegistrar(std::string_view documentation)
      : record{A::kName, typeid(A), &A::build, nullptr, {}, std::nullopt, documentation} {
    register_action(record);
  }
  ActionRegistration record;
};
}  // namespace detail

#define QUILLSET_GUI_CONCAT_INNER(a, b) a##b
#define QUILLSET_GUI_CONCAT(a, b) QUILLSET_GUI_CONCAT_INNER(a, b)
#define QUILLSET_GUI_REGISTER_ACTION(Type, documentation) \
  static ::quillset::gui::detail::ActionRegistrar<Type> QUILLSET_GUI_CONCAT(quillset_action_registrar_, __LINE__){documentation}

}  // namespace quillset::gui
