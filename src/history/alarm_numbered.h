#pragma once
// The numbered alarm CGI of VODU targets: a list is opened by its controller name
// and addressed by the number the controller gives; a status tag in the controller
// says when to reload, and blocks can be counted backwards. Event lists open their
// lists with the same request.
#include <cstdint>
#include <cstdio>
#include <string>

#include "history/alarm_list.h"

// What the open request needs of an alarm or event list.
struct NumberedOpen {
  const char* listNameValue;  // value of the list-name variable; null: undefined
  const char* variableName;   // that variable's name, for the message
  int32_t cgiVersion;
  bool events;  // event lists also watch ",log" and the controller's clock
  char** controllerName;
  uint32_t* capacity;
  char* reply;  // 256 bytes
};
// The controller's list name by readVal, then "open&<name>": the list number, or -1.
int32_t ALR_openNumbered(const NumberedOpen& open);
// Sends one query to the numbered service: the number the reply is, or INT32_MIN
// when the request failed or the reply is no number (reported with the query).
int32_t ALR_sendNumbered(int32_t cgiVersion, const char* query, char* reply);

// Called by ALR_bindListObject for VODU targets.
void ALR_updateNumberedList(AlarmListCtx* ctx);
int32_t ALR_parseNumberedConfig(AlarmListCtx* ctx, const char* reply);
int32_t ALR_loadNumberedBlock(AlarmListCtx* ctx, int32_t firstLine, int32_t count, int32_t filterMode,
                              int32_t sortMode);
void ALR_runNumberedListAction(AlarmListCtx* ctx);
// Renders a block reply behind the header into the macro CO ("Pos=" lines, rows,
// copies of a full history's rows).
void ALR_writeNumberedBlock(AlarmListCtx* ctx, const std::string& reply);
// The export body of a numbered full history (no byte-order mark).
void ALR_exportNumbered(AlarmListCtx* ctx, std::FILE* file);
