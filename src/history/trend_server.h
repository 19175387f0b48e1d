#pragma once
// Offline trends on controllers that keep their own trend logs and serve them
// through the trend CGI: the list configuration, one description per trend and
// the paged point loads. Also the dispatch of list and description loads by the
// target's server letter (VODU data blocks for 'e' and 'u'). Worker thread only.
#include <cstdint>

struct TrendCurve;
struct TrendRecord;

// The controller's name of the curve's trend: the variable when it is a number,
// else its alias when the symbol table answers, else the variable.
const char* EM_curveVariable(const TrendCurve* curve);
// The controller address of a name when the symbol table answers, else the name.
const char* EM_aliasName(const char* name);

// nrTrends, or 0 when the configuration could not be had.
int32_t EM_loadTrendConfigs(TrendRecord* record);
// Descriptions of all curves (all = 1) or the visible ones; the number asked,
// the sum of their sample counts into *total.
int32_t EM_loadTrendInfo(TrendRecord* record, int32_t all, int64_t* total);
// One request per curve still loading: 1 nothing left, 0 requests sent.
int32_t EM_loadTrendData(TrendRecord* record);
int32_t EM_clearTrgLogFiles(TrendRecord* record);
int32_t EM_reinitTrending(TrendRecord* record);
// 1 when there is something to load.
int32_t EM_prepareServerLoad(TrendRecord* record);
// 1 finished, 0 continue.
int32_t EM_loadServerStep(TrendRecord* record);

// By server letter.
int32_t EM_loadTrendListConfig(TrendRecord* record);
int32_t EM_loadTrendInfos(TrendRecord* record, int32_t all, int64_t* total);
void EM_loadListConfigAndInfos(TrendRecord* record);
void EM_reloadTrendInfos(TrendRecord* record);

// Parses one loadTrend reply into the curve (tests and fuzzing use it directly):
// 1 when the reply ended the curve's load with an error.
int32_t EM_parseTrendReply(TrendRecord* record, TrendCurve* curve, char* text);
// "%I64x": the leading hexadecimal digits as 64 bits; false when there are none.
bool EM_scanHex64(const char* text, int64_t* value, const char** end);
