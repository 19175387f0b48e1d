#include "app/lumaview_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/about_dlg.h"
#include "app/app_main.h"
#include "app/command_line.h"
#include "app/lumaview_doc.h"
#include "app/lumaview_view.h"
#include "app/main_frame.h"
#include "app/platform_callbacks.h"
#include "app/shell.h"
#include "app/resource.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/profile.h"
#include "core/secret.h"
#include "core/str.h"
#include "platform/gfx_screen.h"
#include "platform/os_copydata.h"
#include "platform/os_version.h"

CLumaviewApp theApp;

namespace {

constexpr const char* RECENT_SECTION = "Recent File List";
// How long the exit waits for the web server's thread (it waits on no client).
constexpr int32_t kWebServerEndMs = 1000;
// How long the exit waits for another instance's save of the profile.
constexpr int kProfileWaitAtExitMs = 1000;

void screenInfoForBanner(int* width, int* height, int* bitsPerPixel) {
  pgfx::ScreenInfo screen;
  if (!pgfx::probeScreen(screen)) screen.bitsPerPixel = 32;
  *width = screen.width;
  *height = screen.height;
  *bitsPerPixel = screen.bitsPerPixel;
}

std::string currentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// A plain file name is taken relative to the current folder, as the shell does.
std::string fullPath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find("://") != std::string::npos) return name;
  std::string folder = currentFolder();
  return folder.empty() ? name : folder + "/" + name;
}

