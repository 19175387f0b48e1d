/*
 * Runs one update of a list the controller knows by name, for active alarms, paged histories and
 * full histories. ALR_updateNamedList opens the list if needed, compares the page variables with
 * the values it kept from last time, asks for the status and then loads the blocks needed.
 * ALR_writeBlock turns a reply into the macro CO's text and leaves linesInBlock, endMarker and
 * nextLine behind, from which the next block's start follows. A full history is loaded over many
 * updates, driven by the text in "LoadAlrsAction." that ALR_fullHistoryCommands steps through, and
 * its rows are also collected in the context's row list.
 */
#include "history/alarm_named.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/config_record.h"
#include "core/log.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "history/alarm_cgi.h"
#include "history/alarm_export.h"
#include "history/alarm_rows.h"

namespace {

// The macro CO's text stays below this many bytes, and below its own buffer.
constexpr int32_t kMacroTextLimit = 0x3FFF;

enum class Direction { None, Back, Forward };

bool startsWith(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }

// Only the text is lowered, so lead has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view lead) {
  if (text.size() < lead.size()) return false;
  for (size_t i = 0; i < lead.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lead[i]) return false;
  return true;
}

}  // namespace

// The header variable with its line breaks (0xA2, or the pair C2 A2) as line feeds.
std::string ALR_headerText(AlarmListCtx* ctx) {
  const char* value = ALR_readVar(ctx, "AlarmsListHeaderSP.");
  std::string out;
  for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // The C2 is dropped and the A2 behind it gives the one line feed. A C2 before any other byte
    // is kept, and at the end of the text p[1] is the closing zero.
    if (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA2) continue;
    out += c == 0xA2 ? '\n' : static_cast<char>(c);
  }
  return out;
}

// The macro CO's live value and the text limit its buffer allows.
static char* macroValue(AlarmListCtx* ctx, size_t* limit) {
  char* value = CO_getValue(ctx->macroName);
  CoEntry* entry = value != nullptr ? CO_findEntry(ctx->macroName) : nullptr;
  // Without an entry whose buffer is this very value the size is unknown, so the limit is 0 and
  // nothing gets written.
  if (entry == nullptr || entry->value != value) {
    *limit = 0;
    return nullptr;
  }
  *limit = static_cast<size_t>(std::min(kMacroTextLimit, entry->bufferSize));
  return value;
}

// Replaces the whole text and cuts it to fit: a buffer of 256 bytes takes 255 and the closing
// zero. The copy goes straight into the live value, without CO_setValue.
void ALR_storeMacroText(AlarmListCtx* ctx, const std::string& text) {
  size_t limit = 0;
  char* value = macroValue(ctx, &limit);
  if (value == nullptr || limit == 0) return;
  const size_t n = std::min(text.size(), limit - 1);
  std::memcpy(value, text.data(), n);
  value[n] = '\0';
}

namespace {

void writeListSize(AlarmListCtx* ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "%d / %d", ctx->rowsLoaded, ctx->listSize);
  ALR_writeVar(ctx, "AlarmsListSize.", text);
}

// Only leaves the word behind. The next pass through ALR_fullHistoryCommands finds it, writes the
// rows file and sets the action to "0".
void stopLoading(AlarmListCtx* ctx) {
  ctx->nextLine = 0;
  ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
}

}  // namespace

