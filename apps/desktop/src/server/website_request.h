#pragma once
// A request to the service's website. Every call to the website shares these
// rules: the path is joined to the base URL with its trailing "/" removed, the
// whole request may take 30 seconds, at most 10 MiB of answer body is read, a
// JSON body goes as "application/json; charset=utf-8", and the session token
// travels as a Bearer credential. Each call states its own differences (its
// method, its body, whether it follows a redirect) where it is made.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "quillset/http/client.h"

namespace quillset_desktop::server::website {

inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The base URL with every trailing "/" removed (no other character is trimmed).
std::string_view website_base(std::string_view website_url);

// The base URL joined with `path`, which begins with "/".
std::string website_path_url(std::string_view website_url, std::string_view path);

// A request of `method` to `path` below the website.
quillset::http::Request website_request(quillset::http::Method method, std::string_view website_url,
                                        std::string_view path);

// The token as held (not trimmed) in the Authorization header.
void add_bearer_token(quillset::http::Request& request, std::string_view token);

// `body` as the request's JSON body.
void set_json_body(quillset::http::Request& request, std::string body);

// A client for one request: the time limit and the body limit above, and the
// client's other defaults.
quillset::http::ClientOptions website_client_options();

}  // namespace quillset_desktop::server::website