bool exists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// Opens a text file in the desktop's editor; an error beep when it is missing.
void openInEditor(const std::string& path) {
  if (!exists(path)) {
    QApplication::beep();
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace

bool APP_needsUrlShortcut(const std::string& name) {
  size_t colon = name.find(':');
  size_t at = name.find('@');
  size_t query = name.find('?');
  return colon != std::string::npos && colon >= 1 &&
         ((at != std::string::npos && at >= 1) || (query != std::string::npos && query >= 1));
}

// Why the folder named by the appDir flag cannot be the application folder; empty
// when it can.
std::string APP_checkAppFolder(const std::string& folder) {
  if (folder.empty()) return "-appDir needs a folder";
  if (folder.size() >= OS_MAX_PATH - 1) return "application folder \"" + folder + "\": path too long";
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0) return "application folder \"" + folder + "\" does not exist";
  if (!S_ISDIR(info.st_mode)) return "application folder \"" + folder + "\" is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "application folder \"" + folder + "\" is not writable";
  return std::string();
}

CLumaviewApp::CLumaviewApp() = default;
CLumaviewApp::~CLumaviewApp() = default;

bool CLumaviewApp::InitInstance(int argc, char** argv) {
  // Until the worker runs, a file another process holds is waited for a while (a
  // save of another instance ending), with a line, and never past a termination signal.
  OS_waitForLocksAtStart(true);
  const bool started = startInstance(argc, argv);
  OS_waitForLocksAtStart(false);
  return started;
}

bool CLumaviewApp::startInstance(int argc, char** argv) {
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  std::setlocale(LC_ALL, "C");
  LogHooks& logHooks = LOG_hooks();
  logHooks.osName = OS_getOsName;
  logHooks.osVersion = OS_readOsVersion;
  logHooks.screenInfo = screenInfoForBanner;

  if (OS_utf8ToWide("Abc").empty()) {
    QMessageBox::critical(nullptr, "UnicodeInit (CP_UTF8) Failed!", QString::fromUtf8(std::strerror(errno)));
    return false;
  }
  // The command line first: the settings are read from the folder it names, and no
  // file outside that folder is touched.
  CLVCommandLineInfo commandLine;
  CMD_parseCommandLine(commandLine, argc, argv);
  if (commandLine.appDirGiven) {
    std::string problem = APP_checkAppFolder(commandLine.appDir);
    if (!problem.empty()) {
      std::fprintf(stderr, "Error: %s\n", problem.c_str());
      exitCode_ = 2;
      return false;
    }
  }
  CFG_load();
  if (cfg.boot_delay_sec > 0) CLK_sleepMs(static_cast<int64_t>(cfg.boot_delay_sec) * 1000);
  // A termination signal ends the start here (and the delay above).
  if (CLK_sleepsInterrupted()) return false;
  if (PRF_getString("Settings", "AppVersion", "") != LOG_VERSION_TEXT)
    PRF_setString("Settings", "AppVersion", LOG_VERSION_TEXT);
  // Sockets need no start-up on this system.
  APP_hooks().probeScreen();
  LoadRecentFiles();

  document_ = std::make_unique<CLumaviewDoc>();
  frame_ = std::make_unique<CMainFrame>();
  if (frame_->OnCreate() != 0) return false;
  frame_->resize(640, 480 + frame_->menuBar()->sizeHint().height() + frame_->statusBar()->sizeHint().height());
  frame_->view()->OnInitialUpdate();
  if (commandLine.shellCommand == CCommandLineInfo::FileOpen && APP_needsUrlShortcut(commandLine.fileName)) {
    // A URL with a user part or a query is handed over as it is, in memory: no file
    // with its password is written, and it stays out of the recent files.
    document_->OnOpenUrl(commandLine.fileName.c_str());
  } else if (commandLine.shellCommand == CCommandLineInfo::FileOpen) {
    std::string path = fullPath(commandLine.fileName);
    document_->OnOpenDocument(path.c_str());
    // The recent files are kept in the profile in clear: a name with a password stays out.
    if (SEC_maskSecretsInText(path) == path) AddToRecentFileList(path);
  } else {
    document_->OnNewDocument();
  }
  frame_->UpdateRecentFileMenu();

  APP_initPlatform();
  OS_startCopyDataListener(CMainFrame::OnCopyData);
  frame_->show();
  frame_->update();
  EXT_setMessageBox([](const char* text) {
    // Without a screen nobody could close it: the log holds the message.
    if (QGuiApplication::platformName() == "offscreen") return;
    QMessageBox::warning(SHELL_mainWindow(), text::APP_TITLE, QString::fromUtf8(text));
  });
  APP_hooks().loadPlugins();

  // Cut, the start URL would name another page: a longer one is not taken.
  if (commandLine.fileName.size() >= sizeof appState.commandLineUrl) {
    LOG_print(1, "Command line argument too long, ignored: %s\n",
              LOG_excerpt(SEC_maskSecretsInText(commandLine.fileName)).c_str());
  } else if (!commandLine.fileName.empty()) {
    STR_copy(appState.commandLineUrl, commandLine.fileName.c_str(), sizeof appState.commandLineUrl);
    LOG_print(1, "Command line argument: %s\n", SEC_maskSecretsInText(appState.commandLineUrl).c_str());
    if (appState.commandLineUrl[0] >= '0' && appState.commandLineUrl[0] <= '9') {
      appState.commandLineUrl[0] = '\0';
      LOG_print(1, "Ignore argument\n");
    } else {
      cfg.prompt_url = 0;
      cfg.singleRunCount = argc;
    }
  }
  if (start_Lumvu() != 0) {
    // Start-up is complete: make its lines visible now rather than at the first idle flush.
    LOG_flush();
    return true;
  }
  LOG_suspend();
  return false;
}

int CLumaviewApp::ExitInstance() {
  OS_stopCopyDataListener();
  AppHooks& hooks = APP_hooks();
  bool agentConnected = hooks.tunnelAgentRunning();
  // Also an agent between two attempts: no agent thread outlives the program.
  hooks.stopTunnelAgent();
  if (agentConnected) CLK_sleepMs(500);
  // The web server ends before what it serves from is taken down; one that does not
  // end in time keeps the process from running its exit handlers (main).
  hooks.stopWebServerAndWait(kWebServerEndMs);
  // Values of the profile that met another instance's save under way: a short
  // while for it to end (a save takes milliseconds), never long for a stopped one.
  // The worker has closed the log by now: the line goes to the standard error stream.
  const PrfPending profileLeft = PRF_savePending(kProfileWaitAtExitMs);
  if (profileLeft == PrfPending::Held)
    LOG_error(0, "Profile held by another process: this run's window values not saved\n");
  else if (profileLeft == PrfPending::Failed)
    LOG_error(0, "Profile could not be written: this run's window values not saved\n");
  APP_shutdown();
  return 0;
}

void CLumaviewApp::DestroyWindows() {
  frame_.reset();
  document_.reset();
}

void CLumaviewApp::OnOxaAgent() {
  AppHooks& hooks = APP_hooks();
  if (hooks.tunnelAgentRunning()) {
    hooks.stopTunnelAgent();
    CLK_sleepMs(500);
    return;
  }
  hooks.startTunnelAgent();
  for (int32_t wait : {100, 200, 200, 500, 500}) {
    CLK_sleepMs(wait);
    if (hooks.tunnelAgentRunning()) break;
  }
  bool connected = hooks.tunnelAgentRunning();
  const char* text = connected ? "Starting OxaAgent succeed" : "Failed to start OxaAgent";
  LOG_print(1, "OXA: %s\n", text);
  if (connected)
    QMessageBox::information(frame_.get(), text::APP_TITLE, text);
  else
    QMessageBox::critical(frame_.get(), text::APP_TITLE, text);
}

void CLumaviewApp::OnAbout() {
  CAboutDlg about(frame_.get());
  about.exec();
}

void CLumaviewApp::OnOpenLogFile() {
  if (cfg.debug_level == 0 || cfg.log_file[0] == '\0') return;
  if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) APP_dumpTablesToLog();
  LOG_flush();
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.log_file);
  openInEditor(path);
}

