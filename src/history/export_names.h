#pragma once
// Names of exported files, shared by the alarm and trend exports.
#include <cstdint>
#include <cstdio>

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
// Closes an export and tells the operator: "File successfully saved" with the name,
// or the failure (a write or close error) as an error. 1 when saved.
int32_t EM_finishExport(FILE* file, const char* name);
