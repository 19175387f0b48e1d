#pragma once
// HD-Log trends: graphs that show curves logged by the controller into CSV files.
// Their set-up at binding, their action variable, a press in the plot, the focus
// leaving the graph and the file queue.
#include <cstdint>

struct IGraphicP;
struct TrendRecord;

// Set-up at binding; the binding's result.
int32_t EM_checkRofstVersion(IGraphicP* graph);
// The HD-Log part of the action run: 1 when the graph should not draw its curves.
int32_t EM_runRofstAction(IGraphicP* graph);
void EM_hdlogCursor(IGraphicP* graph, int16_t x, int16_t y);
void EM_hdlogOnFocusLost(IGraphicP* graph);
void EM_hdlogClearQueue(TrendRecord* record);
