#pragma once
// Export of a full alarm history: a numbered file in `storage_path` (built-in
// dialogs) or a name chosen in the save dialog; CSV for CGI version 1, TSV with a
// column header for version 2; UTF-8 with a byte-order mark.
#include <cstdint>
#include <cstdio>

#include "history/alarm_list.h"

// The header of a version-2 export stays below this many bytes.
constexpr size_t ALR_EXPORT_HEADER_MAX = 3240;

// name: 260 bytes. Nonzero when a file name was chosen.
int32_t ALR_chooseExportFile(AlarmListCtx* ctx, char* name);
// The export bodies of CGI versions 1 and 2 into an open file.
void ALR_exportList(AlarmListCtx* ctx, FILE* file);
void ALR_exportHeader(AlarmListCtx* ctx, FILE* file);
// Chooses the file and writes the row list into it; 1 when saved.
int32_t ALR_exportRows(AlarmListCtx* ctx);
