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
// Makes the empty file of a numbered name with its folder (OS_createFile), so that
// the number is taken; an export to it that fails removes it again. 1 or 0.
int32_t EM_createExportFile(const char* path);
// Ends an export written through `file` (made for `name`) and tells the operator:
// "File successfully saved" with the name once it replaced the file whole, or the
// failure as an error ("Failed to save file:\n%s"), the old file kept. 1 when saved.
int32_t EM_finishExport(OsFileReplacement& file, const char* name);
