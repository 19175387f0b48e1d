#include "history/export_names.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "page/dialog.h"
#include "page/view_state.h"

namespace {

char exportName[EM_NAME_SIZE];
// The numbered file EM_makeNumberedExportFile made for the export under way, by its name
// and as the very file made.
std::string createdName;
OsMadeFile createdFile;

// The page name as a part of a file name: the server chose it, so it may not lead
// out of the folder.
std::string confinedPageName(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') continue;
    out += *p;
  }
  for (size_t dots; (dots = out.find("..")) != std::string::npos;) out.erase(dots, 2);
  return out;
}

}  // namespace

char* EM_exportName() { return exportName; }

int32_t EM_datedFileName(const char* prefix, const char* extension) {
  const std::tm* now = OS_localTimeNow();
  char year[16];
  std::snprintf(year, sizeof year, "%d", now->tm_year + 1900);
  const int n = std::snprintf(exportName, sizeof exportName, "%s%s-%.2d-%.2d%s", prefix, year, now->tm_mon + 1,
                              now->tm_mday, extension);
  if (n < 0 || n >= EM_NAME_SIZE) std::snprintf(exportName, sizeof exportName, "%s%s", prefix, extension);
  return static_cast<int32_t>(std::strlen(exportName));
}

namespace {

// storage_path + prefix + page name + "_*" + extension into path; false when it does not fit.
bool exportPattern(char* path, const char* prefix, const char* extension) {
  const std::string page = confinedPageName(VM_state().pageName);
  const int n = std::snprintf(path, EM_NAME_SIZE, "%s%s%s_*%s", cfg.storage_path, prefix, page.c_str(), extension);
  if (n >= 0 && n < EM_NAME_SIZE) return true;
  path[0] = '\0';
  return false;
}

}  // namespace

int32_t EM_numberedExportName(char* path, const char* prefix, const char* extension) {
  return exportPattern(path, prefix, extension) ? OS_nextNumberedFileName(path) : 0;
}

int32_t EM_makeNumberedExportFile(char* path, const char* prefix, const char* extension) {
  createdName.clear();
  if (!exportPattern(path, prefix, extension) || OS_makeNumberedFile(path, &createdFile) == 0) return 0;
  createdName = path;
  return 1;
}

void EM_abandonExport(const char* name) {
  OsMadeFile made;
  if (createdName == name) made = std::exchange(createdFile, OsMadeFile{});
  createdName.clear();
  createdFile = OsMadeFile{};
  // The empty file that took the number is no export; a file another writer
  // stored under the name meanwhile stays.
  OS_removeMadeFile(made);
}

int32_t EM_finishExport(OsFileReplacement& file, const char* name) {
  if (!file.commit()) {
    EM_abandonExport(name);
    LOG_error(0, "Failed to save file:\n%s", name);
    return 0;
  }
  createdName.clear();
  createdFile = OsMadeFile{};
  char message[EM_NAME_SIZE + 32];
  std::snprintf(message, sizeof message, "File successfully saved\n%s", name);
  OS_showMessageBox(1, message);
  return 1;
}
