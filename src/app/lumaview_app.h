#pragma once
// The application object: start-up on the window thread, the document, the
// recent-file list and the application's menu commands.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class CLumaviewDoc;

class CLumaviewApp {
 public:
  CLumaviewApp();
  ~CLumaviewApp();

  // Start-up; false ends the program.
  bool InitInstance(int argc, char** argv);
  // After the message loop: stops the tunnel agent, shuts down once; answers the exit code.
  int ExitInstance();
  // The exit code of a start that failed (a bad command line: not 0).
  int StartExitCode() const { return exitCode_; }
  // Destroys the windows; only once the worker has returned.
  void DestroyWindows();

  void OnAbout();
  void OnOpenLogFile();
  void OnOpenConfigFile();
  void OnFileNew();
  void OnFileOpen();
  void OnOpenRecentFile(int index);
  // Web > OXA-Agent: stops a connected tunnel agent, else starts it and says whether it connected.
  void OnOxaAgent();
  // Opens a file or URL as the start request and remembers it in the recent files.
  bool OpenDocumentFile(const std::string& path);

  const std::vector<std::string>& RecentFiles() const { return recentFiles_; }
  CMainFrame* MainFrame() const { return frame_.get(); }
  CLumaviewDoc* Document() const { return document_.get(); }

 private:
  // InitInstance's steps.
  bool startInstance(int argc, char** argv);

  void LoadRecentFiles();
  void AddToRecentFileList(const std::string& path);

  std::unique_ptr<CLumaviewDoc> document_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::string> recentFiles_;
  int exitCode_ = 0;
};

extern CLumaviewApp theApp;

// True when a command-line name is a URL with a user part ('@') or a query ('?'),
// which is handed to the document as it is.
bool APP_needsUrlShortcut(const std::string& name);
// Why `folder` (the appDir flag) cannot be the application folder: missing, not a
// folder, not writable; empty when it can.
std::string APP_checkAppFolder(const std::string& folder);
