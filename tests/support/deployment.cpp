#include "support/deployment.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace lvtest {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

// Every rename of this process fails with EBUSY, as one over a mount point does.
bool refuseRenames() {
  std::vector<long> calls = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
  calls.push_back(SYS_rename);
#endif
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  // Another architecture's calls pass (the allow at the end).
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, static_cast<uint8_t>(calls.size() + 1)));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (size_t i = 0; i < calls.size(); ++i)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]),
                               static_cast<uint8_t>(calls.size() - i), 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EBUSY));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return kArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

std::string mountFileOver(const std::string& source, const std::string& target) {
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0)
    return source;
  return refuseRenames() ? target : "";
}

pid_t startAsFirstProcess(const std::function<int()>& body, bool* contained) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  std::fflush(nullptr);
  const pid_t outer = ::fork();
  if (outer == 0) {
    ::close(report[0]);
    const char mark = ::unshare(CLONE_NEWPID) == 0 ? 'c' : 'p';
    (void)!::write(report[1], &mark, 1);
    ::close(report[1]);
    if (mark == 'p') {
      const int code = body();
      std::fflush(nullptr);
      ::_exit(code);
    }
    // The first child made now is number 1 of the new namespace.
    const pid_t first = ::fork();
    if (first == 0) {
      const int code = body();
      std::fflush(nullptr);
      ::_exit(code);
    }
    // Only waits: the test's pipes are the first's, whose waits end when their
    // senders are gone.
    ::close_range(3, ~0U, 0);
    int status = 0;
    while (first > 0 && ::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  ::close(report[1]);
  char mark = 'p';
  if (outer < 0 || ::read(report[0], &mark, 1) != 1) mark = 'p';
  ::close(report[0]);
  if (contained != nullptr) *contained = mark == 'c';
  return outer;
}

int waitForChild(pid_t child) {
  if (child <= 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lvtest