void CLumaviewApp::OnOpenConfigFile() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, "LumaviewTor.xml");
  openInEditor(path);
}

void CLumaviewApp::OnFileNew() {
  if (document_) document_->OnNewDocument();
}

void CLumaviewApp::OnFileOpen() {
  QString name = QFileDialog::getOpenFileName(frame_.get(), "Open", QString::fromUtf8(OS_getAppFolder()),
                                              QString(text::OPEN_FILTER) + ";;All Files (*)");
  if (!name.isEmpty()) OpenDocumentFile(name.toStdString());
}

void CLumaviewApp::OnOpenRecentFile(int index) {
  if (index < 0 || index >= static_cast<int>(recentFiles_.size())) return;
  std::string path = recentFiles_[static_cast<size_t>(index)];
  OpenDocumentFile(path);
}

bool CLumaviewApp::OpenDocumentFile(const std::string& path) {
  if (!document_) return false;
  std::string full = fullPath(path);
  document_->OnOpenDocument(full.c_str());
  AddToRecentFileList(full);
  return true;
}

void CLumaviewApp::LoadRecentFiles() {
  recentFiles_.clear();
  for (int i = 1; i <= res::RECENT_FILE_COUNT; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "File%d", i);
    std::string name = PRF_getString(RECENT_SECTION, key, "");
    if (!name.empty()) recentFiles_.push_back(name);
  }
}

void CLumaviewApp::AddToRecentFileList(const std::string& path) {
  if (path.empty()) return;
  // On the list as the profile holds it now: another instance's recent files stay.
  std::vector<std::string> list;
  PRF_changeSection(RECENT_SECTION, [&](PrfValues& values) {
    list.clear();
    for (int i = 1; i <= res::RECENT_FILE_COUNT; ++i) {
      auto found = values.find("File" + std::to_string(i));
      if (found != values.end() && !found->second.empty()) list.push_back(found->second);
    }
    std::erase(list, path);
    list.insert(list.begin(), path);
    if (list.size() > static_cast<size_t>(res::RECENT_FILE_COUNT)) list.resize(res::RECENT_FILE_COUNT);
    for (int i = 0; i < res::RECENT_FILE_COUNT; ++i)
      values["File" + std::to_string(i + 1)] = i < static_cast<int>(list.size()) ? list[i] : "";
  });
  recentFiles_ = std::move(list);
  if (frame_) frame_->UpdateRecentFileMenu();
}
