/*
 * Checks the text forms of ServerClientError and the gRPC status code helpers, and checks how the
 * server runtime starts its worker threads. The table-driven tests build errors through error_of
 * or runtime_creation_error. They then compare display() or debug() against a literal, with
 * SCOPED_TRACE naming the case that failed. The runtime test reads a worker's thread name on that
 * worker and passes it back to the test thread through a promise.
 */
#include "server/client/error.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "quillset/logging/thread_name.h"
#include "server/client/client.h"
#include "server/store.h"

namespace quillset_desktop::server::client {
namespace {

// Builds an error with attempt_count and retry_count both empty, which debug() prints as None; a
// case that needs counts sets them afterwards.
ServerClientError error_of(ServerClientErrorKind kind, std::string message, bool retryable) {
  return ServerClientError{std::move(kind), std::move(message), retryable, std::nullopt, std::nullopt};
}

// display() gives "kind: message" for plain kinds, while a gRPC kind adds its operation and code
// name; e.g. Unavailable on get_account_status with "server down" gives "grpc get_account_status
// Unavailable: server down".
TEST(ServerClientError, DisplayForms) {
  struct Case {
    const char* name;
    ServerClientError error;
    const char* display;
  };
  const Case cases[] = {
      {"runtime", error_of(ServerClientErrorKind::runtime(), "poisoned lock: another task failed inside", true),
       "runtime: poisoned lock: another task failed inside"},
      {"endpoint", error_of(ServerClientErrorKind::endpoint(), "invalid URI: missing scheme", false),
       "endpoint: invalid URI: missing scheme"},
      {"transport", error_of(ServerClientErrorKind::transport(), "transport error", true),
       "transport: transport error"},
      {"contract", error_of(ServerClientErrorKind::contract(), "Account status is missing a plan.", false),
       "contract: Account status is missing a plan."},
      {"cancelled", error_of(ServerClientErrorKind::cancelled(), "stopped", false), "cancelled: stopped"},
      {"grpc unavailable",
       error_of(ServerClientErrorKind::grpc(GrpcCode::Unavailable, "get_account_status"), "server down", true),
       "grpc get_account_status Unavailable: server down"},
      {"grpc unauthenticated",
       error_of(ServerClientErrorKind::grpc(GrpcCode::Unauthenticated, "get_account_status"), "bad token", false),
       "grpc get_account_status Unauthenticated: bad token"},
  };
  for (const Case& c : cases) {
    // Tags any failing expectation with the case name, so one loop covers every case without
    // hiding which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

// debug() prints every field in a struct-like form: a gRPC kind shows its code and quoted
// operation, the message is quoted with escapes, and optional counts print as None or Some(n).
TEST(ServerClientError, DebugForms) {
  struct Case {
    const char* name;
    ServerClientError error;
    const char* debug;
  };
  // Counts are set after construction because error_of leaves both empty; 3 and 2 must print as
  // Some(3) and Some(2).
  ServerClientError counted = error_of(ServerClientErrorKind::transport(), "x", true);
  counted.attempt_count = 3;
  counted.retry_count = 2;
  const Case cases[] = {
      {"runtime from the system",
       runtime_creation_error(quillset::runtime::RuntimeError{"Resource temporarily unavailable (os error 11)"}),
       "ServerClientError { kind: Runtime, message: \"Resource temporarily unavailable (os error 11)\", "
       "retryable: true, attempt_count: None, retry_count: None }"},
      {"grpc with its fields",
       error_of(ServerClientErrorKind::grpc(GrpcCode::DeadlineExceeded, "get_account_status"), "late", true),
       "ServerClientError { kind: Grpc { code: DeadlineExceeded, operation: \"get_account_status\" }, "
       "message: \"late\", retryable: true, attempt_count: None, retry_count: None }"},
      {"escapes in the message", error_of(ServerClientErrorKind::contract(), "a \"b\"\\\n\t\x01\xc3\xa9\xff", false),
       "ServerClientError { kind: Contract, message: \"a \\\"b\\\"\\\\\\n\\t\\u{1}\xc3\xa9\\xff\", "
       "retryable: false, attempt_count: None, retry_count: None }"},
      {"counts when present", counted,
       "ServerClientError { kind: Transport, message: \"x\", retryable: true, attempt_count: Some(3), "
       "retry_count: Some(2) }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// For each value from 0 to 16, grpc_code_name must return names[value]. Only 4, 10, 13 and 14
// count as retryable; these index DeadlineExceeded, Aborted, Internal and Unavailable.
TEST(GrpcCode, NamesAndRetryability) {
  const std::vector<std::string> names = {
      "Ok",       "Cancelled",         "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",     "OutOfRange",
      "Unimplemented", "Internal",      "Unavailable",       "DataLoss",        "Unauthenticated"};
  for (int value = 0; value <= 16; ++value) {
    SCOPED_TRACE(value);
    const GrpcCode code = grpc_code_from_value(value);
    EXPECT_EQ(grpc_code_name(code), names[static_cast<std::size_t>(value)]);
    const bool retryable = value == 4 || value == 10 || value == 13 || value == 14;
    EXPECT_EQ(is_retryable_grpc_code(code), retryable);
  }
  // Values outside 0..16 on either side fall back to Unknown.
  EXPECT_EQ(grpc_code_from_value(17), GrpcCode::Unknown);
  EXPECT_EQ(grpc_code_from_value(-1), GrpcCode::Unknown);
}

TEST(ServerRuntime, TwoWorkersNamedForTheServer) {
  auto runtime = store::create_server_runtime();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ((*runtime)->worker_count(), 2u);
  // get() blocks the test until the spawned task has run, so the name is the one set on a runtime
  // worker, not on the test thread.
  std::promise<std::string> name_of_worker;
  (*runtime)->spawn([&] { name_of_worker.set_value(quillset::logging::current_thread_name()); });
  const std::string name = name_of_worker.get_future().get();
  // The system keeps the first 15 bytes of "quillset-plyx-server".
  EXPECT_EQ(name, "quillset-plyx-s");
}

}  // namespace
}  // namespace quillset_desktop::server::client
