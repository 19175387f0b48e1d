// VNC viewer: passwords of VNC servers kept in a file of their own in the
// configuration folder, so that no start URL needs to carry one.
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "remote/vnc_viewer.h"

namespace {

std::string fileOverride;

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Writes the lines with the passwords protected; the file is private before
// anything is written into it.
void rewriteProtected(const std::string& path, const std::vector<std::string>& lines) {
  namespace fs = std::filesystem;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return;
  }
  std::error_code error;
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (error) {
    fs::remove(temporary, error);
    return;
  }
  std::ofstream out(temporary, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  out.close();
  if (!out) {
    fs::remove(temporary, error);
    return;
  }
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
}

}  // namespace

std::string VNC_passwordFile() {
  if (!fileOverride.empty()) return fileOverride;
  std::string folder = OS_getConfigFolder();
  if (folder.empty()) return "";
  if (folder.back() != '/') folder += '/';
  return folder + "vnc_passwords.txt";
}

void VNC_setPasswordFile(const char* path) { fileOverride = path != nullptr ? path : ""; }

std::string VNC_storedPassword(const char* hostPort) {
  const std::string path = VNC_passwordFile();
  if (path.empty() || hostPort == nullptr) return "";
  std::ifstream in(path);
  if (!in) return "";
  std::vector<std::string> lines;
  std::string line, found;
  bool plain = false;
  while (std::getline(in, line)) {
    std::string text = trimmed(line);
    size_t equals = text.find('=');
    if (text.empty() || text[0] == '#' || equals == std::string::npos) {
      lines.push_back(line);
      continue;
    }
    std::string key = trimmed(text.substr(0, equals));
    std::string value = trimmed(text.substr(equals + 1));
    if (!value.empty() && !SEC_isProtected(value)) {
      // A password a person wrote in clear: it is kept protected from now on.
      std::string protectedValue = SEC_protect(value);
      if (!protectedValue.empty()) {
        plain = true;
        value = protectedValue;
      }
    }
    if (found.empty() && strcasecmp(key.c_str(), hostPort) == 0) found = SEC_unprotect(value);
    lines.push_back(key + "=" + value);
  }
  in.close();
  if (plain) {
    rewriteProtected(path, lines);
    LOG_print(1, "VNC: passwords of %s are kept protected now\n", path.c_str());
  }
  return found;
}