// The load action moves from STARTLOADDATAS to LOADINGDATAS to STOPLOADINGDATAS to "0", one step
// per update at most. Only LOADINGDATAS returns true, so the first block is fetched in the update
// after the start.
bool ALR_fullHistoryCommands(AlarmListCtx* ctx) {
  bool changed = false;
  if (ctx->cgiVersion == 2) ctx->colourMode = ALR_readVarInt(ctx, "ColorMode.");
  const char* load = ALR_readVar(ctx, "LoadAlrsAction.");
  // A copy is needed because load points at the live value, which the writes below change.
  const std::string action = load != nullptr ? load : "";
  if (action == "STARTLOADDATAS") {
    // With rowsFileSize at 0 the viewer shows the CO's text while loading, until the stop step
    // writes a new rows file.
    ctx->rowsLoaded = ctx->rowsFileSize = ctx->totalLines = ctx->nextLine = 0;
    ALR_writeVar(ctx, "LoadAlrsAction.", "LOADINGDATAS");
    ALR_writeVarInt(ctx, "SortAlrsColAction.", 0);
    ALR_writeVarInt(ctx, "SortAlrsColNr.", 0);
    if (ctx->cgiVersion == 2) {
      // The modes are taken once at the start, so all blocks of one load are asked for with the
      // same filter and sort order.
      ctx->lastFilterMode = ALR_readVarInt(ctx, "FilterMode.");
      ctx->lastSortMode = ALR_readVarInt(ctx, "SortMode.");
      if (ctx->voduTarget != 0) {
        ctx->groupMode = ALR_readVarInt(ctx, "GroupMode.");
        ctx->prioMode = ALR_readVarInt(ctx, "PrioMode.");
      }
    }
    LL_clear(&ctx->rows, nullptr);
    ALR_requestRedraw();
  } else if (action == "LOADINGDATAS") {
    changed = true;
  } else if (action == "STOPLOADINGDATAS") {
    ALR_writeVar(ctx, "LoadAlrsAction.", "0");
    ALR_writeRowsFile(ctx);
  }
  const char* save = ALR_readVar(ctx, "SaveAlrsAction.");
  const std::string saveAction = save != nullptr ? save : "";
  if (saveAction == "SAVEDATASTOFILE" && ctx->rows.count > 0) {
    ALR_exportRows(ctx);
  } else if (saveAction == "FOCUSALRLST") {
    ALR_focusCommand(ctx);
  }
  // Cleared whatever the word was, known or not, so one write by the page is acted on once.
  if (!saveAction.empty() && saveAction != "0") ALR_writeVar(ctx, "SaveAlrsAction.", "0");
  // Stands before the reading of a new sort request. A request noted further down therefore waits
  // for the next update, and the redraw asked for there brings it.
  if (ctx->pendingSortColumn != 0) {
    ALR_writeVarInt(ctx, "SortAlrsColAction.", 0);
    if (ALR_sortRows(ctx, ctx->pendingSortColumn) != 0) {
      ALR_writeRowsFile(ctx);
      // After sorting, the old line numbers belong to other rows, so selection and marks are
      // dropped.
      ALR_clearSelection(ctx);
    }
    ctx->pendingSortColumn = 0;
    ALR_requestRedraw();
  }
  const char* sort = ALR_readVar(ctx, "SortAlrsColAction.");
  const std::string sortAction = sort != nullptr ? sort : "";
  if (sortAction == "SORTHISSOFFALARMS") {
    const int32_t column = ALR_readVarInt(ctx, "SortAlrsColNr.");
    if (ctx->rows.count > 0 && column != 0) {
      // The sort runs at the next update, so the page can show that it sorts.
      ctx->pendingSortColumn = column;
      ALR_requestRedraw();
    } else {
      ALR_writeVar(ctx, "SortAlrsColAction.", "0");
    }
  } else if (!sortAction.empty() && sortAction != "0") {
    ALR_writeVarInt(ctx, "SortAlrsColAction.", 0);
    ALR_writeVarInt(ctx, "SortAlrsColNr.", 0);
  }
  return changed;
}

void ALR_updateSizeVars(AlarmListCtx* ctx) {
  ctx->listSize = ctx->kind == ALR_KIND_ACTIVE ? ctx->activeCount : ctx->historyCount;
  // Pages count from 0: 41 entries at 20 lines give 40 / 20 = 2 as the last page, and 40 entries
  // give 39 / 20 = 1.
  ctx->lastPage = ctx->linesPerPage > 0 ? (ctx->listSize - 1) / ctx->linesPerPage : 0;
  if (ctx->kind == ALR_KIND_FULL)
    writeListSize(ctx);
  else
    ALR_writeVarInt(ctx, "AlarmsListSize.", ctx->listSize);
  ALR_writeVarInt(ctx, "MaxPageNr.", ctx->lastPage);
  // When the list has shrunk below the current page, the view starts again at page 0.
  if (ctx->lastPage < ctx->pageNr) {
    ctx->pageNr = 0;
    ALR_writeVarInt(ctx, "PageNr.", 0);
  }
}

