#include "core/os_files.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {
struct FolderState {
  char appFolder[OS_MAX_PATH] = "";
};
FolderState folders;

std::string toNativePath(const char* path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
}  // namespace

void OS_setAppFolder(const char* folder) {
  if (folder == nullptr) return;
  size_t n = std::strlen(folder);
  if (n >= OS_MAX_PATH - 1) return;
  std::string f = toNativePath(folder);
  if (!f.empty() && f.back() != '/') f += '/';
  std::snprintf(folders.appFolder, sizeof folders.appFolder, "%s", f.c_str());
}

const char* OS_getAppFolder() { return folders.appFolder; }

bool OS_isAbsolutePath(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

void OS_makeAppPath(char* destination, const char* name) {
  destination[0] = '\0';
  if (name == nullptr) return;
  size_t nameLen = std::strlen(name);
  if (OS_isAbsolutePath(name)) {
    if (nameLen < OS_MAX_PATH) std::memcpy(destination, name, nameLen + 1);
    return;
  }
  size_t folderLen = std::strlen(folders.appFolder);
  if (folderLen + nameLen >= OS_MAX_PATH) return;
  std::memcpy(destination, folders.appFolder, folderLen);
  std::memcpy(destination + folderLen, name, nameLen + 1);
}

FILE* OS_fopenUtf8(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return std::fopen(toNativePath(path).c_str(), mode);
}

FILE* OS_fopenAppRelative(const char* name, const char* mode) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, name);
  if (path[0] == '\0') return nullptr;
  return OS_fopenUtf8(path, mode);
}
