/*
 * Ties file viewers to alarm lists named by a reserved macro name and serves the calls the viewer
 * makes afterwards. ALR_bindListObject tells the list kind from the name's prefix, creates the
 * list's context at the first bind, refreshes its pointers and then runs the numbered or the named
 * update. The updates talk to the page through variables whose names are built from the macro's
 * prefix, a word and the macro's suffix. A full history's rows go through ALR_writeRowsFile into a
 * RAM-disk file that ALR_loadListFromFile reads back. Colour tables, query buffer and name buffer
 * exist once for all lists, so a built name lasts only until the next one is built.
 */
#include "history/alarm_list.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/lang_text.h"
#include "data/val_resolve.h"
#include "history/alarm_named.h"
#include "history/alarm_numbered.h"
#include "history/alarm_rows.h"
#include "history/event_display.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/view_state.h"

static_assert(offsetof(AlarmListCtx, kind) == offsetof(ListContextHead, listType) &&
                  offsetof(AlarmListCtx, cgiVersion) == offsetof(ListContextHead, cgiVersion),
              "the viewer reads the kind and the CGI version through its own head");

namespace {

// prefixLength counts the characters before "AlarmsList." that the list's page variables share.
// "@MACROALRDEFON" has 14, so for "@MACROALRDEFONAlarmsList.X1" the word "PageNr." gives
// "@MACROALRDEFONPageNr.X1".
struct MacroKind {
  std::string_view prefix;
  int32_t kind;
  int32_t prefixLength;
};
constexpr MacroKind kKinds[] = {
    {"@MACROALRDEFONAlarmsList.", ALR_KIND_ACTIVE, 14},
    {"@MACROALRHISONAlarmsList.", ALR_KIND_HISTORY, 14},
    {"@MACROALRHISOFFAlarmsList.", ALR_KIND_FULL, 15},
    {"AEL_EvtsList_INDCO.", ALR_KIND_EVENTS, 4},
};

constexpr const char* kFilterWords[] = {"FilterTIDs.", "FilterPrios.", "FilterGrp1s.",
                                        "FilterGrp2s.", "FilterGrp3s.", "FilterGrp4s."};

// What a filter variable's write hook reaches: never the context itself, which goes
// with heap 1 while the CO (heap 2) may outlive it.
struct FilterWatch {
  AlarmListCtx* ctx;
  // The view generation in which the watch was made; once the view has moved on, ctx must not be
  // followed any more.
  int32_t generation;
};

struct Module {
  AlarmColours colours{};
  char query[ALR_QUERY_LIMIT + 1] = {};
  char name[ALR_NAME_SIZE] = {};
  // COs keep pointers to these records as hook contexts. A deque leaves its elements where they
  // are when it grows at the end; a vector would move them.
  std::deque<FilterWatch> watches;
} module;

// Line ends are cut only at the back, blanks and tabs at both ends. The result is a view into the
// caller's text and lives no longer than it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Compares the written text with the entry's value without the blanks around them, so a write that
// differs only in padding does not count as a filter change. It only raises a flag; the list acts
// on it at its next update.
void filterWritten(CoEntry* entry, const char* text) {
  auto* watch = static_cast<FilterWatch*>(entry->hookContext);
  if (watch == nullptr || watch->ctx == nullptr || watch->generation != VM_state().viewGeneration) {
    // The list went with its page.
    entry->writeHook = nullptr;
    // The hook takes itself off, so later writes to this CO no longer reach a watch that has lost
    // its list.
    entry->hookContext = nullptr;
    return;
  }
  if (trimmed(text != nullptr ? text : "") != trimmed(entry->value)) watch->ctx->filtersChanged = 1;
}

// One record serves all filter variables of a list within one view generation, so repeated calls
// do not add records.
FilterWatch* watchFor(AlarmListCtx* ctx) {
  const int32_t generation = VM_state().viewGeneration;
  for (FilterWatch& w : module.watches)
    if (w.ctx == ctx && w.generation == generation) return &w;
  // A record of a page that is gone may serve again.
  for (FilterWatch& w : module.watches)
    if (w.generation != generation) {
      w = {ctx, generation};
      return &w;
    }
  module.watches.push_back({ctx, generation});
  return &module.watches.back();
}

}  // namespace

