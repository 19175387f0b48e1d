#pragma once
// What fills a graph's plot, by its data source: trend macros go to the trend
// engine; any source this program cannot draw yet shows its text in the box.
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
