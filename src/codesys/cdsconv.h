#pragma once
// The CoDeSys V2 converter: the session record, the driver that turns each
// visualization XML file into a page file in the RAM disk, the file reading with
// its encodings, and the expression tokens shared by the conversion and the page
// writer. Main worker thread only.
#include <cstddef>
#include <cstdint>

#include "core/file_handle.h"
#include "core/linked_list.h"

// ---------------------------------------------------------------- lists

struct CdsTextNode {
  char* data;
  CdsTextNode* next;
};
struct CdsTextList {
  int32_t count;
  CdsTextNode* head;
  CdsTextNode* tail;
};

// ---------------------------------------------------------------- session

struct CdsSession {
  int32_t clientId;  // -1 none
  uint32_t flags;    // CDS_FLAG_*
  uint32_t elementRecordCounter;
  uint32_t dynamicCounter;
  uint32_t elementCounter;
  uint16_t arrayTableCounter;
  uint16_t trendCounter;
  uint16_t scrollbarCounter;
  uint16_t alarmTableCounter;
  int32_t downloadId;
  CdsTextList languageFiles;
  CdsTextList languages;
  LinkedList alarmDefinitions;
  LinkedList alarmClasses;
  LinkedList receipts;
  char* defaultLanguageFile;
  uint8_t startLanguageApplied;
  uint8_t languageCsvWritten;
  char* iniLanguageFile;
  char tagPrefix[64];
  uint16_t requestCounter;
  uint8_t viewListStarted;
  uint8_t symbolFileStarted;
  int32_t trendCount;
  int32_t alarmCount;
  char timeFormat[16];
  char dateFormat[16];
  char dateTimeFormat[16];
};

constexpr uint32_t CDS_FLAG_COMPRESSED = 0x01;
constexpr uint32_t CDS_FLAG_CURRENT_VISU = 0x02;
constexpr uint32_t CDS_FLAG_CURRENT_LANGUAGE = 0x04;
constexpr uint32_t CDS_FLAG_OLD_SPACE_MASK = 0x08;
constexpr uint32_t CDS_FLAG_TIME_FORMATS = 0x10;
constexpr uint32_t CDS_FLAG_WRITE_ACCESS_LOCK = 0x20;
constexpr uint32_t CDS_FLAG_LANGUAGE_FILE = 0x40;
constexpr uint32_t CDS_FLAG_DYNAMIC_TEXT = 0x80;

// The current session or null.
CdsSession* CDSCONV_session();
void CDSCONV_createSession();
// The view goes: the session is forgotten.
void CDSCONV_dropSession();
void CDSCONV_setFlags(uint32_t bits);

// ---------------------------------------------------------------- work buffers

constexpr int32_t CDS_TEXT_BUFFER_SIZE = 20480;
constexpr int32_t CDS_NAME_RING_SLOTS = 4;
constexpr int32_t CDS_NAME_RING_SIZE = 2048;
// A reference's visualisation name, without the ".xml" the frames' pass appends.
constexpr int32_t CDS_REFERENCE_NAME_MAX = 244;

struct CdsElement;
struct CdsWorkBuffers {
  CdsElement* element;
  char* elementKind;      // 20 bytes
  char* referenceName;    // 250 bytes
  char* variableName;     // 250 bytes
  char* expressionKey;    // 250 bytes
  char* text;             // CDS_TEXT_BUFFER_SIZE bytes
  char* nameRing;         // CDS_NAME_RING_SLOTS slots of CDS_NAME_RING_SIZE
  int32_t ringIndex;
};
// Null outside a conversion.
CdsWorkBuffers* CDSCONV_buffers();
// From heap 3: 0, or -2 when heap 3 cannot hold them.
int32_t CDSCONV_allocBuffers();
void CDSCONV_releaseBuffers();

// ---------------------------------------------------------------- driver

int32_t CDSCONV_loadProject();
void CDSCONV_forceLoadPages();
// `name` is a writable buffer of at least `size` bytes: on return the page file
// name in lower case with ".teq". 0 the page is in the RAM disk, 404 failed
// (reported), -2 no room for the work buffers.
int32_t CDSCONV_convertPage(char* name, size_t size);
void CDSCONV_onPageOpened();
// 1 when the RAM file exists afterwards.
int32_t CDSCONV_fetchCompressedFile(const char* name);
int32_t CDSCONV_readDownloadId();
// `value` is the stored value (a buffer of `size` bytes) that may be replaced.
void CDSCONV_onSystemVariableRead(const char* name, char* value, size_t size);
// A name from a controller file that is about to be opened: false (logged) for
// '/', ".." and absolute forms once '\' counts as '/'.
bool CDSCONV_isSafeFileName(const char* name);

// Stages of a conversion that later modules fill; each has a default that does
// nothing (or, for the page pass, writes an empty page).
struct CdsConvHooks {
  void (*resetParseState)();
  void (*composeFrames)();
  void (*resetPageState)();
  void (*finishPage)();
  void (*writeLanguageCsv)();
  int32_t (*iniLanguageEntry)(int32_t index, const char* section, const char* key, const char* value);
  void (*addToViewList)(const char* name);
  // The page was opened: registers the system variables (name of the
  // "currentvisu" entry, or "currentlanguage").
  void (*registerVariable)(const char* name);
  // Beckhoff pages: reads the page's variable lists once over OPC.
  void (*readOpcLists)();
  // The "currentvisu" variable name of visu_ini.xml.
  const char* (*currentVisuVariable)();
  // Loads a forced page's layers and notifies its objects.
  void (*forcedPageLoaded)();
};
CdsConvHooks& CDSCONV_hooks();

