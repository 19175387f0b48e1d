// Project preload, fallback servers and the redundancy switch.
#include "page/page_preload.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/start_page.h"
#include "page/view_state.h"

namespace {

// The preload lists exist only while a preload runs.
struct PreloadLists {
  LinkedList* pages = nullptr;
  LinkedList* files = nullptr;
};
PreloadLists lists;

bool endsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

bool isPictureProperty(uint16_t property) {
  return property == 1 || property == 5 || property == 77 || property == 78 || property == 79;
}

// The start page of a family project names its pages as TEQ<n>NAME parameters.
void addStartPageNames(LinkedList* pages) {
  FileHandle h = FS_openOnce(VM_state().pageFile, "r");
  if (h <= 0) return;
  while (HTML_seekString(h, "<param name=") != 0) {
    char name[128];
    HTML_readToken(h, name, sizeof name);
    int number = 0;
    if (std::sscanf(name, "TEQ%dNAME", &number) != 1) continue;
    if (HTML_seekString(h, "value=") == 0) break;
    char value[256];
    HTML_readToken(h, value, sizeof value);
    VM_listAddUnique(pages, value);
  }
  FS_close(h);
}

// Reads a page and lets its painters name what they open.
void collectFromPage(const char* name) {
  const char* resolved = VAL_resolveFileName(name, false);
  std::string page = resolved != nullptr ? resolved : name;
  if (VM_loadTeqFile(page.c_str(), 1, 0) != 0) return;
  TEQ_loadLayers();
  // The count may change while the painters answer.
  for (int16_t id = 0; id < OB_table().count; ++id) OB_notify(id, NE_PRELOAD, 0, nullptr);
}

// Closes a preloaded file and keeps what was fetched: a remote handle gives up its
// entry, so that closing it cannot delete the downloaded copy.
void closeKeepingCopy(FileHandle h) {
  if (FS_isRemoteMode() != 0 && h >= 1 && h <= FS_REMOTE_LAST) {
    if (RemoteFileEntry* entry = FS_remoteHooks().remoteFile(h); entry != nullptr) {
      if (entry->handle >= 0) FS_fileClose(entry->handle);
      *entry = RemoteFileEntry{.inUse = 0, .size = 0, .handle = -1};
      return;
    }
  }
  FS_fileClose(h);
}

// One alternative of a file-list entry: true when it is in the image cache or the RAM disk.
bool preloadFile(const std::string& name) {
  if (VM_isImageFile(name.c_str()) != 0) {
    int16_t size[2] = {};
    return VM_hooks().imageSize(name.c_str(), size) != 0;
  }
  if (endsWithNoCase(name, ".svg")) return false;
  FileHandle h = FS_open(name.c_str(), "r");
  if (h <= 0) return false;
  closeKeepingCopy(h);
  FS_setTextMode(FS_TEXT_8BIT);
  return true;
}

void preloadEntry(const std::string& entry) {
  bool succeeded = false;
  for (size_t start = 0;;) {
    size_t bar = entry.find('|', start);
    std::string name = entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (preloadFile(name))
      succeeded = true;
    else if (!succeeded)
      LOG_print(1, "Failed to load file [%s]\n", name.c_str());
    if (bar == std::string::npos || bar + 1 >= entry.size()) return;
    start = bar + 1;
  }
}

void preload() {
  ViewState& vs = VM_state();
  HTML_hooks().showConnectingScreen();
  LinkedList pages, files;
  LL_init(&pages);
  LL_init(&files);
  lists = PreloadLists{&pages, &files};
  VM_listAddCopy(&pages, vs.pageName);
  if (vs.targetKind == 0) addStartPageNames(&pages);

  LOG_suppressBox();
  // The first page is pageName itself; the list grows while the pages are read.
  collectFromPage(vs.pageName);
  for (int32_t i = LL_count(&pages) > 0 ? 1 : 0; i < LL_count(&pages); ++i)
    collectFromPage(static_cast<const char*>(LL_getAt(&pages, i)));
  LOG_allowBox();

  // Pictures are decoded for the back buffer, which the first run has not made yet:
  // now that a page gave the view its size, a frame makes it.
  VM_hooks().beginFrame();
  LOG_suppressBox();
  for (int32_t i = 0; i < LL_count(&files); ++i) preloadEntry(static_cast<const char*>(LL_getAt(&files, i)));
  LOG_allowBox();

  lists = PreloadLists{};
  LL_clear(&pages, std::free);
  LL_clear(&files, std::free);
}

// The redundant system whose URL is the current one: 0 A, 1 B, -1 neither.
int currentSystem() {
  const HtmlState& s = HTML_state();
  const char* current = CO_getValue("@CURRENT_URL");
  if (current == nullptr) return -1;
  for (int i = 0; i < 2; ++i)
    if (s.redundant[i].url[0] != '\0' && std::strcmp(current, s.redundant[i].url) == 0) return i;
  return -1;
}

void startSystem(int index) { VM_startUrl(HTML_state().redundant[index].url); }

// The state bits from what was reached: unchanged while neither system was.
void updateRedundancyState() {
  HtmlState& s = HTML_state();
  if (s.redundant[0].watchAddress[0] != '\0')
    s.redundancyState = s.redundant[1].watchAddress[0] != '\0' ? 3 : 1;
  else if (s.redundant[1].watchAddress[0] != '\0')
    s.redundancyState = 2;
}

}  // namespace

