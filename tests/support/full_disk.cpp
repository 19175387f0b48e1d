/*
 * Runs a test body in a forked child and brings back its output and exit code, and lowers this
 * process's file size limit while an object lives. The parent reads the pipe to its end before it
 * waits, so a child with much output cannot block on a full pipe. The limit's signal handler takes
 * its action from one variable shared by the process.
 */
#include "support/full_disk.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "core/log.h"

namespace lvtest {

ChildRun runInChild(const std::function<int()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, "no pipe"};
  // Buffered lines of the parent must not be written twice.
  LOG_flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return {-1, "no fork"};
  }
  if (pid == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[1]);
    const int code = body();
    LOG_flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
  ::close(pipeEnds[1]);
  ChildRun run{-1, ""};
  char block[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], block, sizeof block)) != 0;) {
    if (n > 0) run.output.append(block, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

namespace {

void (*volatile firstRefusal)() = nullptr;

void refused(int) {
  if (void (*action)() = firstRefusal) {
    // Cleared before the action runs, so a later refused write, even one of the action's own, does
    // not start it again.
    firstRefusal = nullptr;
    action();
  }
}

}  // namespace

FileSizeLimit::FileSizeLimit(off_t bytes, void (*meanwhile)()) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_ = limit.rlim_cur;
  firstRefusal = meanwhile;
  std::signal(SIGXFSZ, meanwhile != nullptr ? refused : SIG_IGN);
  // Only the soft limit is lowered: with the hard one untouched, the destructor can raise it again
  // without privilege.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace lvtest
