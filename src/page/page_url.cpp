// Start URLs: scheme, host, folder and file; the current server.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "page/view_state.h"

namespace {

void copyText(char* destination, size_t size, const char* source, size_t length) {
  if (length >= size) length = size - 1;
  std::memmove(destination, source, length);
  destination[length] = '\0';
}

// Step over the password parameter of the query: its value becomes the cookie.
void takePasswordCookie(char* path) {
  for (char* p = std::strstr(path, "pwd="); p != nullptr; p = std::strstr(p + 1, "pwd=")) {
    if (p == path || (p[-1] != '?' && p[-1] != '&')) continue;
    char* separator = p - 1;
    char* valueEnd = std::strchr(p + 4, '&');
    std::string value(p + 4, valueEnd != nullptr ? static_cast<size_t>(valueEnd - (p + 4)) : std::strlen(p + 4));
    VM_hooks().setCookie("pwd", value.c_str());
    if (valueEnd != nullptr)
      std::memmove(separator + 1, valueEnd + 1, std::strlen(valueEnd + 1) + 1);
    else
      *separator = '\0';
    return;
  }
}

void takeSiemensLogin(char* path) {
  ViewState& vs = VM_state();
  char* query = std::strchr(path, '?');
  if (query == nullptr || !STR_startsWithNoCase("awp/", path)) return;
  *query = '\0';
  const char* login = nullptr;
  const char* password = nullptr;
  for (char* parameter = query + 1; parameter != nullptr;) {
    char* next = std::strchr(parameter, '&');
    if (next != nullptr) *next++ = '\0';
    if (STR_startsWithNoCase("login=", parameter)) login = parameter + 6;
    if (STR_startsWithNoCase("password=", parameter)) password = parameter + 9;
    parameter = next;
  }
  if (login != nullptr && login[0] == '\0') login = nullptr;
  if (login != nullptr) {
    STR_urlDecode(const_cast<char*>(login));
    if (password == nullptr) password = "";
  }
  if (password != nullptr && password[0] != '\0') STR_urlDecode(const_cast<char*>(password));
  vs.s7Login = login;
  vs.s7Password = password;
}

// The start of the page file in a URL's path, and where the folder scan stopped: a
// segment with a dot ends the folders ("a/b.c/d" names the file "b.c/d").
char* fileSegment(char* path, char** stop) {
  char* segment = path;
  char* p = path;
  // The path ends at its query or fragment: "Evil#x.html" names "Evil".
  while (*p != '\0') {
    if (*p == '?' || *p == '#') break;
    if (*p == '/') {
      segment = ++p;
      continue;
    }
    if (*p == '.') {
      if (p[1] == '.') {
        p += 2;
        continue;
      }
      break;
    }
    ++p;
  }
  *stop = p;
  return segment;
}

// Whether the page file the URL names fits its buffer: cut, it would be another
// file of the server. Asked before the URL changes anything.
bool pageFileFits(const char* host) {
  std::string path = host;
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.find('/');
  if (slash == std::string::npos) return true;
  char* stop = nullptr;
  char* start = path.data() + slash + 1;
  const char* segment = fileSegment(start, &stop);
  // A last segment without a dot is a folder: no file.
  if (*stop == '\0' && stop > start && stop[-1] != '/') return true;
  return std::strcspn(segment, "#") < sizeof VM_state().pageFile;
}

}  // namespace

char* VM_skipScheme(const char* name, int32_t* isHttps) {
  if (isHttps != nullptr) *isHttps = 0;
  if (name == nullptr) return nullptr;
  if (STR_startsWithNoCase("http://", name)) return const_cast<char*>(name + 7);
  if (STR_startsWithNoCase("https://", name)) {
    if (isHttps != nullptr) *isHttps = 1;
    return const_cast<char*>(name + 8);
  }
  if (STR_startsWithNoCase("vnc:", name)) {
    const char* p = name + 4;
    while (*p == '/') ++p;
    return const_cast<char*>(p);
  }
  return nullptr;
}

void VM_removeDotDot(char* path) {
  for (char* dots = std::strstr(path, "../"); dots != nullptr; dots = std::strstr(path, "../")) {
    char* start = path;
    if (dots > path + 1) {
      // The segment in front of "../" begins behind the '/' before it.
      char* p = dots - 2;
      while (p >= path && *p != '/') --p;
      start = p + 1;
    }
    std::memmove(start, dots + 3, std::strlen(dots + 3) + 1);
  }
}

