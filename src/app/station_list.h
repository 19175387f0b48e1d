#pragma once
// The station list: the operator's address book of controllers, kept in
// "LV_STATION.xml" of the application folder. An entry n exists only as the COs
// "LV_STATION.url[n].<tag>" (name, href, pwd, uname, upass, uid and any tag the
// file carries); command COs let a page select, delete, move, save, clear and
// reload entries. Everything here runs on the worker.
#include <cstdint>
#include <string>

struct XmlReader;

constexpr const char* ST_FILE_NAME = "LV_STATION.xml";
constexpr const char* ST_PREFIX = "LV_STATION";
// Size of the reader's text block, taken afresh for every load.
constexpr int32_t ST_TEXT_BLOCK_SIZE = 8192;

// Creates the command COs and loads the file; answers the entries read.
int32_t ST_register();
int32_t ST_loadFile();
// Writes the file; 1 when written, 0 when it could not be (the list stays as it is).
int32_t ST_saveFile();
void ST_clear();
// Index of the first entry whose uid is exactly `uid`; -1 when none.
int32_t ST_findByUid(const char* uid);
// Moves entry `index` by `delta` places and saves; 1 when moved.
int32_t ST_moveEntry(int32_t index, int32_t delta);
void ST_swapTag(const char* tag, int32_t a, int32_t b);
// The text XML-escaped when it holds '<' or '&', else unchanged; never cut.
std::string ST_escapeText(const char* text);

// Reader callbacks of the load.
void ST_onXmlStartTag(XmlReader* reader, const char* tagText);
void ST_onXmlEndTag(XmlReader* reader, const char* tagText);
void ST_onXmlText(XmlReader* reader, const char* text);
int ST_readChar(XmlReader* reader);

// Write callbacks of the command COs.
void ST_onSaveRequest(const char* text);
void ST_onSelect(const char* text);
void ST_onDelete(const char* text);
void ST_onMoveUp(const char* text);
void ST_onMoveDown(const char* text);

// Entries known: the highest index read plus one, also raised by the CO store.
int32_t ST_stationCount();
void ST_setStationCount(int32_t count);
// Entries written by the last save or read by the last load.
int32_t ST_savedCount();
// Back to program start (tests).
void ST_reset();
