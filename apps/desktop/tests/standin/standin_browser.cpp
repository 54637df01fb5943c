// A stand-in web browser for end-to-end runs: registered as the desktop's
// default http handler, it follows the URL it is given through the
// stand-in website's redirects to the program's loopback callback, as a real
// browser would after the user signed in. Only loopback hosts are followed.
// Each step is appended to the file named by QUILLSET_STANDIN_BROWSER_LOG
// without its query (which carries the one-time callback token). The names
// of its environment variables go, one a line, to the file named by
// QUILLSET_STANDIN_BROWSER_ENV when that is set, and the numbers of the
// descriptors it was started with to the one named by
// QUILLSET_STANDIN_BROWSER_FDS; what its standard error is (device, inode
// and whether it blocks) to the one named by QUILLSET_STANDIN_BROWSER_STDERR.
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Url {
  std::string origin;  // "http://host:port"
  std::string host;
  std::string target;  // path and query
  std::string path;
};

std::optional<Url> parse(const std::string& text) {
  constexpr std::string_view kScheme = "http://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  const auto slash = text.find('/', kScheme.size());
  Url url;
  url.origin = text.substr(0, slash);
  const std::string authority = url.origin.substr(kScheme.size());
  url.host = authority.substr(0, authority.find(':'));
  url.target = slash == std::string::npos ? "/" : text.substr(slash);
  url.path = url.target.substr(0, url.target.find('?'));
  if (url.host != "localhost" && url.host != "127.0.0.1") return std::nullopt;
  return url;
}

void note(const std::string& line) {
  const char* path = std::getenv("QUILLSET_STANDIN_BROWSER_LOG");
  if (path == nullptr) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

// The descriptors open now, but the one that lists them.
std::vector<int> open_descriptors() {
  std::vector<int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) found.push_back(fd);
  }
  ::closedir(dir);
  return found;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
  // First, before this program opens anything of its own.
  if (const char* fds_path = std::getenv("QUILLSET_STANDIN_BROWSER_FDS")) {
    const std::vector<int> inherited = open_descriptors();
    std::ofstream fds(fds_path);
    for (const int fd : inherited) fds << fd << "\n";
  }
  if (const char* stderr_path = std::getenv("QUILLSET_STANDIN_BROWSER_STDERR")) {
    struct stat info {};
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (::fstat(STDERR_FILENO, &info) == 0 && flags >= 0) {
      std::ofstream(stderr_path) << info.st_dev << ":" << info.st_ino << " "
                                 << ((flags & O_NONBLOCK) != 0 ? "nonblocking" : "blocking") << "\n";
    }
  }
  if (const char* env_path = std::getenv("QUILLSET_STANDIN_BROWSER_ENV")) {
    std::ofstream names(env_path);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      names << text.substr(0, text.find('=')) << "\n";
    }
  }
  if (argc < 2) {
    note("no URL");
    return 2;
  }
  std::string next = argv[1];
  for (int hop = 0; hop < 10; ++hop) {
    auto url = parse(next);
    if (!url) {
      note("refused a non-loopback URL");
      return 1;
    }
    httplib::Client client(url->origin);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto response = client.Get(url->target);
    if (!response) {
      note("GET " + url->origin + url->path + " -> " + httplib::to_string(response.error()));
      return 1;
    }
    note("GET " + url->origin + url->path + " -> " + std::to_string(response->status));
    if (response->status < 300 || response->status >= 400 || !response->has_header("Location")) {
      note(response->status == 200 ? "page shown" : "error page shown");
      return 0;
    }
    next = response->get_header_value("Location");
  }
  note("too many redirects");
  return 1;
}
