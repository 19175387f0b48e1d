#pragma once
// What fills a graph's plot, by its data source: trend macros go to the trend
// engine, IG streams to ig_stream.h, curve-command texts and files to
// curve_commands.h; single live values are plotted by a sweep recorder, and a
// "BO_" container names a ".crv" file that redraws a bitmap whenever a controller
// variable signals it. Sources of other kinds show their text in the box.
#include <cstdint>

struct IGraphicP;

// Between the fill and the frame: binds a trend source to its record.
void IGraphicP_drawSource(IGraphicP* graph, int kind, const char* text, int full);
// After the ticks and grid: the trend's curves and time labels.
void IGraphicP_drawOverlay(IGraphicP* graph, const char* text, int kind, int full);
// Binds the graph again from its data-source record (Notify 235).
void IGraphicP_rebindTrend(IGraphicP* graph);
// True for the four trend macro prefixes of a CO source.
bool IG_isTrendSource(int kind, const char* text);
// True when the overlay of this draw will draw online curves.
bool IGraphicP_drawsOnlineCurves(const IGraphicP* graph, int kind, const char* text);

// The sweep recorder: the first number of the text is y, a number after a ';' or
// a blank x (else the current time).
void IG_appendLiveText(IGraphicP* graph, const char* text);
void IG_appendLivePoint(IGraphicP* graph, double x, double y);
// At most 20 characters of a number: 1 when one was scanned.
int32_t IG_scanNumber(const char* text, double* value);
// The synchronised bitmaps live outside the bump heaps: dropped when heap 1 goes.
void IG_releaseSyncImages();
