/*
 * Turns account-status client errors into text and classifies gRPC status codes. display() gives
 * the short form with a lowercase kind label, and debug() gives the structured form with
 * capitalized kind and code names and every string passed through quoted(). Both forms read the
 * kind through its tag, and only for Grpc through its code and operation. grpc_code_from_value and
 * is_retryable_grpc_code together decide, from a raw status value, whether a failure may be
 * retried.
 */
#include "server/client/error.h"

#include <fmt/format.h>

#include "quillset/base/text.h"

namespace quillset_desktop::server::client {
namespace {

// Lowercase label used by display(). The return after the switch serves a tag value outside the
// six enumerators.
std::string_view kind_label(ServerClientErrorKind::Tag tag) {
  switch (tag) {
    case ServerClientErrorKind::Tag::Runtime:
      return "runtime";
    case ServerClientErrorKind::Tag::Endpoint:
      return "endpoint";
    case ServerClientErrorKind::Tag::Transport:
      return "transport";
    case ServerClientErrorKind::Tag::Grpc:
      return "grpc";
    case ServerClientErrorKind::Tag::Contract:
      return "contract";
    case ServerClientErrorKind::Tag::Cancelled:
      return "cancelled";
  }
  // Reached only for a tag value that none of the cases names.
  return "runtime";
}

// Capitalized name used by the debug forms, spelled like the enumerator. It falls back to
// "Runtime" for a tag value that is not one of the enumerators, as kind_label does.
std::string_view kind_name(ServerClientErrorKind::Tag tag) {
  switch (tag) {
    case ServerClientErrorKind::Tag::Runtime:
      return "Runtime";
    case ServerClientErrorKind::Tag::Endpoint:
      return "Endpoint";
    case ServerClientErrorKind::Tag::Transport:
      return "Transport";
    case ServerClientErrorKind::Tag::Grpc:
      return "Grpc";
    case ServerClientErrorKind::Tag::Contract:
      return "Contract";
    case ServerClientErrorKind::Tag::Cancelled:
      return "Cancelled";
  }
  return "Runtime";
}

// A text in double quotes with the usual escapes, so that a message with
// line breaks or quotes stays on one line and reads back unambiguously.
std::string quoted(std::string_view text) {
  // Each pass consumes one decoded unit. An invalid byte becomes \xNN, a multi-byte character is
  // copied whole, and a one-byte unit goes through the escape switch. Example: the three bytes a,
  // newline, b give "a\nb" with the quotes, and a lone 0xFF byte gives \xff.
  std::string out = "\"";
  while (!text.empty()) {
    // Taken before decoding. It is used only as the first byte of an invalid unit or as the whole
    // of a one-byte unit.
    const char c = text[0];
    const quillset::text::Utf8Unit unit = quillset::text::decode_utf8(text, 0);
    if (!unit.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      text.remove_prefix(1);
      continue;
    }
    if (unit.length > 1) {
      out.append(text.substr(0, unit.length));
      text.remove_prefix(unit.length);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
    text.remove_prefix(1);
  }
  out += "\"";
  return out;
}

// A present count of 3 prints as Some(3), and an empty one prints as None.
std::string count_debug(const std::optional<std::uint32_t>& count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

}  // namespace

// The name matches the enumerator spelling. The final return covers a value outside the seventeen
// named codes.
std::string_view grpc_code_name(GrpcCode code) {
  switch (code) {
    case GrpcCode::Ok:
      return "Ok";
    case GrpcCode::Cancelled:
      return "Cancelled";
    case GrpcCode::Unknown:
      return "Unknown";
    case GrpcCode::InvalidArgument:
      return "InvalidArgument";
    case GrpcCode::DeadlineExceeded:
      return "DeadlineExceeded";
    case GrpcCode::NotFound:
      return "NotFound";
    case GrpcCode::AlreadyExists:
      return "AlreadyExists";
    case GrpcCode::PermissionDenied:
      return "PermissionDenied";
    case GrpcCode::ResourceExhausted:
      return "ResourceExhausted";
    case GrpcCode::FailedPrecondition:
      return "FailedPrecondition";
    case GrpcCode::Aborted:
      return "Aborted";
    case GrpcCode::OutOfRange:
      return "OutOfRange";
    case GrpcCode::Unimplemented:
      return "Unimplemented";
    case GrpcCode::Internal:
      return "Internal";
    case GrpcCode::Unavailable:
      return "Unavailable";
    case GrpcCode::DataLoss:
      return "DataLoss";
    case GrpcCode::Unauthenticated:
      return "Unauthenticated";
  }
  return "Unknown";
}

// Wire values match the enumerators one to one, so any value in 0..16 is cast directly. For
// example, 14 gives Unavailable, while -1 or 17 give Unknown.
GrpcCode grpc_code_from_value(int value) {
  if (value < 0 || value > 16) return GrpcCode::Unknown;
  return static_cast<GrpcCode>(value);
}

// Every code has an explicit case, and only four return true. The trailing false covers a value
// outside the enum.
bool is_retryable_grpc_code(GrpcCode code) {
  switch (code) {
    case GrpcCode::DeadlineExceeded:
    case GrpcCode::Aborted:
    case GrpcCode::Internal:
    case GrpcCode::Unavailable:
      return true;
    case GrpcCode::Ok:
    case GrpcCode::Cancelled:
    case GrpcCode::Unknown:
    case GrpcCode::InvalidArgument:
    case GrpcCode::NotFound:
    case GrpcCode::AlreadyExists:
    case GrpcCode::PermissionDenied:
    case GrpcCode::ResourceExhausted:
    case GrpcCode::FailedPrecondition:
    case GrpcCode::OutOfRange:
    case GrpcCode::Unimplemented:
    case GrpcCode::DataLoss:
    case GrpcCode::Unauthenticated:
      return false;
  }
  return false;
}

// Only Grpc carries a code and an operation, so every other tag prints its bare name. For Grpc,
// the operation is quoted and the code is named, as in Grpc { code: Unavailable, operation:
// "get_account_status" }.
std::string ServerClientErrorKind::debug() const {
  if (m_tag != Tag::Grpc) return std::string(kind_name(m_tag));
  return fmt::format("Grpc {{ code: {}, operation: {} }}", grpc_code_name(m_code), quoted(m_operation));
}

// Unlike debug(), this inserts the operation and message unquoted. For example, kind Transport
// with message "refused" gives "transport: refused".
std::string ServerClientError::display() const {
  if (kind.tag() == ServerClientErrorKind::Tag::Grpc) {
    return fmt::format("grpc {} {}: {}", kind.operation(), grpc_code_name(kind.code()), message);
  }
  return fmt::format("{}: {}", kind_label(kind.tag()), message);
}

// Nests kind.debug() and quotes the message, so any line break in the message stays escaped and
// the form stays on one line.
std::string ServerClientError::debug() const {
  return fmt::format(
      "ServerClientError {{ kind: {}, message: {}, retryable: {}, attempt_count: {}, retry_count: {} }}",
      kind.debug(), quoted(message), retryable, count_debug(attempt_count), count_debug(retry_count));
}

// The message is the runtime error's text as given, and both counts are left empty.
ServerClientError runtime_creation_error(const quillset::runtime::RuntimeError& error) {
  return ServerClientError{ServerClientErrorKind::runtime(), error.message, true, std::nullopt, std::nullopt};
}

}  // namespace quillset_desktop::server::client
