#pragma once
// Trend files: the curves of a trend graph exported to a text file, and such files
// (saved trend files, versions 4 and 2) read back into the curves, from a local
// file the user chooses or from the controller's web server. Worker thread only.
#include <cstdint>
#include <cstdio>

#include "core/file_handle.h"

struct IGraphicP;
struct TrendCurve;
struct TrendPoint;
struct ListNode;

// Reader limits: lines, curves and names.
constexpr int32_t EM_SAVED_LINE_SIZE = 2048;
constexpr int32_t EM_SAVED_MAX_CURVES = 20;
constexpr int32_t EM_SAVED_NAME_SIZE = 128;

// Load statuses of the last read.
constexpr int32_t EM_SAVED_NO_SEPARATOR = 10;  // a version 2 row without separator
constexpr int32_t EM_SAVED_NO_MATCH = 11;      // no curve of the file is a curve of the graph
constexpr int32_t EM_SAVED_HEAP_FULL = -2;     // a point could not be stored
constexpr int32_t EM_SAVED_UNDER_WAY = 12;     // the controller's file is still coming: read on later

struct SavedCurveItem {
  char name[EM_SAVED_NAME_SIZE];
  TrendCurve* curve;
};

// One line source: a local file, or a handle of the file layer (server files).
struct SavedFileReader {
  FILE* file = nullptr;
  FileHandle handle = FS_INVALID_HANDLE;
  int32_t end = 0;
  bool endsWithLineEnd = true;  // false: the file was cut inside its last line
};

// 1 when the file was read and the load status is 0.
int32_t EM_readSavedTrendFile(IGraphicP* graph, const char* name);
// The status of the last read (0, 10, 11, 12 or -2).
int32_t EM_savedFileStatus();
// Version 4 rows: 0, or -2 when a point could not be stored.
int32_t EM_readSavedTrendRows(IGraphicP* graph, int32_t count, SavedCurveItem* items, SavedFileReader& reader);
// One line of at most size - 1 characters without its line end; a longer one is
// cut (reported) and its rest skipped. *end is set at the end of the file.
int32_t EM_fileReadln(char* buffer, int32_t size, FILE* file, int32_t* end);
// Items matched to the graph's curves by exact name; every curve's insert cursor reset.
int32_t EM_matchSavedCurves(IGraphicP* graph, SavedCurveItem* items, int32_t count);
// A saved file from the controller (remote load mode) or chosen by the user.
int32_t EM_loadRemoteSavedFile(IGraphicP* graph);
// The file-open dialog's completion.
void EM_onSavedFileChosen(IGraphicP* graph, const char* name);
// A file-open dialog still waiting for its graph is forgotten (the page went).
void EM_dropSavedFileDialog();

// Exports: choose the file, then write the curves' points from the start time on.
int32_t EM_exportTrends(IGraphicP* graph);
int32_t EM_exportTrendsFrom(IGraphicP* graph, int64_t start);
// 1 when written (and reported so).
int32_t EM_writeTrendFile(const char* name, IGraphicP* graph, int64_t start);
// The first point at or after the start time of every displayed curve (at most 20):
// the count of displayed curves.
int32_t EM_exportCursors(IGraphicP* graph, ListNode** cursors, int64_t start);
// Non-zero and the path (EM_NAME_SIZE bytes) when a file was chosen.
int32_t EM_chooseTrendExportFile(char* path);
