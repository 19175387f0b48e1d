#pragma once
// The project description visu_ini.xml (ParseXML mode 2) and the project's
// language files: XML language files (mode 1) and the INI-like language file,
// turned into one UTF-8 "<language>.csv" per language in the RAM disk, which the
// language texts load when "@LANGUAGE" names them. Main worker thread only.
#include <cstdint>

struct XmlReader;
struct TcrEntry;

// Sizes of the fixed buffers the handlers copy names and values into.
constexpr int32_t CDS_VISU_NAME_SIZE = 250;
constexpr int32_t CDS_LANGUAGE_BUFFER_SIZE = 100;
constexpr int32_t CDS_MIRROR_NAME_SIZE = 260;

// ---------------------------------------------------------------- visu_ini.xml

void CDSCONV_visuIniStartElement(XmlReader* reader, const char* tag);
void CDSCONV_visuIniTextCallback(XmlReader* reader, const char* text);
void CDSCONV_visuIniEndElement(XmlReader* reader, const char* tag);
// Registers the current variable under `address` in the symbol table; null on a
// Beckhoff server or when the table takes nothing.
TcrEntry* CDSCONV_registerVisuVariable(const char* address);
// The name the opened page registers for the "currentvisu" variable of the
// current session's visu_ini.xml, "" when it named none.
const char* CDSCONV_currentVisuVariable();

// ---------------------------------------------------------------- language files

void CDSCONV_langStartElement(XmlReader* reader, const char* tag);
void CDSCONV_langTextCallback(XmlReader* reader, const char* text);
void CDSCONV_langEndElement(XmlReader* reader, const char* tag);

// Once per session: the XML language files, else the INI-like one, into CSVs.
void CDSCONV_convertLanguages();
void CDSCONV_writeLanguageCsv();
void CDSCONV_writeIniLanguageCsv();
// The INI reader's entry callback: index 0 starts the section's language.
int32_t CDSCONV_iniLanguageEntry(int32_t index, const char* section, const char* key, const char* text);

// 1 added, 2 already known, 0 refused or out of memory.
int32_t CDSCONV_addLanguageFile(const char* fileName);
void CDSCONV_setIniLanguageFile(const char* name);
// Cuts `name` in place behind ".xml" and answers the part behind its last folder
// separator; null when the name has no ".xml".
char* CDSCONV_languageFileBaseName(char* name);

// The language's CSV name (lower case, ".csv"), known from now on; null when the
// name is empty, no file name, or heap 2 is exhausted.
const char* CDSCONV_addLanguage(const char* language);
// Creates the CSV in the RAM disk with the UTF-8 byte-order mark: 1 opened.
int32_t CDSCONV_openLanguageCsv(const char* csvName);
// Into the open CSV, line feeds as "\n", carriage returns dropped; nothing when
// no CSV is open.
void CDSCONV_writeLanguageText(const char* text);
void CDSCONV_writeBuiltInLanguageRows(const char* language);
// The default language when known, else the first known, else null.
const char* CDSCONV_currentLanguageCsv();
int32_t CDSCONV_languageIndex(const char* csvName);
int32_t CDSCONV_isKnownLanguage(const char* name);
void CDSCONV_setDefaultLanguage(const char* text);

// Back to program start (tests).
void CDSCONV_resetLanguages();
void CDSCONV_resetVisuIni();
