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
  // Destroys the windows; only once the worker has returned.
  void DestroyWindows();

  void OnAbout();
  void OnOpenLogFile();
  void OnOpenConfigFile();
  void OnFileNew();
  void OnFileOpen();
  void OnOpenRecentFile(int index);
  // Opens a file or URL as the start request and remembers it in the recent files.
  bool OpenDocumentFile(const std::string& path);

  const std::vector<std::string>& RecentFiles() const { return recentFiles_; }
  CMainFrame* MainFrame() const { return frame_.get(); }
  CLumaviewDoc* Document() const { return document_.get(); }

 private:
  void LoadRecentFiles();
  void AddToRecentFileList(const std::string& path);

  std::unique_ptr<CLumaviewDoc> document_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::string> recentFiles_;
};

extern CLumaviewApp theApp;

// Writes an internet shortcut for a command-line URL that carries a user part
// ('@') or a query ('?'), so that the shell's name handling cannot change it:
// `path` gets "[InternetShortcut]\r\nURL=" and the URL, readable by the user
// only (it may hold a password); it is removed once it was read. False when it
// could not be written.
bool APP_writeUrlShortcut(const std::string& path, const std::string& url);
// True when a command-line name must travel as an internet shortcut.
bool APP_needsUrlShortcut(const std::string& name);
