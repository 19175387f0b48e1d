#pragma once
// IG data streams: arrays of controller variables plotted in a graph, oscilloscope
// fashion. The source is a container "@IG_LOCALSTREAM_INDCO.<suffix>" (its value
// holds the header commands) and one of the graph's actions ("IG_ADD_CArray" or
// "IG_ADD_DArray") names the point count and the arrays. A load reads every element
// with one ILR request and writes a curve-command file "<source>.crv" into the RAM
// disk, which the graph then runs. Worker thread only, inside the graph's draw.
#include <cstdint>

#include "core/file_handle.h"

struct IGraphicP;
struct ValueSource;
struct PpoList;

// Reads of more points than this are cut (logged once).
constexpr int32_t IG_STREAM_MAX_POINTS = 65536;
// Reply values longer than this are cut.
constexpr int32_t IG_ITEM_VALUE_SIZE = 20;

struct IgStreamPoint {
  double x, y;
};

struct IgStream {
  uint8_t configured;
  char* fileName;  // heap 1: "<source>.crv"
  char kind;       // 'c' polyline, 'd' point series
  int32_t count;
  int32_t start;
  int32_t xBase;
  IgStreamPoint* points;  // C heap, during a load only
  const ValueSource* countSource;
  const ValueSource* xSource;
  const ValueSource* ySource;
  const ValueSource* lineSource;
  const ValueSource* triggerSource;
  const ValueSource* deltaSource;
  uint8_t xIsIndex;
  char* loadContainer;  // heap 1: "IGCrv_LoadDatas<_INDCO. part>", null without trigger
  PpoList* items;       // C heap, during a load only: x names first, then y names
};

// Called by the graph's data-source step: 1 when the stream is configured (which
// ends that step).
int32_t IG_loadCurveData(IGraphicP* graph, const char* source);
int32_t IG_onStreamAction(IgStream* stream, IGraphicP* graph, const char* source);
// 0, -1 when ILR cannot read, -2 when the point buffer cannot be had.
int32_t IG_readStreamValues(IgStream* stream);
// The points of the items' values (after the read): 0, or -2 without memory.
int32_t IG_takeStreamValues(IgStream* stream);
// Items for the names of an array from `first` to count - 1.
void IG_expandIndexedNames(IgStream* stream, const ValueSource* source, int32_t first);
void IG_newStreamItem(IgStream* stream, const char* name);
void IG_freeStreamItems(IgStream* stream);
// The ILR reply taker: stores the value (cut) into the item of exactly that name.
int IG_onIlrItem(void* items, const char* name, const char* value, int32_t length);
// The whole file: header, command line and the points; answers the points written.
int32_t IG_writeStream(IgStream* stream, const char* source, FileHandle handle);
// The points from the delta start on; answers the index after the last one.
int32_t IG_appendStream(IgStream* stream, FileHandle handle);

bool IG_streamConfigured(const IGraphicP* graph);
const char* IG_streamFileName(const IGraphicP* graph);
