/*
 * Shows an alarm event list in a file viewer: it opens the numbered list, loads event files as
 * they are needed and renders one page of rows into the macro CO. AEL_bindList creates the context
 * and runs AEL_update, which reads the filters, polls for changes, loads a pending file, builds
 * the page and publishes the buffer variables. Loading and building feed each other: AEL_buildPage
 * marks a file it lacks as pending, and a later update reads it. Writes to hooked COs reach
 * AEL_onCOWrite, which moves the start of the page and sets linesShown to 0, the sign that the
 * page must be built again.
 */
#include "history/event_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/sysvar.h"
#include "data/val_resolve.h"
#include "history/alarm_cgi.h"
#include "history/alarm_list.h"
#include "history/alarm_numbered.h"
#include "history/alarm_rows.h"
#include "history/asv_texts.h"
#include "history/export_names.h"
#include "net/cl_request.h"
#include "page/dialog.h"
#include "page/view_state.h"
#include "platform/os_dialogs.h"

namespace {

constexpr uint32_t kDefaultExportStart = 1262386799;
constexpr const char* kMemoryFull =
    "Memory is Full! Press any scroll button to clear and continue the loading.";
// The words whose COs get AEL_onCOWrite as write hook once the list's configuration has been
// parsed.
constexpr const char* kHookedWords[] = {"ColorMode",     "SaveAction",      "SelEvtsAct",
                                        "SelEvtID",      "SelAlrIDFilter",  "EvtTxtLong",
                                        "AdvancedDisplay", "FilterDisplay", "MessageDisplay"};

// Shared by AEL_varName and AEL_varNameIndexed: a name is good only until the next one is built,
// so use it or resolve it at once.
char nameBuffer[AEL_NAME_SIZE * 2];

bool startsWith(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The macro CO's live value and the text limit its buffer allows.
char* macroValue(EventListCtx* ctx, size_t* limit) {
  // The limit counts the closing NUL; storeMacroText therefore copies at most limit - 1
  // characters.
  CoEntry* entry = CO_findEntry(ctx->macroName);
  if (entry == nullptr) {
    *limit = 0;
    return nullptr;
  }
  *limit = static_cast<size_t>(std::min(AEL_MACRO_LIMIT, entry->bufferSize));
  return entry->value;
}

void storeMacroText(EventListCtx* ctx, const std::string& text) {
  size_t limit = 0;
  char* value = macroValue(ctx, &limit);
  if (value == nullptr || limit == 0) return;
  const size_t n = std::min(text.size(), limit - 1);
  std::memcpy(value, text.data(), n);
  value[n] = '\0';
}

void clearSelection(EventListCtx* ctx) {
  FileViewerObject* v = ctx->viewer;
  if (v == nullptr) return;
  v->selectedRow = -1;
  v->lastPublished = FV_PUBLISH_AGAIN;
  v->markedCount = 0;
}

// Files from the newest (the RAM file first) or from the oldest.
template <typename F>
void eachFile(EventListCtx* ctx, bool newestFirst, F f) {
  // The file list runs from the oldest at the head to the newest at the tail. The callback ends
  // the walk by returning false.
  if (ctx->files.count == 0) return;
  for (ListNode* n = newestFirst ? ctx->files.tail : ctx->files.head; n != nullptr;
       n = newestFirst ? n->prev : n->next)
    if (!f(static_cast<EventFile*>(n->data))) return;
}

bool passes(int32_t value, int32_t filter, int32_t cmp) {
  switch (cmp) {
    case 0: return value == filter;
    case 1: return value > filter;
    case 2: return value < filter;
    default: return true;
  }
}

bool filtered(const EventListCtx* ctx, const AlarmEvent* e) {
  // True means the event is hidden. Alarm number 0 can be filtered for, so "no filter" is -1
  // there, while the modes use 0 for "off". Group and priority modes are shifted by one to make
  // room for it: groupMode 3 with groupCmp 1 shows the groups above 2. The state is compared
  // unshifted.
  if (ctx->alarmFilter >= 0 && !passes(e->alarm, ctx->alarmFilter, ctx->alarmCmp)) return true;
  if (ctx->stateMode != 0 && !passes(e->state, ctx->stateMode, ctx->stateCmp)) return true;
  if (ctx->groupMode != 0 && !passes(e->group, ctx->groupMode - 1, ctx->groupCmp)) return true;
  if (ctx->prioMode != 0 && !passes(e->prio, ctx->prioMode - 1, ctx->prioCmp)) return true;
  return false;
}

std::string headerText(EventListCtx* ctx) {
  const char* value = AEL_readVar(ctx, "EvtsListHeaderSP");
  std::string header = value != nullptr ? value : "";
  header.resize(std::min<size_t>(header.size(), AEL_MACRO_LIMIT));
  // The page writes the line end as a backslash and an 'n'; at the end of the header these two
  // characters become a real line feed.
  if (header.size() >= 2 && header.compare(header.size() - 2, 2, "\\n") == 0) header.replace(header.size() - 2, 2, "\n");
  return header;
}

// The newest page starts at the newest event held, whatever its time.
void newestPage(EventListCtx* ctx) {
  // Position 0 together with no event to find is what AEL_buildPage takes as "from the newest".
  ctx->pageIndex = 0;
  ctx->direction = 1;
  ctx->position = 0;
  ctx->findEvent = nullptr;
}

void writeDisplayMessage(EventListCtx* ctx, const EventFile* f) {
  char text[300];
  std::snprintf(text, sizeof text, "File: %s, %d Events\n", f->name, f->events.count);
  std::string message = text;
  if (ctx->loadingState == AEL_LOAD_FULL) message += kMemoryFull;
  AEL_writeVar(ctx, "DisplayMsg", message.c_str());
}

void clearAllNow(EventListCtx* ctx) {
  AEL_clearEvents(ctx);
  AEL_writeVar(ctx, "DisplayMsg", "");
  ctx->linesShown = 0;
  // AEL_LOAD_STOPPED was there to end the read under way; with that done, loading may go on.
  if (ctx->loadingState == AEL_LOAD_STOPPED) ctx->loadingState = AEL_LOAD_NORMAL;
}

// Clears every event now, or when the read under way ends: the read stops at its
// next line, and heap 3 goes only after it let go of its events.
void clearAll(EventListCtx* ctx) {
  if (AEL_readBusy()) ctx->loadingState = AEL_LOAD_STOPPED;
  AEL_whenNotReading(ctx, clearAllNow);
}

// The file marked for loading is read at the next update, which a redraw brings
// at once; a file waiting for its server is left to the page's own updates, so the
// wait is no loop of redraws.
void redrawToLoad(const EventFile* f) {
  if (f->retryAt <= CLK_tickMs()) ALR_requestRedraw();
}

void loadOnePending(EventListCtx* ctx) {
  EventFile* target = nullptr;
  // A file whose server was busy or failed waits across updates, never inside one.
  const int64_t now = CLK_tickMs();
  // Walking from the newest file picks the newest one that is pending, still incomplete and past
  // its waiting time. The rest stay marked for later updates.
  eachFile(ctx, true, [&](EventFile* f) {
    if ((f->flags & EVF_PENDING) != 0 && (f->flags & (EVF_RAM | EVF_COMPLETE | EVF_MISSING)) == 0 &&
        f->retryAt <= now) {
      target = f;
      return false;
    }
    return true;
  });
  if (target == nullptr) return;
  // Cleared before the read, so that the flag is set afterwards only if the read asked for another
  // turn. LoadingBusy is derived from that below.
  target->flags &= ~EVF_PENDING;
  // The events held are dropped only now, when there is a file to read in their place.
  if (ctx->loadingState == AEL_LOAD_CONTINUE) {
    clearAll(ctx);
    ctx->loadingState = AEL_LOAD_NORMAL;
  }
  AEL_readEventFile(ctx, target, nullptr);
  writeDisplayMessage(ctx, target);
  AEL_writeVar(ctx, "LoadingBusy", (target->flags & EVF_PENDING) != 0 ? "1" : "0");
  // AEL_update tests linesShown right after this, so the page is built with the new events in the
  // same update.
  ctx->linesShown = 0;
}

void open(EventListCtx* ctx) {
  const char* value = AEL_readVar(ctx, "EvtsListNr");
  // The context keeps its own copy of the value, and the open request points to that copy.
  if (value != nullptr) STR_copy(ctx->listNameVar, value, sizeof ctx->listNameVar);
  NumberedOpen o{};
  o.listNameValue = value != nullptr ? ctx->listNameVar : nullptr;
  // Points into nameBuffer, so no other variable name may be built before the request has used it.
  o.variableName = AEL_varName(ctx, "EvtsListNr");
  o.cgiVersion = 2;
  o.events = true;
  o.controllerName = &ctx->controllerListName;
  o.capacity = &ctx->controllerListNameCapacity;
  o.reply = ctx->reply;
  ctx->listNumber = ALR_openNumbered(o);
  if (ctx->listNumber < 0) return;
  // Stage 1 has a list number, 2 failed to get or parse the configuration, 3 has it and is hooked;
  // AEL_update moves on to 4 with the first RAM events. After stage 2 the list number is still
  // set, so open() is not tried again.
  ctx->stage = 1;
  char query[64];
  std::snprintf(query, sizeof query, "%d&cfg&log", ctx->listNumber);
  ctx->reply[0] = '\0';
  if (CL_requestLocked(nullptr, cl_kind::Alarm2, query, ctx->reply, 256) == 0) {
    LOG_error(0, "%s", "Failed to load alarm config!\n");
    ctx->stage = 2;
    return;
  }
  // The CGI reply is preferred when there is one; otherwise the 256-byte buffer of the request is
  // parsed.
  const char* reply = CL_cgiReply() != nullptr && CL_cgiReply()[0] != '\0' ? CL_cgiReply() : ctx->reply;
  if (AEL_parseConfig(ctx, reply) == 0) {
    LOG_error(std::atoi(reply), "%s", "Failed to parse alarm config!\n");
    ctx->stage = 2;
    return;
  }
  AEL_registerCOHooks(ctx);
  ctx->stage = 3;
}

void writeBufferVars(EventListCtx* ctx) {
  const int32_t count = AEL_eventCount(ctx);
  char text[32];
  std::snprintf(text, sizeof text, "%d", count);
  AEL_writeVar(ctx, "BufSize", text);
  uint32_t oldest = 0, newest = 0;
  // Files without events are skipped, as their times would distort the span. oldest uses 0 as "not
  // set yet".
  eachFile(ctx, true, [&](EventFile* f) {
    if (f->events.count == 0) return true;
    if (oldest == 0 || f->oldest < oldest) oldest = f->oldest;
    newest = std::max(newest, f->newest);
    return true;
  });
  if (count > 0) {
    const std::string a = AEL_dateText(newest), b = AEL_dateText(oldest);
    AEL_writeVar(ctx, "BufNewestTS", a.c_str());
    AEL_writeVar(ctx, "BufOldestTS", b.c_str());
    AEL_writeVar(ctx, "BufNewest_OldestTS", (a + " - " + b).c_str());
  } else if (const uint32_t clock = AEL_readPcdClock(); clock != 0) {
    oldest = newest = clock;
  }
  ctx->oldest = oldest;
  ctx->newest = newest;
  AEL_writeVar(ctx, "PageUpEn", ctx->pageIndex > 0 ? "1" : "0");
  // A page short of rows normally means the end of the list. In any other loading state more may
  // follow, so paging down stays possible.
  const bool special = ctx->loadingState != AEL_LOAD_NORMAL;
  AEL_writeVar(ctx, "PageDownEn", ctx->linesShown >= ctx->linesPerPage || special ? "1" : "0");
  if (ctx->loadingState != AEL_LOAD_NORMAL) AEL_writeVar(ctx, "LoadingBusy", "0");
}

// The list a hooked variable belongs to, when it is still on the page.
struct HookedList {
  EventListCtx* ctx;
  int32_t generation;
};
// Static slots, so that the pointer a CO keeps in hookContext stays readable whatever becomes of
// the context behind it. listOf compares the generation before it hands out ctx.
HookedList hooked[16];

EventListCtx* listOf(CoEntry* entry) {
  auto* h = static_cast<HookedList*>(entry->hookContext);
  if (h == nullptr || h->ctx == nullptr || h->generation != VM_state().viewGeneration) return nullptr;
  return h->ctx;
}

HookedList* hookFor(EventListCtx* ctx) {
  const int32_t generation = VM_state().viewGeneration;
  for (HookedList& h : hooked)
    if (h.ctx == ctx && h.generation == generation) return &h;
  // A slot from an earlier page counts as free. With all 16 in use on this page the answer is
  // null, and the list is left without hooks.
  for (HookedList& h : hooked)
    if (h.ctx == nullptr || h.generation != generation) {
      h = {ctx, generation};
      return &h;
    }
  return nullptr;
}

void readFilters(EventListCtx* ctx) {
  const char* alarm = AEL_readVar(ctx, "AlrIDFilter");
  // A value that does not begin with a digit, an empty one included, switches the alarm filter
  // off.
  const int32_t alarmFilter = alarm != nullptr && isDigit(alarm[0]) ? std::atoi(alarm) : -1;
  const int32_t values[8] = {alarmFilter,
                             AEL_readVarInt(ctx, "AlrIDCmp"),
                             AEL_readVarInt(ctx, "StateMode"),
                             AEL_readVarInt(ctx, "StateCmp"),
                             AEL_readVarInt(ctx, "GroupMode"),
                             AEL_readVarInt(ctx, "GroupCmp"),
                             AEL_readVarInt(ctx, "PrioMode"),
                             AEL_readVarInt(ctx, "PrioCmp")};
  // Must keep the order of values above, since both are compared index by index.
  int32_t* fields[8] = {&ctx->alarmFilter, &ctx->alarmCmp, &ctx->stateMode, &ctx->stateCmp,
                        &ctx->groupMode,   &ctx->groupCmp, &ctx->prioMode,  &ctx->prioCmp};
  bool changed = false;
  for (int i = 0; i < 8; ++i) {
    if (*fields[i] != values[i]) changed = true;
    *fields[i] = values[i];
  }
  if (!changed) return;
  // linesShown 0 makes the update that called this build the page again with the new filters.
  ctx->linesShown = 0;
  ctx->direction = 1;
  ctx->foundEvent = nullptr;
  ctx->pagingCommand = 0;
  clearSelection(ctx);
  // On a later page the filter changes how many rows come before this one, so the page number is
  // no longer known. 9999 keeps PageUpEn on until AEL_buildPage meets the newest event of the RAM
  // file and sets 0. The time is kept next to the event as a fallback, should the event leave the
  // list.
  if (ctx->pageIndex > 0) {
    // The page again from its first event, in the list's order.
    ctx->pageIndex = 9999;
    ctx->findEvent = ctx->firstEvent;
    if (ctx->firstEvent != nullptr) ctx->position = ctx->firstEvent->time;
  } else {
    newestPage(ctx);
  }
}

void helpText(EventListCtx* ctx) {
  const char* selected = AEL_readVar(ctx, "SelAlrIDFilter");
  std::string text;
  // Help needs both a selected row and a numeric alarm ID; otherwise the text is emptied, so no
  // help of an earlier selection remains.
  if (ctx->viewer != nullptr && ctx->viewer->selectedRow >= 0 && selected != nullptr && isDigit(selected[0]))
    text = AEL_alarmText(ctx->asvPrefix, std::atoi(selected), "HELP");
  AEL_writeVar(ctx, "EvtHelpTxt", text.c_str());
}

void fromFirstEvent(EventListCtx* ctx) {
  // Renders the same page again when only the look of its rows changed. Without a first event the
  // position is kept as it is.
  ctx->linesShown = 0;
  if (ctx->firstEvent != nullptr) {
    ctx->position = ctx->firstEvent->time;
    ctx->findEvent = ctx->firstEvent;
  }
  ctx->pagingCommand = 0;
  ctx->direction = 1;
}

}  // namespace

// ---------------------------------------------------------------- page variables

const char* AEL_varName(EventListCtx* ctx, const char* word) {
  // With word "BufSize" and suffix "3" this gives "AEL_BufSize_INDCO.3".
  std::snprintf(nameBuffer, sizeof nameBuffer, "AEL_%s_INDCO.%s", word, ctx->suffix);
  return nameBuffer;
}

const char* AEL_varNameIndexed(EventListCtx* ctx, const char* word, int32_t index) {
  // The word brings the opening bracket itself: "StateColor[" with index 2 and suffix "3" gives
  // "AEL_StateColor[2]_INDCO.3".
  std::snprintf(nameBuffer, sizeof nameBuffer, "AEL_%s%d]_INDCO.%s", word, index, ctx->suffix);
  return nameBuffer;
}

char* AEL_readVar(EventListCtx* ctx, const char* word) {
  const char* resolved = VAL_resolveName(AEL_varName(ctx, word));
  return resolved != nullptr ? CO_getValue(resolved) : nullptr;
}

int32_t AEL_readVarInt(EventListCtx* ctx, const char* word) { return ALR_atoi(AEL_readVar(ctx, word)); }

void AEL_writeVar(EventListCtx* ctx, const char* word, const char* text) {
  const char* resolved = VAL_resolveName(AEL_varName(ctx, word));
  if (resolved == nullptr) return;
  CoEntry* entry = CO_findEntry(resolved);
  // Pointers are compared here, not texts: copying a buffer onto itself is skipped. The copy below
  // goes straight into the buffer and does not call writeHook, so variables written from here do
  // not come back through AEL_onCOWrite.
  if (entry == nullptr || entry->value == text) return;
  STR_copy(entry->value, text != nullptr ? text : "", static_cast<size_t>(entry->bufferSize));
}

int32_t AEL_coBufferSize(const char* rest) {
  // Matched by its beginning, so "EvtsList" covers EvtsListNr and EvtsListHeaderSP as well.
  const std::string_view r = rest != nullptr ? rest : "";
  if (startsWith(r, "EvtsList")) return 16384;
  if (startsWith(r, "EvtHelpTxt") || startsWith(r, "DisplayMsg")) return 256;
  return 32;
}

// ---------------------------------------------------------------- dates and rows

uint32_t AEL_parseDate(const char* text) {
  std::tm tm{};
  // 0 stands for "no date" to the callers, so an unreadable text and a time outside 32 bits both
  // end as 0.
  if (text == nullptr || DT_parseDateTime(tm, text, SV_dateTimeLayout()) == 0) return 0;
  const int64_t seconds = DT_tmToSeconds(tm);
  return seconds > 0 && seconds <= UINT32_MAX ? static_cast<uint32_t>(seconds) : 0;
}

std::string AEL_dateText(uint32_t seconds) {
  std::tm tm{};
  const auto t = static_cast<time_t>(seconds);
  // gmtime_r applies no time zone, so the stored seconds are shown as they are.
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char date[DT_TEXT_SIZE];
  DT_formatDate(date, sizeof date, tm, SV_dateTimeLayout());
  return date;
}

std::string AEL_renderRow(EventListCtx* ctx, const AlarmEvent* e) {
  const char* colour = nullptr;
  // An unknown mode or a missing colour CO falls back to white below.
  switch (ctx->colourMode) {
    case 0: colour = CO_getValue(AEL_varNameIndexed(ctx, "StateColor[", e->state)); break;
    case 1: colour = CO_getValue(AEL_varNameIndexed(ctx, "GroupColor[", e->group)); break;
    case 2: colour = CO_getValue(AEL_varNameIndexed(ctx, "PrioColor[", e->prio)); break;
    default: break;
  }
  std::string row = "#sbc;";
  row += colour != nullptr ? colour : "255,255,255";
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "\t%u\t%d\t%d\t%d\t", e->number, e->prio, e->group, e->alarm);
  row += numbers;
  const std::string time = e->time != 0 ? ALR_timeText(e->time, true) : "?";
  const std::string state = AEL_stateText(ctx->asvPrefix, e->alarm, e->state);
  std::string text = AEL_alarmText(ctx->asvPrefix, e->alarm, ctx->longText != 0 ? "LONG" : "SHORT");
  // The 3 stands for the two tabs and the line feed still to come. A row aims at 224 characters,
  // and the alarm text is the part that gives way: with 57 fixed characters it may have 167, and
  // from 224 on it is left out.
  const size_t fixed = row.size() + time.size() + state.size() + 3;
  text.resize(fixed >= 224 ? 0 : std::min(text.size(), 224 - fixed));
  row += text + "\t" + time + "\t" + state + "\n";
  return row;
}

