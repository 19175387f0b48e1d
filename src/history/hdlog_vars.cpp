#include "history/hdlog_vars.h"

int32_t EM_checkRofstVersion(IGraphicP*) { return 1; }
int32_t EM_runRofstAction(IGraphicP*) { return 0; }
void EM_hdlogCursor(IGraphicP*, int16_t, int16_t) {}
void EM_hdlogOnFocusLost(IGraphicP*) {}
void EM_hdlogClearQueue(TrendRecord*) {}
