/*
 * Starts an X server as a child process, learns from a pipe which display number it took, and ends
 * it again. start() calls stop() first, so one object holds at most one server and can be started
 * repeatedly; a failed start leaves no child behind and the object reset. A separate probe
 * connects to a VNC port on the loopback address until a server there sends its complete version
 * line.
 */
#include "support/x_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace lvtest {

bool XServer::start(std::vector<std::string> args, const std::string& logPath, int seconds) {
  stop();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // The 3 has to match the descriptor number the child gives the pipe's write end before exec.
  args.push_back("-displayfd");
  args.push_back("3");
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) _exit(126);
    // The write end as descriptor 3, open across exec (dup2 onto itself would keep the close-on-exec flag).
    if (fds[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(fds[1], 3) < 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return false;
  }
  // The number comes as decimal digits and a newline once the server listens.
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The time left is computed anew for each byte, so slowly arriving digits cannot stretch the
    // wait past `seconds`. If the child exits early, the read returns 0 because the parent has
    // closed its own write end.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    char c;
    if (left <= 0 || ::poll(&wait, 1, left) <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    stop();
    return false;
  }
  number_ = std::stoi(number);
  display_ = ":" + number;
  return true;
}

void XServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = false;
    // Up to 1000 checks 10 ms apart give the server about ten seconds to end by itself; after that
    // it is killed and reaped with a blocking wait.
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_ = -1;
  number_ = -1;
  display_.clear();
}

bool waitForVncGreeting(uint16_t port, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string greeting;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd wait{fd, POLLIN, 0};
      char buffer[12];
      while (greeting.size() < sizeof buffer && std::chrono::steady_clock::now() < end && ::poll(&wait, 1, 100) >= 0) {
        if ((wait.revents & POLLIN) == 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer - greeting.size(), 0);
        if (n <= 0) break;
        greeting.append(buffer, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    // A version line such as "RFB 003.008\n" is exactly 12 bytes; anything shorter or different
    // leads to a new connection until the time is up.
    if (greeting.rfind("RFB ", 0) == 0 && greeting.size() == 12) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace lvtest