// ---------------------------------------------------------------- the page

void AEL_buildPage(EventListCtx* ctx) {
  ctx->linesShown = 0;
  // Walking towards newer events needs a place to start from; without one the page is the newest.
  if (ctx->position == 0 && ctx->findEvent == nullptr) ctx->direction = 1;
  // A walk towards newer events cannot be shown as it is, because its rows come in the wrong
  // order. It serves to find the event at the top of the page, and a second pass goes down from
  // there. Further passes are for a start event that is gone and for falling back to the newest
  // page. If none of the four finishes, the text shown before stays.
  for (int pass = 0; pass < 4; ++pass) {
    const std::string header = headerText(ctx);
    ctx->colourMarkup = startsWith(header, "#sp;") ? 1 : 0;
    std::string text = header;
    ctx->firstEvent = ctx->lastEvent = ctx->lastLooked = nullptr;
    ctx->foundEvent = nullptr;
    ctx->loadPending = 0;
    ctx->linesShown = 0;
    const bool forward = ctx->direction == 0;
    // A page starts from an event of the list (paging: the list's order, whatever
    // the events' times or numbers), from a time (a date jumped to), or from the
    // newest event held.
    const bool byTime = ctx->findEvent == nullptr && ctx->position != 0;
    bool full = false, stop = false, reverse = false;
    const AlarmEvent* reverseAt = nullptr;
    // Files run from old to new, but the events inside a file from the newest at the head to the
    // oldest at the tail. Hence a forward walk takes files from the head and events from the tail,
    // and a backward walk the reverse.
    eachFile(ctx, !forward, [&](EventFile* f) {
      const bool ram = (f->flags & EVF_RAM) != 0;
      // The RAM file belongs to the list whatever its name; other files must be of the configured
      // period.
      if (!ram && f->name[0] != ctx->periodLetter) return true;
      // A file that lies wholly on the wrong side of the start time is skipped without being
      // loaded.
      if (byTime && !ram && !forward && f->spanStart > ctx->position) return true;
      if (byTime && !ram && forward && f->spanEnd < ctx->position) return true;
      const bool incomplete = !ram && (f->flags & (EVF_COMPLETE | EVF_MISSING)) == 0;
      if (incomplete && ctx->loadPending != 0) {
        // The file after the newest event of an older one: read it before rendering.
        f->flags |= EVF_PENDING;
        f->backward = f->size == 0 ? 1 : f->backward;
        ctx->loadPending = 0;
        AEL_writeVar(ctx, "LoadingBusy", "1");
        redrawToLoad(f);
        stop = true;
        return false;
      }
      const AlarmEvent* newestHeld =
          f->events.count > 0 ? static_cast<const AlarmEvent*>(f->events.head->data) : nullptr;
      for (ListNode* n = f->events.count > 0 ? (forward ? f->events.tail : f->events.head) : nullptr; n != nullptr;
           n = forward ? n->prev : n->next) {
        const auto* e = static_cast<const AlarmEvent*>(n->data);
        ctx->lastLooked = e;
        if (byTime && (forward ? e->time < ctx->position : e->time > ctx->position)) continue;
        if (ctx->findEvent != nullptr) {
          // Everything before the start event is passed over. Clearing findEvent lets the events
          // after it through, and foundEvent remembers it in case the walk has to be repeated.
          if (e != ctx->findEvent) continue;
          ctx->foundEvent = e;
          ctx->findEvent = nullptr;
          // When paging, the start event is the edge of the page just shown and must not appear
          // twice: after a page of events 60 to 41, PGDN finds 41, skips it and begins with 40.
          if (ctx->pagingCommand != 0) continue;
        }
        if (filtered(ctx, e)) continue;
        const std::string row = AEL_renderRow(ctx, e);
        if (row.empty()) continue;
        // A row that would fill the macro's buffer ends the page early instead of being cut in the
        // middle.
        if (text.size() + row.size() >= static_cast<size_t>(AEL_MACRO_LIMIT)) {
          full = true;
        } else {
          text += row;
          ++ctx->linesShown;
          // The first row is both edges. After it a backward walk moves lastEvent and a forward
          // walk firstEvent, so firstEvent is the top row and lastEvent the bottom one in either
          // direction.
          if (ctx->linesShown == 1) {
            (forward ? ctx->lastEvent : ctx->firstEvent) = e;
            (forward ? ctx->firstEvent : ctx->lastEvent) = e;
          } else {
            (forward ? ctx->firstEvent : ctx->lastEvent) = e;
          }
          if (ctx->linesShown >= ctx->linesPerPage) full = true;
        }
        // The newest event of the RAM file is on the page, so this is page 0. A forward walk has
        // nowhere further to go and turns round here even if the page is not full.
        if (ram && e == newestHeld) {
          ctx->pageIndex = 0;
          if (forward) {
            reverse = true;
            reverseAt = e;
            return false;
          }
        }
        if (full && !forward) return false;
        // The newest row that the forward walk reached becomes the top row of the page.
        if (full && forward) {
          reverse = true;
          reverseAt = e;
          return false;
        }
      }
      if (!incomplete) return true;
      if (full) return false;
      // While the start event has not been met, or loading is stopped or memory full, an
      // incomplete file is passed with the events it holds and is not marked for reading.
      if (ctx->findEvent != nullptr || ctx->loadingState == AEL_LOAD_STOP || ctx->loadingState == AEL_LOAD_FULL ||
          ctx->loadingState == AEL_LOAD_STOPPED)
        return true;
      // The walk has gone through all that this file holds, so the next incomplete file on the way
      // is the one to read; loadPending carries that over.
      if (forward && ctx->lastLooked != nullptr && ctx->lastLooked == newestHeld) {
        ctx->loadPending = 1;
        return true;
      }
      f->flags |= EVF_PENDING;
      f->backward = f->size == 0 ? 1 : f->backward;
      // The walk is broken off for a read, so its start event is put back for the next attempt.
      ctx->findEvent = ctx->foundEvent;
      AEL_writeVar(ctx, "LoadingBusy", "1");
      redrawToLoad(f);
      stop = true;
      return false;
    });
    // With pagingCommand at 0 the event found is shown as the top row instead of being skipped as
    // an old edge.
    if (reverse) {
      // Every page runs from newer at the top to older at the bottom.
      ctx->direction = 1;
      ctx->position = reverseAt->time;
      ctx->findEvent = reverseAt;
      ctx->pagingCommand = 0;
      continue;
    }
    if (forward && !stop) {
      // The older-to-newer walk ran out before a page was full: the newest page.
      newestPage(ctx);
      ctx->pagingCommand = 0;
      continue;
    }
    if (ctx->findEvent != nullptr && !stop) {
      // The event to start from is no longer in the list (its file left it): the
      // page starts at its time instead.
      ctx->findEvent = nullptr;
      continue;
    }
    storeMacroText(ctx, text);
    // A page short of rows is built again at every update (files come in): from the
    // same event, so it stays the same page. A walk that stopped for a file to be
    // read starts again from the event it started from, which a paging command skips.
    if (stop) {
      ctx->findEvent = ctx->foundEvent;
    } else if (ctx->foundEvent != nullptr && ctx->firstEvent != nullptr) {
      ctx->findEvent = ctx->firstEvent;
      ctx->position = ctx->firstEvent->time;
      ctx->pagingCommand = 0;
    } else if (ctx->foundEvent != nullptr) {
      // No row came after the start event so far. The event and the paging command both stay, so
      // the next update skips it again and goes on into what was loaded meanwhile.
      ctx->findEvent = ctx->foundEvent;
    } else {
      ctx->pagingCommand = 0;
    }
    return;
  }
}

