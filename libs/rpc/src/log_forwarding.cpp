#include "quillset/rpc/log_forwarding.h"

#include <mutex>
#include <string>
#include <string_view>

#include <grpc/support/log.h>

#include "quillset/logging/log.h"

namespace quillset::rpc {
namespace {

// gRPC's transport traces, when someone turns them on, print request headers;
// the authorization value must not reach a log line.
std::string without_credentials(std::string_view text) {
  static constexpr std::string_view kScheme = "Bearer ";
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t at = text.find(kScheme);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at + kScheme.size()));
    out.append("<redacted>");
    std::size_t end = at + kScheme.size();
    while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"' && text[end] != '\n') ++end;
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

logging::Level level_of(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_ERROR:
      return logging::Level::Error;
    case GPR_LOG_SEVERITY_INFO:
      return logging::Level::Info;
    case GPR_LOG_SEVERITY_DEBUG:
      return logging::Level::Debug;
  }
  return logging::Level::Error;
}

void forward(gpr_log_func_args* args) {
  const logging::Level level = level_of(args->severity);
  if (!logging::detail::enabled(level, kGrpcLogTarget)) return;
  const std::string message = without_credentials(args->message != nullptr ? args->message : "");
  QLOG_EVENT(level, kGrpcLogTarget, message, field("file", args->file != nullptr ? args->file : ""),
             field("line", args->line));
}

}  // namespace

void install_grpc_log_forwarding() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function(&forward); });
}

}  // namespace quillset::rpc
