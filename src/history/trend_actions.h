#pragma once
// The trend engine's steps that loading data will fill: the action variables run
// on every paint, the list configuration of offline trends and the HD-Log
// set-up. Until loading exists they take nothing and draw everything.
#include <cstdint>

struct IGraphicP;
struct TrendRecord;

// 1 when the graph should not draw its curves in this pass.
int32_t EM_runAction(IGraphicP* graph);
void EM_loadListConfigAndInfos(TrendRecord* record);
// HD-Log trends: set-up at binding (its result is the binding's), a press in the
// plot, the focus leaving the graph, and the file queue.
int32_t EM_hdlogInit(IGraphicP* graph);
void EM_hdlogCursor(IGraphicP* graph, int16_t x, int16_t y);
void EM_hdlogOnFocusLost(IGraphicP* graph);
void EM_hdlogClearQueue(TrendRecord* record);
