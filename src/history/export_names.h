#pragma once
// Names of exported files, shared by the alarm and trend exports.
#include <cstdint>
#include <cstdio>

#include "core/os_disk.h"

constexpr int32_t EM_NAME_SIZE = 260;

// The buffer shared by the exports (EM_NAME_SIZE bytes).
char* EM_exportName();
// prefix + today's date ("%s-%.2d-%.2d") + extension into EM_exportName(); the date
// is left out when the name would not fit. Answers the length.
int32_t EM_datedFileName(const char* prefix, const char* extension);
// storage_path + prefix + page name + "_<n>" + extension into path (EM_NAME_SIZE
// bytes), n one above the highest number already there; answers the length, 0 when
// nothing could be done. The page name keeps no '/', '\', ':' or "..", so the
// file stays in storage_path.
int32_t EM_numberedExportName(char* path, const char* prefix, const char* extension);
// The numbered name of EM_numberedExportName made as an empty file with its folder,
// so that the number is the export's: a number another writer (another instance on
// a shared folder) took meanwhile is passed over for the next one. An export to it
// that fails removes the empty file again. 1, or 0 (path empty or the pattern) when
// no file could be made.
int32_t EM_makeNumberedExportFile(char* path, const char* prefix, const char* extension);
// Ends an export written through `file` (made for `name`) and tells the operator:
// "File successfully saved" with the name once it replaced the file whole, or the
// failure as an error ("Failed to save file:\n%s"), the old file kept. 1 when saved.
int32_t EM_finishExport(OsFileReplacement& file, const char* name);
// The export to `name` failed: the empty file EM_makeNumberedExportFile made for it
// goes, a file another writer stored under the name meanwhile stays.
void EM_abandonExport(const char* name);
