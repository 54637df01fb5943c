/*
 * Builds requests to the website. The path is appended to the base URL after its trailing slashes
 * are stripped, a bearer header or JSON body is added on request, and the client options carry the
 * shared time and size limits.
 */
#include "server/website_request.h"

#include <utility>

namespace quillset_desktop::server::website {

std::string_view website_base(std::string_view website_url) {
  while (website_url.ends_with('/')) {
    website_url.remove_suffix(1);
  }
  return website_url;
}

std::string website_path_url(std::string_view website_url, std::string_view path) {
  std::string url(website_base(website_url));
  url += path;
  return url;
}

quillset::http::Request website_request(quillset::http::Method method, std::string_view website_url,
                                        std::string_view path) {
  quillset::http::Request request;
  request.method = method;
  request.url = website_path_url(website_url, path);
  return request;
}

void add_bearer_token(quillset::http::Request& request, std::string_view token) {
  // Appends a new header on each call, so calling this twice leaves two Authorization headers.
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

void set_json_body(quillset::http::Request& request, std::string body) {
  request.body = std::move(body);
  request.content_type = std::string(kJsonContentType);
}

quillset::http::ClientOptions website_client_options() {
  quillset::http::ClientOptions options;
  options.timeout = kRequestTimeout;
  options.body_limit = kBodyLimit;
  return options;
}

}  // namespace quillset_desktop::server::website
