#pragma once
// The named-list alarm CGI: the controller's alarm service addressed by list name
// ("cgi-bin/alarm.exe?" for CGI version 1, "cgi-bin/alarm2.exe?" for version 2, or
// the bare "plc?" queries of targets in state 12): opening a list, the status that
// says when to reload, block requests, acknowledging and deleting, the maintenance
// actions and the command variable "SelAlrsTypesAct.".
//
// Every value of a page that goes into a query is percent-encoded, so that a value
// can never add a parameter of its own.
#include <cstdint>
#include <string>

#include "history/alarm_list.h"

// '&', '#', '%', '+', '=', blanks and bytes outside 33..126 as %XX; ',' stays.
std::string ALR_encodeValue(const char* value);

// Opens the list (no request); true when it is open with a name.
bool ALR_openList(AlarmListCtx* ctx);
// The status request; 1 when the configuration changed since the last one.
int32_t ALR_queryStatus(AlarmListCtx* ctx);
// 1 when the status reply parsed; the fields that changed set the change flag.
int32_t ALR_parseStatus(AlarmListCtx* ctx, const char* reply);
// Fetches a block of rows into the macro CO; 1 when rows were written or the quiet
// code came, else 0.
int32_t ALR_loadBlock(AlarmListCtx* ctx, int32_t firstLine, int32_t lineCount, int32_t filterMode, int32_t sortMode);

// The query prefix of the list into the query buffer ("list=..." or
// "cgiVer=2&list=...").
void ALR_queryPrefix(AlarmListCtx* ctx);
// Appends "<lead><encoded value>" when the query stays below the limit; true when added.
bool ALR_appendParam(AlarmListCtx* ctx, const char* lead, const char* value);
// Sends the query buffer as an action; the number at the start of the reply, -1 failed.
int32_t ALR_sendAction(AlarmListCtx* ctx);
// "acknowledge"/"ack" or "delete"/"del" of every row, or of the rows with one value.
int32_t ALR_actOnAll(AlarmListCtx* ctx, bool remove);
int32_t ALR_actOnValue(AlarmListCtx* ctx, bool remove, const char* parameter, const char* value);
// The same for the viewer's selected rows, by the text of a column; how many succeeded.
int32_t ALR_actOnSelected(AlarmListCtx* ctx, bool remove, const char* parameter, int32_t column);
// "ACKALRSHISADV": one acknowledge with every ACK variable set; 1 when sent.
int32_t ALR_ackAdvanced(AlarmListCtx* ctx);
// Runs "SelAlrsTypesAct." and sets it back to "0".
void ALR_runListAction(AlarmListCtx* ctx);
// Paging back to the start after deletions.
void ALR_resetPaging(AlarmListCtx* ctx);

// Targets in state 12.
int32_t ALR_loadConfigPlc(AlarmListCtx* ctx);
int32_t ALR_setConfigStatus(AlarmListCtx* ctx);
int32_t ALR_parseConfigPlc(AlarmListCtx* ctx, const char* reply);

// A count of a status or configuration reply (active, second, history, block size):
// true and the count for a number of 0 to INT32_MAX; a count outside them is none.
bool ALR_parseCount(const char* text, int32_t* value);

// The reply of an alarm command read as the number it must be: true and the number
// when the whole reply is one decimal number (an optional sign, blanks and line ends
// around it). An empty reply, a page or a text is no number: the command failed.
bool ALR_replyNumber(const char* reply, int32_t length, int32_t* number);
// The reply of the last alarm request (the whole of it) read by ALR_replyNumber.
bool ALR_lastReplyNumber(int32_t* number);

// True on targets that answer "plc?" requests with the bare query.
bool ALR_isPlcTarget();
