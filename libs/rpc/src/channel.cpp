/*
 * Turns an endpoint URL into a gRPC target, builds a channel with TLS or insecure credentials and
 * tuned arguments, and waits until a channel is connected or has failed. create_channel first
 * installs gRPC log forwarding, then runs channel_target, picks credentials and hands
 * channel_arguments to gRPC. Each failure comes back as a ChannelError whose kind separates a bad
 * endpoint, TLS setup, a failed connection and a timeout. wait_for_connected drives the
 * connectivity state of a Channel that create_channel returned.
 */
#include "quillset/rpc/channel.h"

#include <charconv>
#include <string>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <uriparser/Uri.h>

#include "quillset/rpc/grpc_channel.h"
#include "quillset/rpc/log_forwarding.h"
#include "quillset/rpc/root_certificates.h"

namespace quillset::rpc {
namespace {

// uriparser leaves both pointers null for a component the URI lacks, which becomes an empty view
// here; otherwise the view points into the parsed text.
std::string_view text_of(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// ASCII-only and independent of locale, so a scheme written "HTTPS" compares equal to "https".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ChannelError invalid(std::string message) { return ChannelError{ChannelError::Kind::InvalidEndpoint, std::move(message)}; }

}  // namespace

Result<std::string, ChannelError> channel_target(std::string_view endpoint) {
  UriUriA uri;
  const char* error_at = nullptr;
  // The whole view is parsed by its explicit end, so the endpoint needs no terminating NUL;
  // error_at marks the first byte the parser refused.
  if (uriParseSingleUriExA(&uri, endpoint.data(), endpoint.data() + endpoint.size(), &error_at) != URI_SUCCESS) {
    const auto offset = error_at != nullptr ? error_at - endpoint.data() : 0;
    return Unexpected(invalid("invalid URI character at byte " + std::to_string(offset)));
  }
  // Copies are taken here because uriFreeUriMembersA below runs before they are used.
  const std::string scheme = lower(text_of(uri.scheme));
  const std::string host(text_of(uri.hostText));
  const std::string port_text(text_of(uri.portText));
  // The brackets of an IPv6 or IPvFuture host are not part of hostText, so this flag lets them be
  // put back when the target is built.
  const bool ipv6 = uri.hostData.ip6 != nullptr || text_of(uri.hostData.ipFuture).size() > 0;
  uriFreeUriMembersA(&uri);

  if (scheme.empty()) return Unexpected(invalid("invalid URI: missing scheme"));
  if (host.empty()) return Unexpected(invalid("invalid URI: missing host"));
  std::string port = port_text;
  if (port.empty()) {
    // Only a scheme that lower-cases to "https" gets 443; every other scheme, unknown ones
    // included, gets 80.
    port = scheme == "https" ? "443" : "80";
  } else {
    unsigned value = 0;
    // from_chars stops at the first non-digit, so the end check rejects "12ab", and the range
    // check rejects values such as 99999.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return Unexpected(invalid("invalid URI: invalid port"));
    }
  }
  // An IPv6 host is bracketed so that the colon before the port cannot be read as part of the
  // address.
  return "dns:///" + (ipv6 ? "[" + host + "]" : host) + ":" + port;
}

// Each duration's count() becomes the integer value; the test expects 60 s to appear as 60000.
grpc::ChannelArguments channel_arguments(const ChannelOptions& options) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(options.keepalive_interval.count()));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(options.keepalive_timeout.count()));
  // gRPC gives each connection attempt the larger of this and the next
  // reconnect time as its deadline (despite the name, it is not a back-off
  // here: a failed attempt ends the channel's use). Left at its 20 s
  // default, a peer that accepts and never answers fails the attempt early.
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(options.connect_timeout.count()));
  // gRPC shares connections between channels to the same target by default;
  // a channel that is dropped after a failure must take its connection along.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return arguments;
}

Result<std::shared_ptr<Channel>, ChannelError> create_channel(std::string_view endpoint,
                                                            const ChannelOptions& options) {
  // Installed before any gRPC work, so the channel's own log lines are redacted; repeated calls
  // install only once.
  install_grpc_log_forwarding();
  Result<std::string, ChannelError> target = channel_target(endpoint);
  if (!target) return Unexpected(std::move(target).error());

  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (options.use_tls) {
    // Failing to find any root certificate ends TLS setup, with the loader's message as the error.
    Result<std::string, std::string> roots = load_root_certificates();
    if (!roots) return Unexpected(ChannelError{ChannelError::Kind::Tls, std::move(roots).error()});
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = std::move(roots).value();
    credentials = grpc::SslCredentials(tls);
    if (!credentials) {
      return Unexpected(ChannelError{ChannelError::Kind::Tls, "TLS credentials could not be created"});
    }
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }

  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(*target, credentials, channel_arguments(options));
  // A null channel is reported as InvalidEndpoint, the same kind as a malformed URL.
  if (!channel) return Unexpected(invalid("the channel could not be created"));
  return std::make_shared<Channel>(std::move(channel));
}

// The timeout becomes one system-clock deadline before the loop, so every wait shares it rather
// than starting over.
Result<void, ChannelError> wait_for_connected(const Channel& channel, std::chrono::steady_clock::duration timeout) {
  grpc::Channel& connection = *channel.grpc_channel();
  const auto deadline =
      std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout);
  for (;;) {
    // Passing true makes an idle channel start connecting; without it the wait would see no state
    // change before the deadline.
    const grpc_connectivity_state state = connection.GetState(/*try_to_connect=*/true);
    switch (state) {
      case GRPC_CHANNEL_READY:
        return {};
      // A refused or failed attempt ends the wait at once with Connect, without waiting out the
      // timeout.
      case GRPC_CHANNEL_TRANSIENT_FAILURE:
      case GRPC_CHANNEL_SHUTDOWN:
        return Unexpected(ChannelError{ChannelError::Kind::Connect, "transport error"});
      case GRPC_CHANNEL_IDLE:
      case GRPC_CHANNEL_CONNECTING:
        break;
    }
    // WaitForStateChange returns false only when the deadline passes with the state unchanged;
    // otherwise the loop reads the new state.
    if (!connection.WaitForStateChange(state, deadline)) {
      return Unexpected(ChannelError{ChannelError::Kind::ConnectTimeout, "timed out"});
    }
  }
}

}  // namespace quillset::rpc
