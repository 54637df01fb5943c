// Runs against a real gnome-keyring-daemon on a private session bus started
// per test (each case is its own process under CTest).
#include "quillset/keyring/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "quillset/keyring/entry.h"
#include "quillset/keyring/testing/secret_service_daemon.h"

namespace quillset::keyring {
namespace {

using testing::SecretServiceDaemon;

std::unique_ptr<SecretServiceDaemon> start_bus(SecretServiceDaemon::Kind kind) {
  auto daemon = SecretServiceDaemon::start(kind);
  if (!daemon) {
    ADD_FAILURE() << daemon.error();
    return nullptr;
  }
  (*daemon)->use_in_this_process();
  return std::move(daemon).value();
}

// What another Secret Service client sees: the items for (service, account)
// by attributes alone, as `secret-tool search` would list them.
std::vector<std::pair<std::string, std::string>> items_seen_by_other_clients(const char* service,
                                                                             const char* account) {
  std::vector<std::pair<std::string, std::string>> found;
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (secrets == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return found;
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GList* items = secret_service_search_sync(
      secrets, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    gchar* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    found.emplace_back(label, value != nullptr ? secret_value_get_text(value) : "");
    g_free(label);
    if (value != nullptr) {
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  return found;
}

TEST(SecretServiceStore, WriteReadOverwriteDelete) {
  auto bus = start_bus(SecretServiceDaemon::Kind::Keyring);
  ASSERT_TRUE(bus);
  auto store = make_secret_service_store();
  ASSERT_TRUE(store) << store.error().display();
  auto entry = Entry::create_in(**store, "quillset-test", "session-token");
  ASSERT_TRUE(entry);

  auto missing = entry->get_password();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_entry()) << missing.error().display();

  ASSERT_TRUE(entry->set_password("first"));
  ASSERT_TRUE(entry->set_password("second"));
  auto read = entry->get_password();
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, "second");
  // One item, replaced in place, with a label a person can place.
  auto seen = items_seen_by_other_clients("quillset-test", "session-token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "Quillset session-token (quillset-test)");
  EXPECT_EQ(seen[0].second, "second");

  ASSERT_TRUE(entry->delete_credential());
  auto again = entry->delete_credential();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_no_entry());
  auto gone = entry->get_password();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_no_entry());
  EXPECT_TRUE(items_seen_by_other_clients("quillset-test", "session-token").empty());
}

TEST(SecretServiceStore, SecretsAreKeptExactlyAndAddressesAreSeparate) {
  auto bus = start_bus(SecretServiceDaemon::Kind::Keyring);
  ASSERT_TRUE(bus);
  auto store = make_secret_service_store();
  ASSERT_TRUE(store) << store.error().display();
  auto entry = Entry::create_in(**store, "quillset", "session-token");
  auto local = Entry::create_in(**store, "quillset-local", "session-token");
  ASSERT_TRUE(entry && local);
  for (const std::string secret : {"", "  padded\t\n", "caf\xc3\xa9 \xe2\x9c\x93"}) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(entry->set_password(secret));
    auto read = entry->get_password();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, secret);
  }
  EXPECT_TRUE(local->get_password().error().is_no_entry());

  // A second store (as in the next run of the program) reads what was written.
  auto next = make_secret_service_store();
  ASSERT_TRUE(next);
  auto reread = Entry::create_in(**next, "quillset", "session-token");
  ASSERT_TRUE(reread);
  auto read = reread->get_password();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "caf\xc3\xa9 \xe2\x9c\x93");

  auto not_text = entry->set_password("\xff\xfe");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind(), ErrorKind::BadEncoding);
  auto bad_address = (**store).build(std::string("nul\0inside", 10), "session-token");
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().kind(), ErrorKind::InvalidAddress);
}

TEST(SecretServiceStore, NoSessionBusFailsCleanly) {
  const auto runtime = std::filesystem::temp_directory_path() / ("quillset-no-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  testing::remove_session_bus_from_environment(runtime.string());
  auto store = make_secret_service_store();
  std::filesystem::remove_all(runtime);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_TRUE(store.error().display().starts_with(
      "The credential store cannot be reached: connecting to the D-Bus session bus: "))
      << store.error().display();
}

TEST(SecretServiceStore, BusWithoutSecretServiceFailsCleanly) {
  auto bus = start_bus(SecretServiceDaemon::Kind::BusOnly);
  ASSERT_TRUE(bus);
  auto store = make_secret_service_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_TRUE(store.error().display().starts_with("The credential store cannot be reached: opening the Secret Service: "))
      << store.error().display();
}

TEST(SecretServiceStore, LockedKeyringIsReportedNeverPromptedFor) {
  auto bus = start_bus(SecretServiceDaemon::Kind::Keyring);
  ASSERT_TRUE(bus);
  auto store = make_secret_service_store();
  ASSERT_TRUE(store) << store.error().display();
  auto entry = Entry::create_in(**store, "quillset", "session-token");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_password("secret"));
  auto locked = bus->lock_default_keyring();
  ASSERT_TRUE(locked) << locked.error();

  // A locked item is there: neither "missing" nor silently skipped.
  auto read = entry->get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "The credential store cannot be reached: the keyring item is locked");
  auto deleted = entry->delete_credential();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::NoStorageAccess);
  auto written = entry->set_password("other");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::NoStorageAccess) << written.error().display();

  auto another = make_secret_service_store();
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().display(), "The credential store cannot be reached: the default keyring is locked");
}

// A peer that owns the Secret Service name on the bus and never answers.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(m_connection, &SilentSecretService::swallow_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~SilentSecretService() {
    if (m_connection != nullptr) {
      g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
      g_object_unref(m_connection);
    }
  }

 private:
  static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* m_connection = nullptr;
};

TEST(SecretServiceStore, SilentServiceTimesOutInsteadOfHanging) {
  auto bus = start_bus(SecretServiceDaemon::Kind::BusOnly);
  ASSERT_TRUE(bus);
  SilentSecretService silent(bus->bus_address());
  SecretServiceOptions options;
  options.call_timeout = std::chrono::milliseconds(300);
  auto store = make_secret_service_store(options);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::NoStorageAccess);
  EXPECT_NE(store.error().display().find("no answer within 300 ms"), std::string::npos) << store.error().display();
}

}  // namespace
}  // namespace quillset::keyring
