#pragma once
// Offline trends read straight from a controller's data blocks: a base block that
// describes the history area, a parameter block per trend that describes its
// ring, and the samples as (time, value) register pairs read in chunks of at most
// 256 registers, one chunk per curve and load step. Letter 'e' addresses
// registers, letter 'u' bytes ("DBD"). Worker thread only.
#include <cstdint>

struct TrendCurve;
struct TrendRecord;
struct VoduBase;
struct VoduTrend;

constexpr int32_t VODU_CHUNK = 256;
// 1990-01-01 and 2038-01-01: the bounds of the status-sample rule.
constexpr int64_t VODU_TIME_1990 = 631152000;
constexpr int64_t VODU_TIME_2038 = 2145916800;

int32_t EM_readVoduBase(TrendRecord* record);
int32_t EM_readVoduBaseS7(TrendRecord* record);
// 1 when the area has a usable size.
int32_t EM_voduComputeDbSize(VoduBase* base);
int32_t EM_readVoduTrendParams(TrendRecord* record, int32_t all, int64_t* total);
int32_t EM_readVoduTrendParamsS7(TrendRecord* record, int32_t all, int64_t* total);
void EM_voduReadTrendState(TrendRecord* record, TrendCurve* curve, int64_t* total);
int32_t EM_prepareVoduLoad(TrendRecord* record);
// The newest n registers of the ring.
void EM_voduLimitLoad(VoduTrend* trend, int32_t n);
int32_t EM_readVoduPoints(TrendRecord* record);
int32_t EM_voduLoadStep(TrendRecord* record);

// A sample register's time: an unsigned time, or a status sample (bit 63) between
// 1990 and 2038 while the clock is before 2038.
int64_t EM_voduSampleTime(int64_t registerValue, int64_t now);
// The (time, value) pairs of one chunk reply into the curve; 1 when the load must stop.
int32_t EM_parseVoduReply(TrendRecord* record, TrendCurve* curve, const char* text, int64_t now);