// ---------------------------------------------------------------- file reading

// XML callbacks of one mode of ParseXML.
struct CdsXmlCallbacks {
  void (*onStartTag)(struct XmlReader* reader, const char* tag);
  void (*onEndTag)(struct XmlReader* reader, const char* tag);
  void (*onText)(struct XmlReader* reader, const char* text);
};
constexpr int CDS_PARSE_MODES = 5;
// The callbacks of modes 0..4; the owners of those files register them.
CdsXmlCallbacks* CDSCONV_parseModes();

int32_t ParseXML(const char* fileName, int mode);
void CDSCONV_selectEncoding(const char* name);
uint32_t CDSCONV_findEncodingCodePage(const char* name);
// The selected encoding's name, "" when none.
const char* CDSCONV_selectedEncoding();
void CDSCONV_clearEncoding();
// 128 code points for bytes 0x80..0xFF of the current server code page, or null.
const int32_t* CDSCONV_getCodePageTable();
// The table of a code page, or null.
const int32_t* CDSCONV_codePageTable(uint32_t codePage);
// In heap 3; null when it is exhausted.
char* CDSCONV_fileTagPrefix(const char* fileName);
int CDSCONV_xmlReadByte(struct XmlReader* reader);
void CDSCONV_pushElementName(const char* text);
const char* CDSCONV_elementNameAt(int n);
using CdsLanguageEntry = int32_t (*)(int32_t index, const char* section, const char* key, const char* value);
int32_t CDSCONV_readLanguageFile(const char* fileName, CdsLanguageEntry callback);
char* CDSCONV_unescapeStringLiteral(char* text);

// ---------------------------------------------------------------- tokens

constexpr int32_t CDS_TOKEN_CONST = 100;
constexpr int32_t CDS_TOKEN_VAR = 101;
constexpr int32_t CDS_TOKEN_OP = 102;
constexpr int32_t CDS_TOKEN_CO = 103;
constexpr int32_t CDS_TOKEN_NOT_CONST = 104;
constexpr int32_t CDS_TOKEN_NOT_VAR = 105;
constexpr int32_t CDS_TOKEN_NOT_CO = 106;
constexpr int32_t CDS_TOKEN_TEXT = 107;

struct CdsToken {
  int32_t kind;
  char* text;
};
struct CdsTokenNode {
  CdsToken token;
  CdsTokenNode* next;
};
struct CdsTokenList {
  int32_t count;
  CdsTokenNode* head;
  CdsTokenNode* tail;
};

struct CdsAction {
  int32_t type;
  char* destination;
  char* source;
  int32_t destinationKind;
  int32_t sourceKind;
  uint8_t inverted;
  int32_t trigger;
  CdsTokenList expression;
};
struct CdsActionNode {
  CdsAction action;
  CdsActionNode* next;
};
struct CdsActionList {
  int32_t count;
  CdsActionNode* head;
  CdsActionNode* tail;
};

struct CdsPointNode {
  int16_t x, y;
  CdsPointNode* next;
};
struct CdsPointList {
  int32_t count;
  CdsPointNode* head;
  CdsPointNode* tail;
};

int32_t CDSCONV_appendToken(CdsTokenList* list, const char* text, int32_t kind);
int32_t CDSCONV_appendTokenMod(CdsTokenList* list, const char* text, int32_t kind);
int32_t CDSCONV_addAction(CdsActionList* list, int32_t type, int32_t destinationKind, const char* destination,
                          int32_t sourceKind, const char* source);
int32_t CDSCONV_appendPoint(CdsPointList* list, int16_t x, int16_t y);
int32_t CDSCONV_operandKind(int32_t kind);
int32_t CDSCONV_classifyOperator(const char* text);
int32_t CDSCONV_countActions(const CdsTokenList* list);
int32_t CDSCONV_isBinaryOperator(const char* text);
int32_t CDSCONV_functionArgCount(const char* text);
// The list the infix parser appends to (the current expression of the element).
CdsTokenList*& CDSCONV_currentExpression();
int32_t CDSCONV_parseInfixExpression(const char* text);
void CDSCONV_typeToValueKind(char* buffer, int32_t type);
void CDSCONV_typeToRangeText(char* buffer, int32_t type, int32_t length);
void CDSCONV_quotedValue(int n, const char* text, char* buffer, size_t size);
int32_t CDSCONV_isTrue(const char* text);
void CDSCONV_lowerVariableName(char* text);
void CDSCONV_stripLeadingDot(char* text);
int32_t CDSCONV_isAllDigits(const char* text);
// Up to `count` integers separated by commas, read as sscanf reads "%d,%d,...":
// answers how many were read; the rest of `out` is left alone.
int32_t CDSCONV_readIntegers(const char* text, int32_t* out, int32_t count);
int32_t CDSCONV_hasTextReference(const char* text);
// The variable whose address text collectEnumTexts reads (the preparse's current variable).
char* CDSCONV_currentVariableName();
int32_t CDSCONV_collectEnumTexts(const char* text);
int32_t CDSCONV_findEnumValue(const char* text);
void CDSCONV_emitEnumTexts();
void CDSCONV_clearEnums();
int32_t CDSCONV_enumCount();

// True on a Beckhoff server.
bool CDSCONV_isBeckhoff();

// Back to program start (tests).
void CDSCONV_reset();
