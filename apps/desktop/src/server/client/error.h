#pragma once
// The error of the account-status client: what failed, a description, and
// whether a new attempt may succeed, which drives the retry and the channel
// reset. Its display form goes into the `error` field of events; its debug
// form is what a fatal start-up failure prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillset/runtime/runtime.h"

namespace quillset_desktop::server::client {

// gRPC status codes by their wire values.
enum class GrpcCode : std::uint8_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Ok", "Cancelled", ..., "Unauthenticated".
std::string_view grpc_code_name(GrpcCode code);

// A value outside 0..16 counts as Unknown.
GrpcCode grpc_code_from_value(int value);

// Exactly DeadlineExceeded, Aborted, Internal and Unavailable.
bool is_retryable_grpc_code(GrpcCode code);

class ServerClientErrorKind {
 public:
  enum class Tag : std::uint8_t { Runtime = 0, Endpoint = 1, Transport = 2, Grpc = 3, Contract = 4, Cancelled = 5 };

  static ServerClientErrorKind runtime() { return ServerClientErrorKind(Tag::Runtime); }
  static ServerClientErrorKind endpoint() { return ServerClientErrorKind(Tag::Endpoint); }
  static ServerClientErrorKind transport() { return ServerClientErrorKind(Tag::Transport); }
  static ServerClientErrorKind grpc(GrpcCode code, std::string operation) {
    ServerClientErrorKind kind(Tag::Grpc);
    kind.m_code = code;
    kind.m_operation = std::move(operation);
    return kind;
  }
  static ServerClientErrorKind contract() { return ServerClientErrorKind(Tag::Contract); }
  static ServerClientErrorKind cancelled() { return ServerClientErrorKind(Tag::Cancelled); }

  Tag tag() const { return m_tag; }
  // Meaningful for Grpc only.
  GrpcCode code() const { return m_code; }
  const std::string& operation() const { return m_operation; }

  // "Runtime", ..., or `Grpc { code: Unavailable, operation: "get_account_status" }`.
  std::string debug() const;

  friend bool operator==(const ServerClientErrorKind&, const ServerClientErrorKind&) = default;

 private:
  explicit ServerClientErrorKind(Tag tag) : m_tag(tag) {}

  Tag m_tag;
  GrpcCode m_code = GrpcCode::Ok;
  std::string m_operation;
};

struct ServerClientError {
  ServerClientErrorKind kind = ServerClientErrorKind::runtime();
  std::string message;
  bool retryable = false;
  // Left empty by every producer; they show in the debug form only.
  std::optional<std::uint32_t> attempt_count;
  std::optional<std::uint32_t> retry_count;

  // "grpc get_account_status Unavailable: <message>" for Grpc, "<label>: <message>" otherwise.
  std::string display() const;
  // `ServerClientError { kind: Runtime, message: "...", retryable: true, attempt_count: None, retry_count: None }`.
  std::string debug() const;

  friend bool operator==(const ServerClientError&, const ServerClientError&) = default;
};

// The error a runtime that cannot be created turns into: kind Runtime, the
// system's error text, retryable.
ServerClientError runtime_creation_error(const quillset::runtime::RuntimeError& error);

}  // namespace quillset_desktop::server::client
