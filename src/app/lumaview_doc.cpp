#include "app/lumaview_doc.h"

#include <cstdio>
#include <cstring>

#include "app/app_main.h"
#include "core/os_files.h"
#include "core/str.h"

int32_t firstNewDocument = 1;

namespace {

bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && STR_equalNoCase(text.c_str() + text.size() - n, suffix);
}

// The URL line of an internet shortcut: the first "URL=" behind "[InternetShortcut]".
std::string shortcutUrl(const char* path) {
  FILE* file = OS_fopenUtf8(path, "rb");
  if (file == nullptr) return std::string();
  char line[1024];
  bool inSection = false;
  std::string url;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (!inSection) {
      inSection = std::strncmp(line, "[InternetShortcut]", 18) == 0;
      continue;
    }
    if (STR_startsWithNoCase("URL=", line)) {
      url = line + 4;
      while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
      break;
    }
  }
  std::fclose(file);
  return url;
}

}  // namespace

OpenRequest DOC_resolveOpenPath(const char* path) {
  OpenRequest request;
  char utf8[260];
  STR_copy(utf8, path != nullptr ? path : "", sizeof utf8);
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
      url.insert(behind, "/");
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

bool CLumaviewDoc::OnOpenDocument(const char* path) {
  firstNewDocument = 0;
  OpenRequest request = DOC_resolveOpenPath(path);
  if (request.kind == OpenRequest::Kind::None) return true;
  APP_hooks().clearServer();
  if (!request.hmiPath.empty()) OS_setHmiPath(request.hmiPath.c_str());
  APP_hooks().startUrl(request.url.c_str());
  return true;
}