char* VM_parseUrl(char* url, size_t capacity) {
  ViewState& vs = VM_state();
  // The URL may grow by one '/' and needs its terminator behind that.
  if (std::strlen(url) + 2 > capacity) {
    LOG_print(1, "URL too long: %.80s...\n", url);
    return nullptr;
  }
  char* host = VM_skipScheme(url, nullptr);
  if (host == nullptr) return url;
  if (!pageFileFits(host)) {
    LOG_print(1, "URL too long: %.80s...\n", url);
    return nullptr;
  }
  // A user part ends at the first '@' in front of the path.
  size_t authority = std::strcspn(host, "/\\?#");
  char* at = static_cast<char*>(std::memchr(host, '@', authority));
  if (at != nullptr) {
    vs.userInfo = host;
    host = at + 1;
  }
  for (char* p = host; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  char* slash = std::strchr(host, '/');
  char* path;
  if (slash != nullptr) {
    VM_removeDotDot(slash + 1);
    *slash = '\0';
    path = slash + 1;
  } else {
    size_t length = std::strlen(host);
    slash = host + length;
    slash[1] = '\0';
    path = slash + 1;
  }
  takePasswordCookie(path);
  takeSiemensLogin(path);
  VM_selectServer(host, path);
  *slash = '/';
  vs.pageFolder[0] = '\0';
  vs.pageFile[0] = '\0';
  if (STR_startsWithNoCase("vnc:", url)) return path;

  char* p = nullptr;
  char* segment = fileSegment(path, &p);
  if ((*p == '\0' || *p == '#') && p > path && p[-1] != '/') {
    // A last segment without a dot is a folder (its fragment dropped).
    p[0] = '/';
    p[1] = '\0';
    segment = ++p;
  }
  size_t folderLength = static_cast<size_t>(segment - path);
  if (folderLength >= 1 && folderLength < VM_FOLDER_SIZE) copyText(vs.pageFolder, sizeof vs.pageFolder, path, folderLength);
  char* hash = std::strchr(p, '#');
  if (hash != nullptr) *hash = '\0';
  copyText(vs.pageFile, sizeof vs.pageFile, segment, std::strlen(segment));
  return path;
}

void VM_selectServer(const char* host, const char* path) {
  ViewState& vs = VM_state();
  std::string hostText = host != nullptr ? host : "";
  int32_t result = VM_hooks().setServer(hostText.c_str());
  if (result == -10) return;
  vs.serverSelected = result == 1 ? 1 : 0;
  if (path != nullptr) {
    std::string pathText = path;
    copyText(vs.serverPath, sizeof vs.serverPath, pathText.c_str(), pathText.size());
  }
  copyText(vs.serverHost, sizeof vs.serverHost, hostText.c_str(), hostText.size());
  if (result == 1) VM_hooks().setLinkMode(1);
  CO_setValue("IsWebBrowser", result == 1 ? "1" : "0");
}

void VM_clearServer() {
  cfg.s7LoginAttempts = 0;
  VM_selectServer("", "");
  VM_state().pageFolder[0] = '\0';
}

int32_t VM_absoluteUrl(const char* name) {
  ViewState& vs = VM_state();
  std::string result;
  if (name[0] == '/' || name[0] == '\\' || vs.serverHost[0] == '\0') {
    result = name;
  } else {
    result = (cfg.optionBits & option_bits::Https) != 0 ? "https://" : "http://";
    std::string host = vs.serverHost;
    if (name[0] == ':' && name[1] >= '0' && name[1] <= '9') {
      size_t colon = host.find(':');
      if (colon != std::string::npos) host.resize(colon);
      result += host;
      result += name;
    } else {
      result += host;
      result += '/';
      result += vs.pageFolder;
      if (vs.pageFolder[0] != '\0' && result.back() != '/') result += '/';
      result += name;
    }
  }
  for (char& c : result)
    if (c == '\\') c = '/';
  if (result.size() >= sizeof vs.pageName) {
    LOG_print(1, "Invalid name: %.80s...\n", name);
    return -1;
  }
  std::memcpy(vs.pageName, result.c_str(), result.size() + 1);
  return 0;
}
