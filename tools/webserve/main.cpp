// webserve: the program's built-in web server alone on one folder, for browser
// tests and the benchmarks.
//
//   webserve [-port N] [-bind LIST] [-keep_alive 0|1] [-v] FOLDER
//
// FOLDER is the folder served (the HMI folder and the application folder). The
// server runs until SIGTERM or SIGINT; "ready <port>" goes to standard output
// once it listens. Exit status: 0 stopped, 1 usage, 2 the server did not start.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "remote/web_cgi.h"
#include "remote/web_hooks.h"
#include "remote/web_server.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: webserve [-port N] [-bind LIST] [-keep_alive 0|1] [-v] FOLDER\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CFG_ensureInitialised();
  cfg.http_port = 8085;
  cfg.keep_alive = 1;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-port" && i + 1 < argc) {
      cfg.http_port = std::atoi(argv[++i]);
    } else if (a == "-bind" && i + 1 < argc) {
      std::snprintf(cfg.http_bind_ip, sizeof cfg.http_bind_ip, "%s", argv[++i]);
    } else if (a == "-keep_alive" && i + 1 < argc) {
      cfg.keep_alive = std::atoi(argv[++i]);
    } else if (a == "-v") {
      cfg.debug_level = 1;
      cfg.httpd_debug_level = 2;
      logState.consoleCopy = 1;
    } else if (!a.empty() && a[0] != '-' && folder.empty()) {
      folder = a;
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  if (folder.back() != '/') folder += '/';
  OS_setAppFolder(folder.c_str());
  OS_setHmiPath(folder.c_str());

  // The signals are taken by this thread alone: the server thread never sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  WEB_hooks().cgiGet = WEB_handleCgi;
  WEB_hooks().post = WEB_handlePost;
  if (!WEB_startServerThread()) return 2;
  while (WEB_getState() == 0 && WEB_threadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (WEB_getState() != 1) {
    std::fprintf(stderr, "webserve: the server did not start on port %d\n", cfg.http_port);
    return 2;
  }
  std::printf("ready %d\n", cfg.http_port);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  WEB_requestStop();
  while (WEB_threadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}
