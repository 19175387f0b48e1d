#pragma once
// Online trends sample their page variables once per cycle; this module also
// draws what of a trend graph depends on its data: the curves with their fills
// and status marks, the value scales, the time labels and the cursor read-out of
// a press in the plot. Worker thread only.
#include <cstdint>

struct IGraphicP;
struct ObPoint;
struct TrendCurve;
struct TrendRecord;

// One sample per curve of a running online trend.
void EM_sampleOnlineTrend(TrendRecord* record);
// Every online trend of the list that is not stopped (the main cycle's step).
void EM_sampleOnlineTrends();

void EM_drawCurves(IGraphicP* graph);
// The polygon of a fill: closed along the bottom of the plot.
void EM_closePolygon(IGraphicP* graph);
void EM_drawValueScale(IGraphicP* graph, TrendCurve* curve, int32_t index);
void EM_drawTimeLabels(IGraphicP* graph);
int32_t EM_adjustPlotHeight(const IGraphicP* graph, int32_t height);
void EM_shiftForScales(const IGraphicP* graph, int32_t* x, int32_t* y);

int32_t EM_cursorEnabled(IGraphicP* graph);
// Time and value at a pixel; false outside the window or the value range.
bool EM_graphToTime(const IGraphicP* graph, const ObPoint* point, int64_t* time, double* value);
void EM_cursorReadout(IGraphicP* graph, const ObPoint* point);

// The value range a curve is drawn with: its own, or its data's with autoMinMax.
void EM_curveRange(const TrendRecord* record, const TrendCurve* curve, double* bottom, double* top);