void AEL_loadList(EventListCtx* ctx, const char* text) {
  FileViewerObject* v = ctx != nullptr ? ctx->viewer : nullptr;
  if (v == nullptr) return;
  // The parser takes writable text, so it works on a copy and the caller's text stays as it is.
  std::string copy = text != nullptr ? text : "";
  FileViewerP_parseText(v, copy.data());
  FileViewerP_syncSelection(v);
  FileViewerP_fillFromText(v, copy.c_str());
}

// ---------------------------------------------------------------- commands

void AEL_runCommand(EventListCtx* ctx, const char* command) {
  const std::string_view c = command != nullptr ? command : "";
  if (c == "PGDN" || c == "PGUP") {
    const bool down = c == "PGDN";
    // Taken before anything moves: paging down goes on after the bottom row, paging up before the
    // top row.
    const AlarmEvent* edge = down ? ctx->lastEvent : ctx->firstEvent;
    if (ctx->loadingState == AEL_LOAD_FULL) {
      // Memory is cleared before the next read: the page goes on from its time.
      if (edge != nullptr) ctx->position = edge->time;
      ctx->findEvent = nullptr;
      ctx->loadingState = AEL_LOAD_CONTINUE;
    } else if (ctx->loadingState == AEL_LOAD_STOP) {
      ctx->loadingState = AEL_LOAD_NORMAL;
    }
    if (down) {
      ++ctx->pageIndex;
      ctx->pagingCommand = 2;
      ctx->direction = 1;
      if (ctx->viewer != nullptr) ctx->viewer->firstVisible = 0;
    } else if (ctx->pageIndex <= 1) {
      AEL_runCommand(ctx, "GOTORAMSTART");
      return;
    } else {
      --ctx->pageIndex;
      ctx->pagingCommand = 1;
      // Walks towards newer events from the old top row; AEL_buildPage turns the result round.
      ctx->direction = 0;
    }
    // Not while events are about to be cleared: a pointer to one of them would outlive its event.
    // In that case the time stored above has to do.
    if (edge != nullptr && ctx->loadingState != AEL_LOAD_CONTINUE) {
      ctx->position = edge->time;
      ctx->findEvent = edge;
    }
    ctx->linesShown = 0;
    clearSelection(ctx);
    ALR_requestRedraw();
  } else if (c == "DELEVTSLIST") {
    char query[64];
    std::snprintf(query, sizeof query, "%d&del&log", ctx->listNumber);
    char reply[256] = {};
    // The events held are dropped only after the controller answered "Done"; otherwise the list
    // stays as it is.
    if (CL_requestLocked(nullptr, cl_kind::Alarm2, query, reply, sizeof reply) != 0 && startsWith(reply, "Done")) {
      clearAll(ctx);
      ctx->position = 0;
      ctx->linesShown = 0;
    } else {
      LOG_error(0, "%s", "Failed to delete the alarm event list!\n");
    }
  } else if (c == "STOPLOADEVTSNEXT") {
    // Pages are still built from what is held, but AEL_update reads no further pending file.
    ctx->loadingState = AEL_LOAD_STOP;
  } else if (c == "GOTOEVTDATE") {
    const char* date = AEL_readVar(ctx, "GoToEventTS");
    if (date == nullptr || !isDigit(date[0])) return;
    std::string text = date;
    if (ctx->loadingState == AEL_LOAD_FULL) clearAll(ctx);
    ctx->loadingState = AEL_LOAD_NORMAL;
    ctx->pageIndex = 9999;
    // The page runs from this time towards older events, so a date alone means the end of its day;
    // midnight at its start would leave that day's events out.
    if (text.find(':') == std::string::npos) text += " 23:59:59";
    const uint32_t position = AEL_parseDate(text.c_str());
    if (position == 0) return;
    ctx->position = position;
    ctx->direction = 1;
    // With no event to find, AEL_buildPage starts from the position as a time.
    ctx->findEvent = ctx->foundEvent = nullptr;
    ctx->pagingCommand = 0;
    ctx->linesShown = 0;
  } else if (c == "GOTORAMSTART") {
    ctx->pageIndex = 0;
    ctx->direction = 1;
    ctx->position = 0;
    ctx->findEvent = ctx->foundEvent = nullptr;
    // Without a first event, a change of colour or text length before the next build cannot pull
    // the page back to the old place.
    ctx->firstEvent = ctx->lastEvent = nullptr;
    ctx->pagingCommand = 0;
    ctx->logCounter = -1;
    if (ctx->loadingState == AEL_LOAD_FULL) ctx->loadingState = AEL_LOAD_CONTINUE;
    if (ctx->loadingState == AEL_LOAD_STOP) ctx->loadingState = AEL_LOAD_NORMAL;
    ctx->linesShown = 0;
    clearSelection(ctx);
    ALR_requestRedraw();
  }
}

