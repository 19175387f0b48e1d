// VNC viewer: passwords of VNC servers kept in a file of their own in the
// configuration folder, so that no start URL needs to carry one.
#include <strings.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_disk.h"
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

// Writes the lines with the passwords protected, whole or not at all; the file is
// private before anything is written into it. False when it could not be written.
bool rewriteProtected(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + '\n';
  const OsReplaceOptions privateFile{.createMode = 0600, .exactMode = 0600, .followLinks = false, .matchCase = false};
  return OS_replaceFile(path, content, privateFile);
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
    if (rewriteProtected(path, lines))
      LOG_print(1, "VNC: passwords of %s are kept protected now\n", path.c_str());
    else
      LOG_print(1, "VNC: failed to write %s with the passwords protected\n", path.c_str());
  }
  return found;
}
