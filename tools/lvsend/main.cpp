// lvsend: hands one text to a running Lumaview, as another program on the panel
// would (a scanner's tag, a WEBfactory device message).
//
//   lvsend [-p PID] TEXT
//
// The text goes to the socket of the instance with that process id in
// $XDG_RUNTIME_DIR, or to the only instance running there. Exit status: 0 taken,
// 1 usage, 2 no instance found, 3 refused, 4 no answer.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: lvsend [-p PID] TEXT\n");
  return 1;
}

// Sockets of running instances (stale ones, whose program ended, are skipped).
std::vector<std::string> instances(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("lumaview-", 0) != 0 || name.size() < 14 || name.compare(name.size() - 5, 5, ".sock") != 0)
      continue;
    int pid = std::atoi(name.c_str() + 9);
    if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) found.push_back(folder + "/" + name);
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pid;
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "-p") == 0) {
    pid = argv[at + 1];
    at += 2;
  }
  if (at + 1 != argc) return usage();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    std::fprintf(stderr, "lvsend: XDG_RUNTIME_DIR is not set\n");
    return 2;
  }
  std::string path;
  if (!pid.empty()) {
    path = std::string(runtime) + "/lumaview-" + pid + ".sock";
  } else {
    std::vector<std::string> found = instances(runtime);
    if (found.size() != 1) {
      std::fprintf(stderr, "lvsend: %s; name one with -p PID\n",
                   found.empty() ? "no running Lumaview" : "several Lumaview instances run");
      for (const std::string& f : found) std::fprintf(stderr, "  %s\n", f.c_str());
      return 2;
    }
    path = found[0];
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "lvsend: %s: %s\n", path.c_str(), std::strerror(errno));
    return errno == EACCES || errno == EPERM ? 3 : 2;
  }
  const char* text = argv[at];
  size_t length = std::strlen(text);
  for (size_t sent = 0; sent < length;) {
    ssize_t n = send(fd, text + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char answer = 0;
  ssize_t got = recv(fd, &answer, 1, 0);
  close(fd);
  if (got == 1 && answer == 'A') return 0;
  if (got == 1 && answer == 'R') {
    std::fprintf(stderr, "lvsend: refused\n");
    return 3;
  }
  std::fprintf(stderr, "lvsend: no answer\n");
  return 4;
}