void AEL_onCOWrite(CoEntry* entry, const char* text) {
  EventListCtx* ctx = listOf(entry);
  if (ctx == nullptr) {
    // The list is gone or the slot has passed to another page, so the hook takes itself off this
    // CO.
    entry->writeHook = nullptr;
    entry->hookContext = nullptr;
    return;
  }
  if (ctx->listNumber < 0 || ctx->viewer == nullptr || !startsWith(entry->name, "AEL_")) return;
  // A command works on the events held: none that heap 3 lost under the list.
  AEL_forgetIfHeapCleared(ctx);
  const std::string_view name = entry->name + 4;
  // "AEL_ColorMode_INDCO.3" gives "ColorMode". The prefix was tested above, so skipping its four
  // characters stays inside the name.
  const std::string_view word = name.substr(0, name.find("_INDCO."));
  const char* value = text != nullptr ? text : "";
  if (word == "SelEvtsAct") {
    AEL_runCommand(ctx, value);
  } else if (word == "ColorMode") {
    const int32_t mode = std::atoi(value);
    if (mode != ctx->colourMode) {
      ctx->colourMode = static_cast<uint8_t>(mode);
      fromFirstEvent(ctx);
    }
  } else if (word == "EvtTxtLong") {
    const int32_t mode = std::atoi(value);
    if (mode != ctx->longText) {
      ctx->longText = static_cast<uint8_t>(mode);
      fromFirstEvent(ctx);
      ALR_requestRedraw();
    }
  } else if (word == "SelEvtID" || word == "SelAlrIDFilter") {
    // The redraw brings an update, in which helpText looks up the text for the ID just chosen.
    if (isDigit(value[0])) ALR_requestRedraw();
  } else if (word == "AdvancedDisplay" || word == "FilterDisplay" || word == "MessageDisplay" ||
             word == "EvtHelpTxtVis") {
    if (std::atoi(value) != 0)
      ALR_requestRedraw();
    else
      VM_state().fullRedraw = 1;
  } else if (word == "SaveAction") {
    if (std::strcmp(value, "0") == 0) {
      // The export loop below tests this state too and ends after the file in hand.
      ctx->loadingState = AEL_LOAD_STOP;
    } else if (std::strcmp(value, "1") == 0) {
      // The export.
      const char* start = AEL_readVar(ctx, "SaveStartEventTS");
      std::string startText = start != nullptr ? start : "";
      const char* end = AEL_readVar(ctx, "SaveEndEventTS");
      std::string endText = end != nullptr ? end : "";
      if (startText.empty() || endText.empty() || !isDigit(startText[0]) || !isDigit(endText[0])) return;
      // The whole of both days counts: the same date twice covers 00:00:00 to 23:59:59 of that
      // day.
      const uint32_t from = AEL_parseDate((startText + " 00:00:00").c_str());
      const uint32_t to = AEL_parseDate((endText + " 23:59:59").c_str());
      if (from == 0 || to == 0) return;
      // AEL_writeExportRow takes its range from position and exportEnd, so both must be set before
      // the first file is exported.
      ctx->position = from;
      ctx->exportEnd = to;
      ctx->direction = 0;
      ctx->loadingState = AEL_LOAD_NORMAL;
      // Only the folder of this path is used for the output; AEL_exportEventFile names each file
      // after its event file.
      char path[EM_NAME_SIZE] = {};
      if (cfg.built_in_dialog != 0) {
        if (EM_makeNumberedExportFile(path, "Alr_", ".csv") == 0) {
          LOG_error(0, "Failed to save file:\n%s", path);
          return;
        }
      } else {
        EM_datedFileName("Alr_", ".csv");
        char chosen[OS_DIALOG_PATH_SIZE] = {};
        if (OS_saveFileDialog(EM_exportName(), chosen, 1) == 0 || chosen[0] == '\0') {
          LOG_error(0, "Failed to save file:\n%s", EM_exportName());
          return;
        }
        STR_copy(path, chosen, sizeof path);
      }
      AEL_writeVar(ctx, "LoadingBusy", "1");
      std::string failed;
      // Going from the oldest file allows the walk to end at the first one that starts after the
      // range.
      eachFile(ctx, false, [&](EventFile* f) {
        if ((f->flags & EVF_RAM) != 0 || f->name[0] != ctx->periodLetter) return true;
        if (f->spanEnd < from) return true;
        // Files that begin after the end hold nothing of the range.
        if (f->spanStart > to) return false;
        // A failed file is noted and the rest are still exported; the message at the end names
        // those that failed.
        if (AEL_exportEventFile(ctx, f, path) == 0) failed += std::string("\n") + f->name;
        return ctx->loadingState != AEL_LOAD_STOP;
      });
      AEL_writeVar(ctx, "LoadingBusy", "0");
      // Saved only when every file of the range was.
      if (!failed.empty()) {
        if (cfg.built_in_dialog != 0) EM_abandonExport(path);
        LOG_error(0, "Failed to save file:\n%s\nFailed to export event files:%s\n", path, failed.c_str());
        return;
      }
      char message[EM_NAME_SIZE + 32];
      std::snprintf(message, sizeof message, "File successfully saved\n%s", path);
      OS_showMessageBox(1, message);
    }
  }
}

