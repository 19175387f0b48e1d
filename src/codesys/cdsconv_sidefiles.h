#pragma once
// The converter's side files. "static.csv" in the RAM disk holds the alarm
// messages for the HTML-tag table; with export_en the export folder gets what a
// page editor needs to take a converted project over: the view list
// "CDSviews.cxvl", the symbol file "webvisu.tcr", "TrdCfg.csv", "AlrCfg.csv"
// and "AlrTxt.csv". Every export write opens, writes and closes its file; a file
// that cannot be opened is skipped and the next call tries again.
// Main worker thread only.
#include <cstdint>

#include "core/file_handle.h"

struct XmlReader;

// Writes "static.csv" (and with export_en its export copy); the lines written,
// 0 when the file cannot be created.
int32_t CDSCONV_writeStaticTags();
// Lists a converted view file in "CDSviews.cxvl" (export_en only).
void CDSCONV_addToViewList(const char* name);
// Appends a symbol line to "webvisu.tcr"; the symbol table's export entry.
void CDSCONV_appendTcrEntry(const char* name, const char* address, const char* fields);
// One curve of a converted trend into "TrdCfg.csv" (export_en only).
void CDSCONV_writeTrendConfig(const char* variable);
// One alarm state variable into "AlrCfg.csv".
void CDSCONV_writeAlarmConfig(const char* variable);
// The callbacks of ParseXML mode 4 over "alm_ini.xml".
void CDSCONV_almIniStartElement(XmlReader* reader, const char* tag);
void CDSCONV_almIniEndElement(XmlReader* reader, const char* tag);
void CDSCONV_almIniTextCallback(XmlReader* reader, const char* text);
// Appends the exported "AlrTxt.csv" to a language CSV being written (export_en only).
void CDSCONV_appendAlarmTexts(FileHandle csv);
// One alarm definition as "static.csv" reads it.
struct CdsStaticTagSource {
  const char* groupPath;
  int32_t alarmId;
  int32_t textId;
  const char* message;
};
struct CdsSideFileHooks {
  // Reads a node of the session's alarm-definition list (the alarm table owns the
  // record); false leaves the node out. The default leaves every node out.
  bool (*alarmText)(const void* definition, CdsStaticTagSource* out);
};
CdsSideFileHooks& CDSCONV_sideFileHooks();

// Registers mode 4 and the view list with the converter.
void CDSCONV_wireSideFiles();
