#include "platform/os_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <csignal>
#include <thread>

#include "core/log.h"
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

bool OS_openWithDesktop(const char* url) {
  if (url == nullptr || url[0] == '\0') return false;
  LOG_print(1, "Start process: [%s]\n", url);
  // The URL stays one argument: no shell ever reads it.
  const char* argv[] = {"xdg-open", url, nullptr};
  if (OS_startProcess(argv)) return true;
  LOG_print(1, "Failed to start: '%s'\n", url);
  return false;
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
