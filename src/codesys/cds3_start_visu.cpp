// The start visualization and the page parameters of a V3 start page: the
// "<param>" entries of an applet page, or the ".cfg.json" file of a webvisu.js page.
#include <strings.h>

#include <cstring>
#include <string>

#include "codesys/cds3_session.h"
#include "core/file_handle.h"
#include "core/str.h"
#include "page/html_page.h"

namespace {

constexpr int32_t kNameSize = 256;
constexpr int32_t kValueSize = 2048;

// One pair into the tag table; false when it could not be added.
bool addPair(const char* name, const char* value, bool* startVisu) {
  const char* key = name;
  char upper[kNameSize];
  if (strcasecmp(name, "STARTVISU") == 0) {
    key = "MainTEQName";
    *startVisu = true;
  } else if (strcasecmp(name, "UPDATERATE") == 0) {
    key = "Period";
  } else {
    STR_copy(upper, name, sizeof upper);
    STR_toUpper(upper);
    key = upper;
  }
  return HTML_addTag(key, value) == 0;
}

}  // namespace

int32_t CDS3_readStartVisuFromParams(int32_t htmlHandle) {
  const FileHandle h = htmlHandle;
  bool startVisu = false;
  char name[kNameSize];
  char value[kValueSize];
  while (HTML_seekString(h, "<param name=")) {
    HTML_readToken(h, name, sizeof name);
    if (HTML_seekStringBefore(h, "value=", '>') != 1) continue;
    HTML_readToken(h, value, sizeof value);
    if (!addPair(name, value, &startVisu)) break;
  }
  return startVisu ? 1 : 0;
}

int32_t CDS3_readStartVisuFromJson(const char* pageName) {
  std::string file = pageName != nullptr ? pageName : "";
  file = file.substr(0, file.find('.')) + ".cfg.json";
  FileHandle h = FS_open(file.c_str(), "rb");
  if (h <= 0) h = FS_open("webvisu_js.cfg.json", "rb");
  if (h <= 0) return 0;
  bool startVisu = false;
  if (HTML_seekString(h, "{")) {
    char name[kNameSize];
    char value[kValueSize];
    while (HTML_readToken(h, name, sizeof name) > 0 && std::strcmp(name, "}") != 0) {
      if (!HTML_seekString(h, ":")) break;
      HTML_readToken(h, value, sizeof value);
      const size_t length = std::strlen(value);
      bool more = true;
      if (length > 0 && value[length - 1] == ',')
        value[length - 1] = '\0';
      else
        more = HTML_seekString(h, ",") != 0;
      if (!addPair(name, value, &startVisu) || !more) break;
    }
  }
  FS_close(h);
  return startVisu ? 1 : 0;
}
