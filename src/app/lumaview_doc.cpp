#include "app/lumaview_doc.h"

#include <cstdio>
#include <cstring>

#include "app/app_main.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/str.h"

int32_t firstNewDocument = 1;

namespace {

bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && STR_equalNoCase(text.c_str() + text.size() - n, suffix);
}

// The URL line of an internet shortcut: the first "URL=" behind "[InternetShortcut]".
// Read whole and bounded: a pipe or a device named ".url" must not hold up the start.
std::string shortcutUrl(const char* path) {
  std::string text;
  OsReadResult read = OS_readSmallFile(path, OS_SMALL_FILE_MAX, &text);
  if (read != OsReadResult::Ok) {
    if (read != OsReadResult::Missing)
      LOG_error(0, "Error: internet shortcut \"%s\" is %s!\n", path, OS_readResultText(read));
    return std::string();
  }
  // The first "URL=" line (any case) behind the section line.
  size_t section = text.rfind("[InternetShortcut]", 0) == 0 ? 0 : text.find("\n[InternetShortcut]");
  if (section == std::string::npos) return std::string();
  for (size_t pos = text.find('\n', section + 1); pos != std::string::npos; pos = text.find('\n', pos + 1)) {
    if (!STR_equalNoCase(text.substr(pos + 1, 4).c_str(), "URL=")) continue;
    size_t end = text.find_first_of("\r\n", pos + 5);
    return text.substr(pos + 5, end == std::string::npos ? std::string::npos : end - pos - 5);
  }
  return std::string();
}

}  // namespace

OpenRequest DOC_resolveOpenPath(const char* path) {
  OpenRequest request;
  char utf8[260];
  // Cut, the name would be another file or page: a longer one opens nothing.
  if (!STR_copyWhole(utf8, path != nullptr ? path : "", sizeof utf8)) {
    LOG_print(1, "Name too long to open: %s\n", LOG_excerpt(path != nullptr ? path : "").c_str());
    return request;
  }
  std::string name = utf8;
  if (endsWithNoCase(name, ".url")) {
    request.url = shortcutUrl(utf8);
    if (!request.url.empty()) request.kind = OpenRequest::Kind::Url;
    return request;
  }
  for (const char* scheme : {"http:", "https:", "vnc:", "rtsp:"}) {
    const char* at = STR_findNoCase(utf8, scheme);
    if (at == nullptr) continue;
    std::string url = at;
    for (char& c : url)
      if (c == '\\') c = '/';
    // The shell may have made "http://host" into a path ("http:\host").
    size_t behind = std::strlen(scheme);
    if (url.size() > behind && url[behind] == '/' && (url.size() == behind + 1 || url[behind + 1] != '/'))
      url = url.substr(0, behind) + "/" + url.substr(behind);
    request.kind = OpenRequest::Kind::Url;
    request.url = url;
    return request;
  }
  if (endsWithNoCase(name, ".html") || endsWithNoCase(name, ".htm")) {
    request.kind = OpenRequest::Kind::LocalPage;
    // Paths on this system use '/', pages made elsewhere '\'.
    size_t last = name.find_last_of("\\/");
    if (last == std::string::npos) {
      request.url = name;
    } else {
      request.hmiPath = name.substr(0, last + 1);
      request.url = name.substr(last + 1);
    }
  }
  return request;
}

bool CLumaviewDoc::OnNewDocument() {
  if (firstNewDocument) {
    firstNewDocument = 0;
    return true;
  }
  CFG_runConfigDialogAndSave();
  return false;
}

bool CLumaviewDoc::OnOpenUrl(const char* url) {
  firstNewDocument = 0;
  APP_hooks().clearServer();
  APP_hooks().startUrl(url != nullptr ? url : "");
  return true;
}

bool CLumaviewDoc::OnOpenDocument(const char* path) {
  firstNewDocument = 0;
  OpenRequest request = DOC_resolveOpenPath(path);
  if (request.kind == OpenRequest::Kind::None) return true;
  APP_hooks().clearServer();
  if (!request.hmiPath.empty()) OS_setHmiPath(request.hmiPath.c_str());
  APP_hooks().startUrl(request.url.c_str());
  return true;
}
