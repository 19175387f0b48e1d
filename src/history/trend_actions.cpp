#include "history/trend_actions.h"

int32_t EM_runAction(IGraphicP*) { return 0; }
void EM_loadListConfigAndInfos(TrendRecord*) {}
int32_t EM_hdlogInit(IGraphicP*) { return 1; }
void EM_hdlogCursor(IGraphicP*, int16_t, int16_t) {}
void EM_hdlogOnFocusLost(IGraphicP*) {}
void EM_hdlogClearQueue(TrendRecord*) {}
