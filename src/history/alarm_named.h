#pragma once
// The update of an alarm list on the named-list alarm CGI: which block to fetch
// from the page variables and the status (paging forward and back, a full history
// block by block), the block writer that renders a reply into the macro CO, the
// sort of a full history and its export.
#include <cstdint>

#include "history/alarm_list.h"

// Called at every draw of a bound list after the page started.
void ALR_updateNamedList(AlarmListCtx* ctx);
// Renders a block reply (`length` bytes) behind the header into the macro CO.
void ALR_writeBlock(AlarmListCtx* ctx, const char* reply, int32_t length);
// "AlarmsListSize." and "MaxPageNr." from the status counts.
void ALR_updateSizeVars(AlarmListCtx* ctx);