void ALR_writeBlock(AlarmListCtx* ctx, const char* reply, int32_t length) {
  const bool v2 = ctx->cgiVersion == 2;
  const bool full = ctx->kind == ALR_KIND_FULL;
  const bool firstBlock = ctx->al2LogCounter == 0;
  size_t limit = 0;
  // Without a usable CO no rendered text fits into the limit of 1. A paged list then stops at its
  // first row, while a full history still collects its rows.
  if (macroValue(ctx, &limit) == nullptr) limit = 1;

  std::string text;
  // Later blocks of a full history start with an empty text, so the CO then shows the rows of the
  // latest block without the header.
  if (!full || ctx->rowsLoaded == 0) {
    const std::string header = ALR_headerText(ctx);
    if (!full) ctx->colourMarkup = startsWith(header, "#sp;") ? 1 : 0;
    text = header;
  }
  ALR_readColours(ctx);
  if (ALR_readVarInt(ctx, "AlarmsTxtFromCSV.") == 1) {
    const int32_t size = ALR_readVarInt(ctx, "AlarmListSizeCSV.");
    ctx->csvTextFlag = size > 0 ? size : 1;
  }
  if (v2 && firstBlock) LOG_print(1, " AL2: AlarmListSizeCSV: %d\n", ctx->csvTextFlag);
  ctx->endMarker = 0;
  ctx->linesInBlock = 0;
  if (!full) ctx->totalLines = 0;

  std::string body(reply != nullptr ? reply : "", reply != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
  // Cuts the body at its first zero byte, even when length reaches further.
  body.resize(std::strlen(body.c_str()));
  size_t pos = 0;
  // Hands out one line without its line feed and a trailing carriage return; a last line without a
  // line feed counts too. At the end it returns false and leaves *line unchanged.
  auto nextLine = [&](std::string* line) {
    if (pos >= body.size()) return false;
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    *line = body.substr(pos, end - pos);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    pos = end + 1;
    return true;
  };
  std::string line;
  if (v2) {
    nextLine(&line);  // the first line carries nothing for the rows
    // Cleared because a missing second line would leave the first one here, to be read as type and
    // count.
    line.clear();
    nextLine(&line);
    int type = 0, count = 0;
    std::sscanf(line.c_str(), "%d;%d", &type, &count);
    ctx->filteredType = type;
    ctx->filteredCount = count;
    ALR_writeVarInt(ctx, "MaxFilteredPageNr.", ctx->linesPerPage > 0 ? (count - 1) / ctx->linesPerPage : 0);
    if (type != 0) {
      char message[64];
      std::snprintf(message, sizeof message, "ALARMLISTType %d not supported!", type);
      ALR_storeMacroText(ctx, text + message);
      return;
    }
  } else {
    // Done on the whole body before it is split, so version 1 lines reach their parser with tabs
    // between the fields.
    std::replace(body.begin(), body.end(), ';', '\t');
  }

  const bool plc = ALR_isPlcTarget();
  bool macroFull = false;
  std::string rendered;
  const int32_t kind = ctx->kind;
  while (nextLine(&line)) {
    if (startsWith(line, "Done")) {
      ctx->endMarker = 1;
      break;
    }
    if (startsWithNoCase(line, "end")) {
      ctx->endMarker = 2;
      break;
    }
    // Tested after the end markers, so a marker directly behind the last wanted row is still
    // noticed.
    if (plc && ctx->linesInBlock >= ctx->listSize) break;
    if (line.empty()) continue;
    AlarmRow row{};
    AlarmRowTexts texts;
    const bool parsed = v2 ? ALR_parseLineV2(ctx, line.data(), &row, &texts) : ALR_parseLineV1(ctx, line.data(), &row, &texts);
    rendered.clear();
    if (parsed) {
      ALR_rowTexts(ctx, &row, &texts);
      ALR_renderRow(ctx, &row, kind, ctx->colourMarkup != 0, rendered);
    } else if (!v2 || !full) {
      // An unreadable line keeps its place in the display, except in a version 2 full history,
      // where it is left out.
      rendered = "failed!\n";
    } else {
      continue;
    }
    // Equality already counts as full, which keeps a byte for the closing zero: with a limit of
    // 16383 and 16300 bytes of text, 82 more fit and 83 do not.
    if (text.size() + rendered.size() >= limit) {
      if (!full) {
        LOG_printInt(1,
                     v2 ? "AL2 Error: Buffer max size reached in Alarming macro, Exit with %d lines!\n"
                        : "Buffer max size reached in Alarming macro! Exit with %d lines\n",
                     ctx->linesInBlock);
        // Treated like "more rows follow", so nextLine points at the row that did not fit.
        ctx->endMarker = 1;
        break;
      }
      // A full history keeps its rows in the list; its CO shows what fits.
      macroFull = true;
    }
    // Once one row of a full history has not fitted, shorter ones after it stay out as well, so
    // the shown text has no gaps.
    if (!macroFull) text += rendered;
    if (v2 && firstBlock && cfg.debug_level >= 2) LOG_print(1, " AL2: %s", rendered.c_str());
    ++ctx->linesInBlock;
    if (full && parsed) {
      // The parsed row lives only for this pass of the loop, so the list gets a copy. rowsLoaded
      // grows only when the copy was made and linked.
      if (AlarmRow* copy = ALR_copyRow(ctx, &row); copy != nullptr && LL_append(&ctx->rows, copy) != nullptr)
        ++ctx->rowsLoaded;
    }
  }
  ALR_storeMacroText(ctx, text);

  if (full) {
    writeListSize(ctx);
    // Progress in whole percent: 128 of 500 rows give 25. An empty list gives 0 and avoids the
    // division.
    ALR_writeVarInt(ctx, "LoadAlrsBargVal.", ctx->listSize > 0 ? ctx->rowsLoaded * 100 / ctx->listSize : 0);
    // The redraw brings the next update, which loads the next block.
    if (ctx->endMarker == 1 && ctx->linesInBlock > 0) {
      ALR_requestRedraw();
    } else {
      // A block that says more comes but brings no line would be asked again for ever.
      if (ctx->endMarker == 1) ALR_noteStalledLoad(ctx);
      ALR_writeVar(ctx, "LoadAlrsAction.", "STOPLOADINGDATAS");
    }
  }
  // After "Done" the next block follows the lines received: a start of 64 and 64 lines give 128.
  // After "end" nextLine stays as it was, and without a marker it returns to 0.
  if (ctx->endMarker == 1)
    ctx->nextLine = ctx->blockStart + ctx->linesInBlock;
  else if (ctx->endMarker != 2)
    ctx->nextLine = 0;
  ctx->totalLines += ctx->linesInBlock;
  if (v2 && firstBlock) {
    LOG_printInt(1, " AL2: %d lines,", ctx->linesInBlock);
    LOG_printInt(0, " %d bytes\n", static_cast<int32_t>(text.size()));
    ++ctx->al2LogCounter;
  }
}

void ALR_updateNamedList(AlarmListCtx* ctx) {
  ctx->nameScratch[0] = '\0';
  ctx->query[0] = '\0';
  if (ctx->listNumber == -1 || ctx->listName[0] == '\0') {
    // The filters are watched only once a history is open, and the flag is cleared so that loading
    // starts without a pending change.
    if (ALR_openList(ctx) && ctx->kind == ALR_KIND_HISTORY) {
      ALR_watchFilters(ctx);
      ctx->filtersChanged = 0;
    }
  }
  ALR_firstSight(ctx);
  if (ctx->listNumber == -1) return;
  ALR_runListAction(ctx);

  bool changed = false;
  bool markupJustSet = false;
  // A header that begins with "#sp;" switches markup on, and the list is loaded again so that its
  // rows carry it.
  if (ctx->colourMarkup == 0 && startsWith(ALR_headerText(ctx), "#sp;")) {
    ctx->colourMarkup = 1;
    markupJustSet = changed = true;
  }
  int32_t steps = 1;
  Direction direction = Direction::None;
  bool jump = false;
  int32_t filterMode = ctx->lastFilterMode, sortMode = ctx->lastSortMode;
  if (ctx->kind != ALR_KIND_FULL) {
    const int32_t page = ALR_readVarInt(ctx, "PageNr.");
    filterMode = ALR_readVarInt(ctx, "FilterMode.");
    sortMode = ALR_readVarInt(ctx, "SortMode.");
    const int32_t ackMode = ALR_readVarInt(ctx, "FilterAckMode.");
    if (ctx->cgiVersion == 2) {
      const int32_t colourMode = ALR_readVarInt(ctx, "ColorMode.");
      if (colourMode != ctx->colourMode || ctx->filtersChanged) changed = true;
      ctx->colourMode = colourMode;
      ctx->filtersChanged = 0;
    }
    if (markupJustSet || page != ctx->pageNr || filterMode != ctx->lastFilterMode || sortMode != ctx->lastSortMode ||
        ackMode != ctx->lastAckFilterMode)
      changed = true;
    ctx->lastFilterMode = filterMode;
    ctx->lastSortMode = sortMode;
    ctx->lastAckFilterMode = ackMode;
    if (page != ctx->pageNr) {
      // A page change becomes a number of blocks and a direction: from page 2 to 5 means three
      // steps forward in version 1, each starting where the one before ended.
      steps = page > ctx->pageNr ? page - ctx->pageNr : ctx->pageNr - page;
      direction = page < ctx->pageNr ? Direction::Back : Direction::Forward;
      if (ctx->cgiVersion == 2 && steps >= 2) {
        // Version 2 loads any page directly.
        jump = true;
        steps = 1;
        direction = Direction::None;
      }
      ctx->pageNr = page;
      ALR_clearSelection(ctx);
    }
  } else {
    // A full history loads only while asked to, one block per update.
    steps = ALR_fullHistoryCommands(ctx) ? 1 : 0;
    changed = changed || steps > 0;
  }

  // A nonzero status leads to a load even when the page changed nothing; with zero, only a change
  // seen above goes on.
  if (ALR_queryStatus(ctx) != 0)
    ALR_updateSizeVars(ctx);
  else if (!changed)
    return;
  if (ctx->blockSize == 0) ALR_updateSizeVars(ctx);

  // The smallest limit wins: a block size of 50, 20 lines per page and 7 active alarms give 7.
  int32_t linesToLoad = std::min(ctx->blockSize, ctx->kind == ALR_KIND_FULL ? ALR_FULL_BLOCK_LINES : ctx->linesPerPage);
  linesToLoad = std::min(linesToLoad, ctx->kind == ALR_KIND_ACTIVE ? ctx->activeCount : ctx->historyCount);
  if (ctx->kind == ALR_KIND_FULL) writeListSize(ctx);
  if (linesToLoad <= 0) {
    ALR_storeMacroText(ctx, ALR_headerText(ctx));
    ALR_clearSelection(ctx);
    return;
  }
  if (jump) {
    // The block's position follows from the page number alone: page 5 at 20 lines starts at 100.
    ctx->blockStart = ctx->pageNr * ctx->linesPerPage;
    ctx->blockLines = linesToLoad;
  }

  while (steps-- > 0) {
    int32_t start = 0, count = linesToLoad;
    if (ctx->kind != ALR_KIND_FULL) {
      // Without a page change the same block is fetched again, so a refresh keeps the rows in
      // place. Page 0 instead starts at 0 with the newly computed count.
      if (jump || (direction == Direction::None && ctx->pageNr > 0)) {
        start = ctx->blockStart;
        count = ctx->blockLines;
      } else if (direction == Direction::Back && ctx->pageNr > 0) {
        // Going back uses the block size: from 60 with 20 lines to 40, and never below 0.
        start = std::max(0, ctx->blockStart - linesToLoad);
      } else if (direction == Direction::Forward) {
        start = ctx->nextLine;
      }
      ctx->blockStart = start;
      ctx->blockLines = count;
    } else {
      if (ctx->historyCount < ctx->nextLine) {
        stopLoading(ctx);
        break;
      }
      start = ctx->blockStart = ctx->nextLine;
    }
    // Keeps a request inside the history: with 130 entries and a start at 128, only 2 are asked
    // for. Active lists were already limited by their count above.
    if (ctx->kind != ALR_KIND_ACTIVE) count = std::min(count, std::max(0, ctx->historyCount - start));
    const int32_t ok = ALR_loadBlock(ctx, start, count, filterMode, sortMode);
    if (ok != 0 && ctx->linesInBlock > 0) continue;
    if (ok != 0 && ctx->pageNr > 0 && ctx->kind != ALR_KIND_FULL) {
      // A page past the end: one page back.
      --ctx->pageNr;
      ALR_writeVarInt(ctx, "PageNr.", ctx->pageNr);
      // The page number and its variable now agree, so the next update sees no page change; the
      // unknown counter marks the list as not up to date. A page far past the end moves back one
      // page per update.
      ctx->changeCounter = -1;
      ALR_requestRedraw();
      return;
    }
    // Up to an error count of 2 the action stays LOADINGDATAS and a later update tries again.
    // Beyond that the load ends, and the rows collected so far go to the rows file.
    if (ok == 0 && ctx->kind == ALR_KIND_FULL && ctx->errorCount > 2) {
      ctx->errorCount = 0;
      stopLoading(ctx);
    }
    break;
  }
}
