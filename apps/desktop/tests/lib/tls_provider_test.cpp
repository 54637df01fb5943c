/*
 * Checks that installing the TLS crypto provider a second time is accepted, and that only the
 * repeat call logs one debug event, whose fields name the operation and report the provider as
 * already installed.
 */
#include <gtest/gtest.h>

#include "lib/startup_steps.h"
#include "quillset/logging/testing/captured_events.h"

namespace {

using quillset::logging::Level;
using quillset::logging::testing::CapturedEvents;

TEST(TlsProviderInstall, ASecondInstallIsAcceptedWithOneDebugEvent) {
  // Events are captured from here on, so only the two installs below are counted.
  CapturedEvents events;
  quillset_desktop::detail::install_tls_crypto_provider();
  EXPECT_TRUE(events.with_target("quillset_desktop").empty());

  quillset_desktop::detail::install_tls_crypto_provider();
  const auto logged = events.with_target("quillset_desktop");
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0].level, Level::Debug);
  // The field names are compared as an ordered list, so their order is checked as well.
  EXPECT_EQ(logged[0].field_names(), (std::vector<std::string>{"operation", "outcome"}));
  EXPECT_EQ(logged[0].field("operation"), "tls_provider_install");
  EXPECT_EQ(logged[0].field("outcome"), "already_installed");
}

}  // namespace
