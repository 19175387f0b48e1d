#pragma once
// The conversion pass of a CoDeSys V2 visualization (ParseXML mode 0): reads each
// element key by key into the element record and writes it through the page
// writer at its end tag; and the element texts: fixed and language texts, display
// formats, dynamic texts, placeholders and jump parameters. Main worker thread only.
#include <cstddef>
#include <cstdint>

#include "codesys/cdsconv_frames.h"

struct XmlReader;

void CDSCONV_startElement(XmlReader* reader, const char* tag);
void CDSCONV_elementText(XmlReader* reader, const char* text);
void CDSCONV_endElement(XmlReader* reader, const char* tag);
// Writes the dialogs the page asked for and closes the page file.
void CDSCONV_finishPage();
// The pass state and the placeholder list go; the page's jump parameters are read.
void CDSCONV_resetPassState();

// Dialogs the page's commands need.
constexpr uint32_t CDS_DIALOG_CHANGE_LEVEL = 1;
constexpr uint32_t CDS_DIALOG_CHANGE_PASSWORD = 2;
constexpr uint32_t CDS_DIALOG_LANGUAGE = 4;
constexpr uint32_t CDS_DIALOG_ALARM = 8;
constexpr uint32_t CDS_DIALOG_OPEN_WATCH = 16;
constexpr uint32_t CDS_DIALOG_SAVE_WATCH = 32;
uint32_t CDSCONV_dialogsNeeded();

// Element texts.
void CDSCONV_substitutePlaceholders(char* text, size_t size, int32_t level);
void CDSCONV_collectPlaceholder(const char* tag, int32_t level);
void CDSCONV_readJumpParameters(const char* text);
// The replacement of a placeholder of that level, or null.
const char* CDSCONV_findPlaceholder(const char* name, int32_t level);
int32_t CDSCONV_resolveBracketIndex(char* text, size_t size);
void CDSCONV_unmaskSpaces(char* text);
void CDSCONV_normaliseFileName(char* name);
int32_t CDSCONV_findTextReference(const char* text, int32_t* prefixLength, int32_t* referenceLength);
void CDSCONV_translateText(const char* text);
void CDSCONV_setCellText(const char* text, int32_t number, int32_t offset);

// The handlers of an emulated element (scrollbar, tables, trend), installed into
// the parse state when an element whose kind begins with `kind` starts; the start
// handler then gets the element's own start tag. At most eight kinds.
void CDSCONV_registerEmulatedElement(const char* kind, CdsElementHook start, CdsElementTextHook text,
                                     CdsElementHook end);

// Registers the pass as mode 0 with its page start and end, and the emulated
// elements of this library.
void CDSCONV_wirePass();
