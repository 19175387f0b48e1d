/*
 * Walks the arguments after the program name and gives each to a parser object that keeps its
 * state between calls. A flag such as -http_port only sets pendingFlag; its value comes with the
 * next argument that is not a flag. Values go straight into cfg, the application folder or the
 * parser's own fields, and the first value no flag claims becomes the file to open.
 */
#include "app/command_line.h"

#include <cstdlib>
#include <cstring>

#include "app/app_main.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/str.h"

void CCommandLineInfo::ParseParam(const char* param, bool isFlag, bool isLast) {
  if (isFlag)
    ParseParamFlag(param);
  else
    ParseParamNotFlag(param);
  ParseLast(isLast);
}

void CCommandLineInfo::ParseParamNotFlag(const char* text) {
  if (fileName.empty()) fileName = text;
}

void CCommandLineInfo::ParseLast(bool isLast) {
  if (isLast && shellCommand == FileNew && !fileName.empty()) shellCommand = FileOpen;
}

void CLVCommandLineInfo::ParseParam(const char* param, bool isFlag, bool isLast) {
  if (isFlag)
    ParseProgramFlag(param);
  else
    ParseProgramValue(param);
  ParseLast(isLast);
}

void CLVCommandLineInfo::ParseProgramFlag(const char* name) {
  if (std::strcmp(name, "http_port") == 0) {
    pendingFlag = HttpPort;
  } else if (std::strcmp(name, "appDir") == 0) {
    pendingFlag = AppDir;
    appDirGiven = true;
    appDir.clear();
  } else if (std::strcmp(name, "i") == 0) {
    pendingFlag = Instance;
  } else if (std::strcmp(name, "v") == 0) {
    // Takes no value and leaves pendingFlag alone: in "-i -v 3" the 3 still goes to i.
    logState.consoleCopy = 1;
  } else {
    ParseParamFlag(name);
  }
}

void CLVCommandLineInfo::ParseProgramValue(const char* text) {
  switch (pendingFlag) {
    case HttpPort: {
      int32_t port = 0;
      // Zero, a negative number or other text keeps the configured port, yet uses up the flag.
      if (STR_parseInt(text, &port) && port > 0) {
        cfg.http_port = port;
        appState.commandLineHttpPort = port;
      }
      break;
    }
    case AppDir:
      appDir = text;
      OS_setAppFolder(text);
      break;
    case Instance: {
      int32_t number = 0;
      if (STR_parseInt(text, &number)) cfg.instanceNumber = number;
      break;
    }
    default:
      ParseParamNotFlag(text);
      break;
  }
  pendingFlag = None;
}

bool CMD_isProgramFlag(const char* name) {
  return std::strcmp(name, "http_port") == 0 || std::strcmp(name, "appDir") == 0 || std::strcmp(name, "i") == 0 ||
         std::strcmp(name, "v") == 0;
}

void CMD_parseCommandLine(CCommandLineInfo& info, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // "/i" loses its slash and is a flag; "/home/a.html" keeps it and is a file name.
    bool isFlag = arg[0] == '-' || (arg[0] == '/' && CMD_isProgramFlag(arg + 1));
    info.ParseParam(isFlag ? arg + 1 : arg, isFlag, i == argc - 1);
  }
}