void AEL_writeExportRow(EventListCtx* ctx, const AlarmEvent* e, std::FILE* file) {
  // Both ends of the range are included.
  if (e->time < ctx->position || e->time > ctx->exportEnd) return;
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%u;%d;%d;%d;", e->number, e->prio, e->group, e->alarm);
  const std::string time = ALR_timeText(e->time, true);
  const std::string state = AEL_stateText(ctx->asvPrefix, e->alarm, e->state);
  std::string text = AEL_alarmText(ctx->asvPrefix, e->alarm, ctx->longText != 0 ? "LONG" : "SHORT");
  // The 3 counts the two separators and the line feed after the text. As in AEL_renderRow, only
  // the alarm text is shortened when the line gets too long.
  const size_t fixed = std::strlen(numbers) + time.size() + state.size() + 3;
  if (fixed + text.size() >= 8191) text.resize(fixed >= 8191 ? 0 : 8191 - fixed);
  const std::string line =
      numbers + ALR_exportField(text, ';') + ";" + time + ";" + ALR_exportField(state, ';') + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
}

int32_t AEL_exportEventFile(EventListCtx* ctx, EventFile* f, const char* chosenPath) {
  // The name comes from the controller: only the period letter, four year digits
  // and the number make a file name here.
  const std::string_view name = f->name;
  if (!AEL_isEventFileName(f->name)) return 0;
  const std::string_view chosen = chosenPath;
  const size_t slash = chosen.find_last_of("/\\");
  // The slash stays with the folder: "out/Alr_1.csv" gives "out/". A path without one leaves it
  // empty, and the file name stands alone.
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(chosen.substr(0, slash + 1));
  const std::string path = folder + std::string(name) + ".csv";
  // Replaced only when whole: a header without its events would pass for an empty
  // day, and a failed export keeps the one made before.
  OsFileReplacement out(OS_toNativePath(path.c_str()));
  if (out.stream() == nullptr) return 0;
  // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
  std::fputs("\xEF\xBB\xBF", out.stream());
  std::fputs("EventID;Prio;Group;AlarmID;Alarm Event Text;Time On;State\n", out.stream());
  // AEL_readEventFile answers 0 for success here, and the && keeps a failed read from being
  // committed.
  return AEL_readEventFile(ctx, f, out.stream()) == 0 && out.commit() ? 1 : 0;
}

