#include "history/asv_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "data/lang_text.h"
#include "net/http_types.h"
#include "page/html_page.h"

namespace {

// The line buffer is the reader's own: the language heap is emptied by every
// language load, so a buffer taken from there would not survive the next one.
char lineBuffer[AEL_LINE_SIZE];

// Files a server could not give, by name, with the tick from which they are asked again.
std::map<std::string, int64_t> retryAt;

bool startsWithNoCase(std::string_view text, std::string_view lead) {
  if (text.size() < lead.size()) return false;
  for (size_t i = 0; i < lead.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(lead[i])))
      return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits at ';' keeping empty fields; `out` gets the text up to the next ';'.
bool nextField(std::string_view& rest, std::string_view& out, bool& more) {
  if (!more) return false;
  const size_t end = rest.find(';');
  if (end == std::string_view::npos) {
    out = rest;
    rest = {};
    more = false;
  } else {
    out = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  return true;
}

int addKeyed(const char* key, std::string_view text) {
  std::string copy(text);
  return LANG_addText(key, copy.c_str());
}

// A key counts as missing when its look-up gives the key itself (or nothing).
const char* keyedText(const char* key) {
  const char* text = LANG_getText(key);
  if (text == nullptr || std::strcmp(text, key) == 0) return nullptr;
  return text;
}

}  // namespace

int32_t AEL_readAsvFile(const char* prefix, FileHandle file) {
  if (prefix == nullptr) prefix = "";
  int32_t block = 0;
  bool firstData = true;
  char key[400];
  for (int32_t eof = 0; eof == 0;) {
    const int32_t length = readln(lineBuffer, AEL_LINE_SIZE, file, &eof);
    if (length <= 0 && eof != 0) break;
    std::string_view line(lineBuffer, static_cast<size_t>(length > 0 ? length : 0));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.substr(0, 2) == "#!") {
      std::string_view control = line.substr(2);
      if (startsWithNoCase(control, "version;")) {
        const long version = std::strtol(std::string(control.substr(8)).c_str(), nullptr, 10);
        if (version <= 0 || version >= 100) {
          LOG_error(-6, "%s", "Invalid ASV file or unsupported file version\n ");
          return -6;
        }
      } else if (control.substr(0, 2) == "BB") {
        block = static_cast<int32_t>(std::strtol(std::string(control.substr(2)).c_str(), nullptr, 10));
      } else if (control.substr(0, 2) == "EB") {
        block = 0;
      }
      continue;
    }
    if (firstData && block == 0 && line.substr(0, 9) == "Version;1") {
      // Files without block markers: alarm lines from here on.
      firstData = false;
      block = 2;
      continue;
    }
    firstData = false;
    if (block == 1) {
      if (line.substr(0, 10) != "DEFSTATUS;") {
        LOG_error(-6, "%s", "Invalid ASV file or unsupported file version\n ");
        return -6;
      }
      std::string_view rest = line.substr(10), field;
      bool more = true;
      int32_t state = 0;
      while (nextField(rest, field, more)) {
        if (field.empty()) continue;
        std::snprintf(key, sizeof key, "%s_DEFSTA_%d", prefix, ++state);
        if (addKeyed(key, field) != 0) return -2;
      }
    } else if (block == 2) {
      if (line.find(';') == std::string_view::npos || line.empty() || !isDigit(line[0])) continue;
      std::string_view rest = line, field;
      bool more = true;
      nextField(rest, field, more);
      const long alarm = std::strtol(std::string(field).c_str(), nullptr, 10);
      static constexpr const char* kWhich[] = {"SHORT", "LONG", "HELP"};
      for (const char* which : kWhich) {
        if (!nextField(rest, field, more)) break;
        std::snprintf(key, sizeof key, "%s_%ld_%s", prefix, alarm, which);
        if (addKeyed(key, field) != 0) return -2;
      }
      for (int32_t state = 1; nextField(rest, field, more); ++state) {
        if (field.empty()) continue;  // the state keeps its number, without a text
        std::snprintf(key, sizeof key, "%s_%ld_STA_%d", prefix, alarm, state);
        if (addKeyed(key, field) != 0) return -2;
      }
    }
  }
  return 0;
}

int32_t AEL_openAsvFile(const char* prefix, int32_t* tried) {
  if (tried != nullptr) *tried = 0;
  if (prefix == nullptr || prefix[0] == '\0') return 0;
  const char* symbol = LANG_getText("LANG_SYMB");
  if (symbol == nullptr || symbol[0] == '\0') return 0;
  char name[400];
  std::snprintf(name, sizeof name, "%s_%s.asv", prefix, symbol);
  if (const char* marker = LANG_getText(name); marker != nullptr && marker[0] != '\0') return 0;
  // A server that could not give the file now (busy, failing, a transfer that broke
  // off) is asked again after a while, never at every update.
  const auto waiting = retryAt.find(name);
  if (waiting != retryAt.end() && waiting->second > CLK_tickMs()) return 0;
  // Entered before reading, so a missing or bad file is tried once per language.
  std::string symbolCopy = symbol;
  LANG_addText(name, symbolCopy.c_str());
  if (tried != nullptr) *tried = 1;
  const FileHandle file = FS_open(name, "rt");
  if (file < 0) {
    const int32_t status = lastReplyInfo.status;
    if (FS_isRemoteMode() != 0 && status != 404 && status != 410) {
      LANG_addText(name, "");
      const int32_t wait = status == 503 && lastReplyInfo.retryAfter >= 1 ? std::min(lastReplyInfo.retryAfter, 600) : 5;
      retryAt[name] = CLK_tickMs() + static_cast<int64_t>(wait) * 1000;
      LOG_print(0, "ASV file %s not read now (HTTP %d), asked again in %d s\n", LOG_excerpt(name).c_str(), status, wait);
      return -1;
    }
    retryAt.erase(name);
    LOG_fileNotFound(name);
    return -1;
  }
  retryAt.erase(name);
  const int32_t result = AEL_readAsvFile(prefix, file);
  FS_close(file);
  return result;
}

std::string AEL_stateText(const char* prefix, int32_t alarm, int32_t state) {
  char key[400];
  if (prefix != nullptr && prefix[0] != '\0') {
    std::snprintf(key, sizeof key, "%s_%d_STA_%d", prefix, alarm, state);
    if (const char* text = keyedText(key)) return text;
    std::snprintf(key, sizeof key, "%s_DEFSTA_%d", prefix, state);
    if (const char* text = keyedText(key)) return text;
  }
  return std::to_string(state);
}

std::string AEL_alarmText(const char* prefix, int32_t alarm, const char* which) {
  if (prefix == nullptr || prefix[0] == '\0') return {};
  char key[400];
  std::snprintf(key, sizeof key, "%s_%d_%s", prefix, alarm, which);
  const char* text = HTML_getText(key);
  return text != nullptr ? text : key;
}
