#pragma once
// The command line: the program's flags and the file or URL to open.
//
// A flag begins with '-' or '/'. On this system '/' also begins every absolute
// path, so an argument beginning with '/' is a flag only when it names one of the
// program's flags (/appDir, /http_port, /i, /v); any other is a file name.
#include <cstdint>
#include <string>

// What the class library makes of a command line: the shell command and the file.
class CCommandLineInfo {
 public:
  enum ShellCommand { FileNew, FileOpen };
  virtual ~CCommandLineInfo() = default;
  // One argument without its flag character; isLast for the last one.
  virtual void ParseParam(const char* param, bool isFlag, bool isLast);

  ShellCommand shellCommand = FileNew;
  std::string fileName;

 protected:
  // Flags of the class library (printing, DDE): nothing to do for them here.
  void ParseParamFlag(const char*) {}
  // The first argument that is not a flag value becomes the file to open.
  void ParseParamNotFlag(const char* text);
  void ParseLast(bool isLast);
};

class CLVCommandLineInfo : public CCommandLineInfo {
 public:
  // Which value the next argument gives.
  enum PendingFlag : int32_t { None = 0, HttpPort = 2, AppDir = 3, Instance = 4 };

  void ParseParam(const char* param, bool isFlag, bool isLast) override;
  virtual void ParseProgramFlag(const char* name);
  virtual void ParseProgramValue(const char* text);

  int32_t pendingFlag = None;
  // The appDir flag was given, and the folder that followed it ("" when none did).
  bool appDirGiven = false;
  std::string appDir;
};

// True for a program flag name (http_port, appDir, i, v), compared case-sensitively.
bool CMD_isProgramFlag(const char* name);
// Feeds argv[1..] to the parser as the class library does.
void CMD_parseCommandLine(CCommandLineInfo& info, int argc, char** argv);