// ---------------------------------------------------------------- binding and update

void AEL_registerCOHooks(EventListCtx* ctx) {
  HookedList* h = hookFor(ctx);
  for (const char* word : kHookedWords) {
    const char* resolved = VAL_resolveName(AEL_varName(ctx, word));
    if (resolved == nullptr) continue;
    // Without a free slot the COs stay unhooked, but the list itself still works.
    if (CoEntry* entry = CO_findEntry(resolved); entry != nullptr && h != nullptr) {
      entry->writeHook = AEL_onCOWrite;
      entry->hookContext = h;
    }
  }
  AEL_writeVar(ctx, "MaxBufSize", "10000");
  ctx->ramCounter = ctx->logCounter = -1;
}

void AEL_clearMessages(FileViewerObject*, void* context) {
  auto* ctx = static_cast<EventListCtx*>(context);
  // The context arrives untyped and may belong to another kind of list, so its kind is tested
  // before use.
  if (ctx == nullptr || ctx->kind != ALR_KIND_EVENTS) return;
  AEL_writeVar(ctx, "EvtHelpTxt", "");
  AEL_writeVar(ctx, "DisplayMsg", "");
}

int32_t AEL_bindList(FileViewerObject* viewer, const char* macroName) {
  if (viewer == nullptr || macroName == nullptr) return 0;
  ViewState& vs = VM_state();
  auto* ctx = static_cast<EventListCtx*>(viewer->listContext);
  // The context is made at the first bind and found again in the viewer afterwards. The answer is
  // ALR_KIND_EVENTS even if the memory for it was not to be had; 0 is given for null arguments
  // only.
  if (ctx == nullptr) {
    ctx = static_cast<EventListCtx*>(MU_allocHeap1(sizeof(EventListCtx)));
    if (ctx == nullptr) return ALR_KIND_EVENTS;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->kind = ALR_KIND_EVENTS;
    ctx->cgiVersion = 2;
    // Not left at the zero of the memset, because 0 is a valid list number; the same goes for
    // alarmFilter below.
    ctx->listNumber = -1;
    ctx->prefixLength = 4;
    ctx->macroName = macroName;
    const char* indco = std::strstr(macroName, "_INDCO.");
    // Skips the seven characters of "_INDCO.". The suffix points into the caller's macroName,
    // which must therefore live as long as the context.
    ctx->suffix = indco != nullptr ? indco + 7 : "";
    ctx->direction = 1;
    ctx->alarmFilter = -1;
    ctx->ramCounter = ctx->logCounter = -1;
    ctx->generation = vs.viewGeneration;
    LL_init(&ctx->files);
    ctx->files.allocator = MU_allocHeap1;
    ctx->files.releaser = nullptr;
    LL_init(&ctx->ramSpare);
    ctx->ramSpare.allocator = MU_allocHeap3;
    ctx->ramSpare.releaser = nullptr;
    // The spare nodes come from heap 3, so the number of its clears is noted to recognise a later
    // one.
    ctx->heap3Clears = MU_heapClears(3);
    viewer->listContext = ctx;
    STR_copy(viewer->text, "...", sizeof viewer->text);
    CO_setValue(macroName, viewer->text);
    ctx->listVersion = static_cast<uint8_t>(AEL_readVarInt(ctx, "Version"));
    if (const char* prefix = AEL_readVar(ctx, "AsvStartName")) STR_copy(ctx->asvPrefix, prefix, sizeof ctx->asvPrefix);
    ctx->longText = static_cast<uint8_t>(AEL_readVarInt(ctx, "EvtTxtLong"));
    ctx->colourMode = static_cast<uint8_t>(AEL_readVarInt(ctx, "ColorMode"));
    AEL_writeVar(ctx, "SaveStartEventTS", AEL_dateText(kDefaultExportStart).c_str());
  }
  ctx->macroName = macroName;
  // During page start nothing is requested or drawn; a later bind goes on from here.
  if (vs.pageStartPending) return ALR_KIND_EVENTS;
  ctx->viewer = viewer;
  // Requests write their reply into the viewer's own text buffer; open() gives its size as 256.
  ctx->reply = viewer->text;
  AEL_update(ctx);
  return ALR_KIND_EVENTS;
}

