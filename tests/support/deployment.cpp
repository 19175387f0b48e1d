#include "support/deployment.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

namespace {
// Every later I/O of the volume fails, nothing more reaches it: a card pulled.
constexpr unsigned long kExt4Shutdown = _IOR('X', 125, __u32);
constexpr __u32 kShutdownNoLogFlush = 2;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

PluggableCard::PluggableCard(const std::string& folder) : folder_(folder) {
  if (::geteuid() != 0) return;
  char pattern[] = "/tmp/lumaview-card-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  images_ = pattern;
  const std::string image = images_ + "/card0.img";
  if (!run("truncate -s 32M " + image + " && mkfs.ext4 -q -F " + image)) return;
  mounted_ = mount();
}

PluggableCard::~PluggableCard() {
  if (mounted_) ::umount2((images_ + "/slot" + std::to_string(plugs_)).c_str(), MNT_DETACH);
  ::unlink(folder_.c_str());
  if (!images_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(images_, ec);
  }
}

// The card is mounted in a slot of its own, and the folder leads there: pulled, the
// folder is gone at once, as a card's is, and nothing is written under its slot.
bool PluggableCard::mount() {
  const std::string slot = images_ + "/slot" + std::to_string(plugs_);
  std::error_code ec;
  std::filesystem::create_directories(slot, ec);
  return run("mount -o loop " + images_ + "/card" + std::to_string(plugs_) + ".img " + slot) &&
         ::symlink(slot.c_str(), folder_.c_str()) == 0;
}

bool PluggableCard::pull() {
  if (!mounted_) return false;
  const std::string slot = images_ + "/slot" + std::to_string(plugs_);
  const int volume = ::open(slot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  __u32 flags = kShutdownNoLogFlush;
  const bool shut = volume >= 0 && ::ioctl(volume, kExt4Shutdown, &flags) == 0;
  if (volume >= 0) ::close(volume);
  if (!shut || ::unlink(folder_.c_str()) != 0) {
    std::fprintf(stderr, "card not pulled: %s\n", std::strerror(errno));
    return false;
  }
  ::umount2(slot.c_str(), MNT_DETACH);
  mounted_ = false;
  return true;
}

bool PluggableCard::plug() {
  if (mounted_) return false;
  // A copy: the card that went is still the volume of the files left open on it.
  const std::string was = images_ + "/card" + std::to_string(plugs_) + ".img";
  ++plugs_;
  const std::string image = images_ + "/card" + std::to_string(plugs_) + ".img";
  if (!run("cp --sparse=always " + was + " " + image)) return false;
  return mounted_ = mount();
}

bool readOnlyFolderWithWritableFile(const std::string& folder, const std::string& writable) {
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(writable.c_str(), writable.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
    return true;
  return ::geteuid() != 0 && ::chmod(folder.c_str(), 0555) == 0;
}

}  // namespace lvtest