int32_t VM_listAddCopy(LinkedList* list, const char* text) {
  if (list == nullptr || text == nullptr) return -1;
  char* copy = strdup(text);
  if (copy == nullptr) return -2;
  if (LL_append(list, copy) == nullptr) {
    std::free(copy);
    return -2;
  }
  return 0;
}

int32_t VM_listAddUnique(LinkedList* list, const char* text) {
  if (list == nullptr || text == nullptr || text[0] == '\0') return -1;
  for (int32_t i = 0; i < LL_count(list); ++i)
    if (strcasecmp(static_cast<const char*>(LL_getAt(list, i)), text) == 0) return -1;
  return VM_listAddCopy(list, text);
}

int32_t VM_isImageFile(const char* name) {
  if (name == nullptr) return 0;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return 0;
  for (const char* extension : {"gif", "jpg", "jpeg", "bmp", "png"})
    if (strcasecmp(dot + 1, extension) == 0) return 1;
  return 0;
}

int32_t VM_collectActionFiles(const MPainter* painter, uint8_t withActions, uint8_t withRepaints) {
  if (painter == nullptr) return 0;
  int32_t added = 0;
  for (int i = 0; withActions != 0 && painter->actions != nullptr && i < painter->nActions; ++i) {
    const ActionRecord& a = painter->actions[i];
    if (a.code != 2) continue;
    if (a.destination.kind == VK_TEQINDEX) {
      if (lists.pages == nullptr || a.source.kind != VK_STRING || a.source.value.text == nullptr) continue;
      std::string page = a.source.value.text;
      if (!endsWithNoCase(page, ".teq")) page += ".teq";
      if (VM_listAddUnique(lists.pages, page.c_str()) == 0) ++added;
    } else if (a.destination.kind == VK_CO && a.destination.value.text != nullptr &&
               std::strcmp(a.destination.value.text, "@LANGUAGE") == 0) {
      const char* source = TEQ_sourceText(a.source);
      // The language file the action switches to.
      if (lists.files == nullptr || source == nullptr) continue;
      if (VM_listAddUnique(lists.files, VAL_getText(source, a.source.kind)) == 0) ++added;
    }
  }
  for (int i = 0; withRepaints != 0 && lists.files != nullptr && painter->repaints != nullptr && i < painter->nRepaints;
       ++i) {
    const MpRepaint& r = painter->repaints[i];
    if (isPictureProperty(r.property) && r.value.kind == VK_FILE && VM_listAddUnique(lists.files, r.value.value.text) == 0)
      ++added;
  }
  return added;
}

int32_t VM_preloadProject() {
  ViewState& vs = VM_state();
  // The start-page loader then opens no first page.
  vs.preloadPhase = 4;
  int32_t result = loadHtmlFile(vs.pageName);
  bool runs = result != 0 && vs.targetKind != 3 && FS_isRemoteMode() != 0 && strncasecmp(vs.pageName, "vnc:", 4) != 0;
  // A new start request is pending (a redirect): it runs its own preload.
  if (vs.changeKind == VM_CHANGE_URL) return 0;
  if (runs) preload();
  vs.preloadPhase = 0;
  VM_purgeFullRamDisk();
  if (vs.targetKind != 3) VM_requestPageChange(VM_CHANGE_PAGE);
  return result;
}

int32_t VM_loadWithFallback() {
  ViewState& vs = VM_state();
  // Taken before the first load, whose analysis may change the records; the loader
  // splits the URL it gets in place, so it gets a copy in pageName.
  std::string fallback[2];
  for (int i = 0; i < 2; ++i) {
    const char* url = HTML_state().redundant[i].url;
    if (url[0] != '\0' && std::strcmp(url, vs.pageName) != 0) fallback[i] = url;
  }
  int32_t result = loadHtmlFile(vs.pageName);
  for (const std::string& url : fallback) {
    if (url.empty() || result == 1) continue;
    STR_copy(vs.pageName, url.c_str(), sizeof vs.pageName);
    result = loadHtmlFile(vs.pageName);
  }
  return result;
}

void VM_redundancySwitch() {
  HtmlState& s = HTML_state();
  if (s.redundancyOn == 0) return;
  ++s.redundancyCycles;
  const RedundantSystem& a = s.redundant[0];
  const RedundantSystem& b = s.redundant[1];
  if (s.redundancyState == 0) {
    // Neither system reached yet: try them in turn until one is.
    if (a.watchAddress[0] != '\0') {
      startSystem(0);
      updateRedundancyState();
    } else if (b.watchAddress[0] != '\0') {
      startSystem(1);
      updateRedundancyState();
    } else if (int current = currentSystem(); current >= 0) {
      startSystem(1 - current);
    }
    return;
  }
  const char* tag = HTML_tagText("Period");
  uint32_t period = tag != nullptr ? static_cast<uint32_t>(std::strtol(tag, nullptr, 10)) : 0;
  // Pages without an update time of their own decide by their cycle period.
  if (period == 0) period = static_cast<uint32_t>(VM_state().period);
  if (period * static_cast<uint32_t>(s.redundancyCycles) <= VM_REDUNDANCY_DECISION_MS) return;
  s.redundancyCycles = 0;
  if (int current = currentSystem(); current >= 0) {
    const bool shownActive = s.redundant[current].watchValue == 1;
    const bool otherActive = s.redundant[1 - current].watchValue == 1;
    // The other system while the shown one is not active; the shown one again while both are.
    if (!shownActive)
      startSystem(1 - current);
    else if (otherActive)
      startSystem(current);
  }
  updateRedundancyState();
}
