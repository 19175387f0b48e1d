#include "platform/os_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <csignal>
#include <thread>

#include "platform/window_requests.h"

extern char** environ;

bool OS_startProcess(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return false;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  // Reap the child when it ends so that it leaves no zombie behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool OS_saveFileDialog(const char* proposed, std::string& chosen) {
  if (QGuiApplication::instance() == nullptr || QGuiApplication::platformName() == "offscreen") return false;
  QString answer;
  bool ran = OS_callOnWindowThread([&answer, proposed] {
    answer = QFileDialog::getSaveFileName(nullptr, QString(), QString::fromUtf8(proposed));
  });
  if (!ran || answer.isEmpty()) return false;
  chosen = answer.toStdString();
  return true;
}
