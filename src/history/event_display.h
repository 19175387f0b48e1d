#pragma once
// The page side of alarm event lists: the binding of an event-list object, its
// cyclic update, the page variables ("AEL_<word>_INDCO.<suffix>"), the write hooks
// through which the page's buttons page, filter, jump to a date, stop loading and
// export, and how one page of rows is built from the events held.
//
// Worker thread only, inside the viewer's draw and the CO writes of page actions.
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/co_store.h"
#include "history/event_list.h"
#include "widgets/file_viewer.h"

// The macro CO's text stays below this many bytes.
constexpr int32_t AEL_MACRO_LIMIT = 16383;

int32_t AEL_bindList(FileViewerObject* viewer, const char* macroName);
void AEL_update(EventListCtx* ctx);
void AEL_registerCOHooks(EventListCtx* ctx);
void AEL_onCOWrite(CoEntry* entry, const char* text);
// Value-buffer size of a CO "AEL_<rest>" (rest begins with the word).
int32_t AEL_coBufferSize(const char* rest);
// The list object lost the focus: the help text and the message go.
void AEL_clearMessages(FileViewerObject* viewer, void* context);
// The viewer's lines from the macro text.
void AEL_loadList(EventListCtx* ctx, const char* text);
// One event file into an export file next to `chosenPath`; 1 written, 0 skipped.
int32_t AEL_exportEventFile(EventListCtx* ctx, EventFile* file, const char* chosenPath);

// Page variables.
const char* AEL_varName(EventListCtx* ctx, const char* word);
const char* AEL_varNameIndexed(EventListCtx* ctx, const char* word, int32_t index);
// The live value (created empty when the page never set it); null when none can be had.
char* AEL_readVar(EventListCtx* ctx, const char* word);
int32_t AEL_readVarInt(EventListCtx* ctx, const char* word);
// Only into variables that exist, cut to their buffer; no write hook runs.
void AEL_writeVar(EventListCtx* ctx, const char* word, const char* text);

// The rows of the current page, built from memory (no requests).
void AEL_buildPage(EventListCtx* ctx);
// One screen row (with its line feed) of an event.
std::string AEL_renderRow(EventListCtx* ctx, const AlarmEvent* event);
// A date text ("%s 00:00:00"-style) read in the program's layout, seconds without
// time-zone conversion; 0 when it does not read.
uint32_t AEL_parseDate(const char* text);
// The date of a time in the program's layout.
std::string AEL_dateText(uint32_t seconds);
// Runs a "SelEvtsAct" command.
void AEL_runCommand(EventListCtx* ctx, const char* command);