AlarmColours& ALR_colours() { return module.colours; }

void ALR_resetState() {
  module.colours = AlarmColours{};
  module.query[0] = '\0';
  module.watches.clear();
}

void ALR_noteStalledLoad(AlarmListCtx* ctx) {
  const char* name = ctx->controllerListName != nullptr ? ctx->controllerListName : ctx->listName;
  LOG_print(1, "Alarm list %s: a block brought no rows past row %d but said more come: loading stops\n",
            LOG_excerpt(name).c_str(), ctx->rowsLoaded);
}

int32_t ALR_atoi(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The first matching prefix decides. For a name that matches none, 0 is returned and *prefixLength
// keeps its old value, so callers test the kind first.
int32_t ALR_listKind(const char* name, int32_t* prefixLength) {
  if (name == nullptr) return 0;
  const std::string_view n = name;
  for (const MacroKind& k : kKinds) {
    if (n.substr(0, k.prefix.size()) != k.prefix) continue;
    if (prefixLength != nullptr) *prefixLength = k.prefixLength;
    return k.kind;
  }
  return 0;
}

// ---------------------------------------------------------------- page variables

const char* ALR_varName(AlarmListCtx* ctx, const char* word) {
  // The precision takes only the first prefixLength characters of the macro name. Results longer
  // than the buffer are cut to 255 characters.
  std::snprintf(module.name, sizeof module.name, "%.*s%s%s", ctx->prefixLength, ctx->macroName, word, ctx->suffix);
  return module.name;
}

const char* ALR_varNameIndexed(AlarmListCtx* ctx, const char* word, int32_t index) {
  // The word brings the opening bracket and the format closes it: "Word[" with index 3 and suffix
  // "X1" ends in "Word[3].X1".
  std::snprintf(module.name, sizeof module.name, "%.*s%s%d].%s", ctx->prefixLength, ctx->macroName, word, index,
                ctx->suffix);
  return module.name;
}

char* ALR_readVar(AlarmListCtx* ctx, const char* word) {
  const char* resolved = VAL_resolveName(ALR_varName(ctx, word));
  return resolved != nullptr ? CO_getValue(resolved) : nullptr;
}

int32_t ALR_readVarInt(AlarmListCtx* ctx, const char* word) { return ALR_atoi(ALR_readVar(ctx, word)); }

void ALR_writeVar(AlarmListCtx* ctx, const char* word, const char* text) {
  const char* resolved = VAL_resolveName(ALR_varName(ctx, word));
  if (resolved == nullptr) return;
  char name[ALR_NAME_SIZE];
  // With its own copy of the name, the lookups and the trace below do not depend on the storage
  // the resolver returned.
  STR_copy(name, resolved, sizeof name);
  // Reading first matters: it creates a variable that was never set, so that the entry lookup
  // after it can find one.
  if (CO_getValue(name) == nullptr) return;
  CoEntry* entry = CO_findEntry(name);
  // Text that already is the live value needs no copy, and copying a buffer onto itself is
  // avoided.
  if (entry == nullptr || entry->value == text) return;
  STR_copy(entry->value, text != nullptr ? text : "", static_cast<size_t>(entry->bufferSize));
  if (TRACE_on(trace::AlarmWrite)) LOG_print(1, " Write CO %s=\"%s\"\n", name, entry->value);
}

void ALR_writeVarInt(AlarmListCtx* ctx, const char* word, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  ALR_writeVar(ctx, word, text);
}

// ---------------------------------------------------------------- helpers of the update

void ALR_requestRedraw() { VM_state().redrawRequest = 1; }

void ALR_clearSelection(AlarmListCtx* ctx) {
  FileViewerObject* v = ctx->viewer;
  if (v == nullptr) return;
  v->selectedRow = -1;
  v->lastPublished = FV_PUBLISH_AGAIN;
  v->markedCount = 0;
  v->firstVisible = 0;
}

void ALR_focusCommand(AlarmListCtx* ctx) {
  FileViewerObject* v = ctx->viewer;
  if (v == nullptr) return;
  // Remembers which object held the focus before the viewer takes it at the end of this method.
  ctx->focusObject = OB_table().focusId;
  ctx->focusRequested = 1;
  // A negative keyGrab means the viewer does not hold the keys yet, so this is the first command.
  // Otherwise the selection is published and noted as published before the keys are released.
  if (v->keyGrab < 0) {
    FileViewerP_grabKeys(v);
  } else {
    if (FileViewerP_publishSelection(v) > 0) {
      const int32_t selected = FileViewerP_selectedIndex(v);
      if (selected >= 0) v->lastPublished = selected;
    }
    FileViewerP_releaseKeys(v);
  }
  OB_setFocus(v->header.id, 1);
}

// The language table serves as the memory: the macro name is entered there with the text "1".
// While that entry is found nothing happens; when it is missing, the change counter goes back to
// unknown and the list counts as reconfigured.
void ALR_firstSight(AlarmListCtx* ctx) {
  const char* text = LANG_getText(ctx->macroName);
  if (text != nullptr && text[0] != '\0') return;
  if (LANG_addText(ctx->macroName, "1") != 0) return;
  ctx->changeCounter = -1;
  ctx->configChanged = 1;
}

void ALR_writeRowsFile(AlarmListCtx* ctx) {
  const int32_t handle = RD_open(ctx->suffix, "w", 1);
  if (handle < 0) return;
  // Only handles from RD_FILE_HANDLE_BASE to 31 are written to; one outside that range is closed
  // again and the previous file size stays.
  if (handle < RD_FILE_HANDLE_BASE || handle > 31) {
    FS_close(handle);
    return;
  }
  std::string line;
  int32_t size = 0;
  bool full = false;
  for (ListNode* node = ctx->rows.count > 0 ? ctx->rows.head : nullptr; node != nullptr; node = node->next) {
    line.clear();
    // Rows are rendered with colour markup whatever ctx->colourMarkup says.
    ALR_renderRow(ctx, static_cast<const AlarmRow*>(node->data), ALR_KIND_FULL, true, line);
    if (FS_fileWrite(line.data(), static_cast<int32_t>(line.size()), handle) < 0) {
      full = true;
      break;
    }
    size += static_cast<int32_t>(line.size());
  }
  FS_close(handle);
  if (full) {
    // A partial file would show fewer lines than the list claims.
    RD_deleteFile(ctx->suffix);
    ctx->rowsFileSize = 0;
    return;
  }
  // The size also acts as a switch: ALR_loadListFromFile opens the file only when it is at least
  // 1, so an empty row list falls back to the macro text.
  ctx->rowsFileSize = size;
}

// Hooks the filter variables that have a CO and skips the others. All of them point to the same
// watch record, so a change of any one sets the list's single filtersChanged flag.
void ALR_watchFilters(AlarmListCtx* ctx) {
  FilterWatch* watch = watchFor(ctx);
  for (const char* word : kFilterWords) {
    const char* resolved = VAL_resolveName(ALR_varName(ctx, word));
    if (resolved == nullptr || CO_getValue(resolved) == nullptr) continue;
    if (CoEntry* entry = CO_findEntry(resolved); entry != nullptr) {
      entry->writeHook = filterWritten;
      entry->hookContext = watch;
    }
  }
}

// ---------------------------------------------------------------- the viewer's slots

int32_t ALR_bindListObject(FileViewerObject* viewer, const char* macroName) {
  int32_t prefixLength = 0;
  const int32_t kind = ALR_listKind(macroName, &prefixLength);
  if (kind == 0 || viewer == nullptr) return 0;
  if (kind == ALR_KIND_EVENTS) {
    AEL_bindList(viewer, macroName);
    return kind;
  }
  ViewState& vs = VM_state();
  if (vs.pageStartPending) {
    // The controller is left alone until the page runs.
    STR_copy(viewer->text, kind == ALR_KIND_FULL ? "" : "...", sizeof viewer->text);
    CO_setValue(macroName, viewer->text);
    return kind;
  }
  auto* ctx = static_cast<AlarmListCtx*>(viewer->listContext);
  if (ctx == nullptr) {
    ctx = static_cast<AlarmListCtx*>(MU_allocHeap1(sizeof(AlarmListCtx)));
    if (ctx == nullptr) return kind;
    // Zeroing gives every counter and pointer a defined start; the fields set below are those
    // whose start value is not zero or depends on the list.
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->listNumber = -1;
    ctx->focusObject = -1;
    ctx->spare = -1;
    ctx->kind = kind;
    ctx->cgiVersion = 1;
    ctx->changeCounter = -1;
    ctx->voduTarget = vs.serverLetter == 'e' || vs.serverLetter == 'u' ? 1 : 0;
    ctx->query = module.query;
    if (kind == ALR_KIND_FULL) {
      LL_init(&ctx->rows);
      // The row list takes its memory from heap 1, like the context that holds it, and has no
      // releaser for its elements.
      ctx->rows.allocator = MU_allocHeap1;
      ctx->rows.releaser = nullptr;
    }
    viewer->listContext = ctx;
  }
  ctx->kind = kind;
  // The pointer is kept, not a copy, and suffix points into the same string. Both are set again at
  // every bind, so the string has to last until then.
  ctx->macroName = macroName;
  const char* dot = std::strchr(macroName, '.');
  ctx->suffix = dot != nullptr ? dot + 1 : "";
  ctx->prefixLength = kind == ALR_KIND_FULL ? 15 : 14;
  ctx->viewer = viewer;
  // Rebound each time together with the viewer, because the context outlives a single draw.
  ctx->reply = viewer->text;
  ctx->linesPerPage = FileViewerP_linesPerPage(viewer);
  viewer->linesPerPage = static_cast<int16_t>(ctx->linesPerPage);
  if (vs.serverLetter == 'e' || vs.serverLetter == 'u')
    ALR_updateNumberedList(ctx);
  else
    ALR_updateNamedList(ctx);
  return kind;
}

void ALR_loadListFromFile(void* context, const char* text) {
  if (context != nullptr && static_cast<ListContextHead*>(context)->listType == ALR_KIND_EVENTS) {
    AEL_loadList(static_cast<EventListCtx*>(context), text);
    return;
  }
  auto* ctx = static_cast<AlarmListCtx*>(context);
  FileViewerObject* v = ctx != nullptr ? ctx->viewer : nullptr;
  if (v == nullptr) return;
  // The parser takes a writable buffer, so it works on a copy and the caller's text stays as it
  // was.
  std::string copy = text != nullptr ? text : "";
  FileViewerP_parseText(v, copy.data());
  if (ctx->rowsFileSize >= 1) {
    const int32_t handle = RD_open(ctx->suffix, "r", 1);
    if (handle >= 0) {
      // The number of lines comes from the rows loaded, not from the macro text, which may hold
      // only part of a full history.
      v->lineCount = ctx->rowsLoaded;
      v->handle = handle;
      v->reader = FileViewerP_readFileChar;
      FileViewerP_clearLookAhead();
      FileViewerP_fillFromReader(v);
      FS_close(handle);
      // The file is closed by now, so the viewer must not keep its number.
      v->handle = -1;
      return;
    }
  }
  FileViewerP_syncSelection(v);
  FileViewerP_fillFromText(v, copy.c_str());
}

int ALR_filterMacroWrite(const char* name, const char* /*text*/) {
  // Names containing "AlarmsList" ask for no redraw: the list text itself, but also
  // "AlarmsListSize." or "AlarmsListHeaderSP.". A write to "PageNr." does ask for one.
  if (name != nullptr && std::strstr(name, "AlarmsList") == nullptr) ALR_requestRedraw();
  return 0;
}

void ALR_detachFilterCOs(FileViewerObject* /*viewer*/, void* context) {
  auto* ctx = static_cast<AlarmListCtx*>(context);
  // Only histories have their filters hooked, so other kinds have nothing to undo.
  if (ctx == nullptr || ctx->kind != ALR_KIND_HISTORY) return;
  for (const char* word : kFilterWords) {
    const char* resolved = VAL_resolveName(ALR_varName(ctx, word));
    // Only hooks that are still filterWritten are removed; one that something else has installed
    // stays in place.
    if (CoEntry* entry = resolved != nullptr ? CO_findEntry(resolved) : nullptr;
        entry != nullptr && entry->writeHook == filterWritten) {
      entry->writeHook = nullptr;
      entry->hookContext = nullptr;
    }
  }
}