void AEL_update(EventListCtx* ctx) {
  // Must come first: the steps below follow pointers to events, which are void once heap 3 was
  // cleared.
  AEL_forgetIfHeapCleared(ctx);
  // At least one row, or a page would count as complete with nothing on it.
  ctx->linesPerPage = std::max(1, FileViewerP_linesPerPage(ctx->viewer));
  ctx->viewer->linesPerPage = static_cast<int16_t>(ctx->linesPerPage);
  int32_t tried = 0;
  AEL_openAsvFile(ctx->asvPrefix, &tried);
  // An attempt to open the text file may change what the rows say, so the page is rendered again
  // from its first event.
  if (tried != 0) fromFirstEvent(ctx);
  readFilters(ctx);
  helpText(ctx);
  // Until the list is open, each update makes one attempt and does nothing else.
  if (ctx->listNumber < 0) {
    open(ctx);
    return;
  }
  // Changes are polled on the newest page only, so an older page does not move while it is being
  // read.
  if (ctx->pageIndex == 0) {
    const int32_t changed = AEL_readStateCounter(ctx);
    if ((changed & 2) != 0) AEL_checkCurrentFile(ctx);
    if ((changed & 1) != 0 && AEL_loadRamEvents(ctx) > 0 && ctx->stage == 3) {
      // Done once, with the first RAM events: later loads must not overwrite dates entered on the
      // page.
      ctx->stage = 4;
      const std::string date = AEL_dateText(ctx->ram->newest);
      AEL_writeVar(ctx, "SaveEndEventTS", date.c_str());
      AEL_writeVar(ctx, "GoToEventTS", date.c_str());
    }
  }
  if (ctx->files.count == 0) return;
  AEL_runSizeChecks(ctx);
  // In the stopped and full states pending files keep their mark but are not read.
  if (ctx->loadingState == AEL_LOAD_NORMAL || ctx->loadingState == AEL_LOAD_CONTINUE) loadOnePending(ctx);
  // A full page is left alone; the commands and filters above reset linesShown when they need a
  // new one.
  if (ctx->linesShown < ctx->linesPerPage) AEL_buildPage(ctx);
  // Comes last because it publishes the page number and the row count that the build has just set.
  writeBufferVars(ctx);
}
