// visu_ini.xml, the project description read at project start: its variable
// list goes into the symbol table, its receipts into the session, and its
// settings (compression, time formats, best fit) into the session and the
// settings record. The "currentvisu" variable becomes the page-mirror variable.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_language.h"
#include "codesys/cdsv2_receipts.h"
#include "core/config_record.h"
#include "core/str.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"

namespace {

// The place in the file decides what a text means. The list tags enter the hundreds, a "variable"
// tag inside moves to the matching 101 or 201, and the text that follows stores the variable and
// steps back to its list. The end of a list returns to OUTSIDE.
enum ListState : int32_t {
  OUTSIDE = 0,
  VARIABLE_LIST = 100,
  LIST_VARIABLE = 101,
  RECEIPT_LIST = 200,
  RECEIPT_VARIABLE = 201,
};

// Carries what a start tag gave over to the text callback: the name, and for a receipt the value,
// are in the tag, while the address comes as text.
struct VisuIniState {
  int32_t list = OUTSIDE;
  char variable[CDS_VISU_NAME_SIZE] = {};
  char receiptValue[CDS_VISU_NAME_SIZE] = {};
  CdsReceipt* receipt = nullptr;
  // The "currentvisu" name as the opened page registers it, and its session.
  char currentVisu[CDS_MIRROR_NAME_SIZE] = {};
  const CdsSession* currentVisuSession = nullptr;
};
VisuIniState state;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The pattern is compared literally, quotes included, so a pattern spelt differently does not
// match.
struct FormatRow {
  const char* pattern;
  const char* format;
};
constexpr FormatRow kTimeFormats[] = {{"HH':'mm':'ss", "time_18"}, {"HH':'mm", "time_20"}};
constexpr FormatRow kDateFormats[] = {{"dd'-'MM'-'yyyy", "date_25"},
                                      {"yyyy'-'MM'-'dd", "date_28"},
                                      {"dd'.'MM'.'yyyy", "date_15"},
                                      {"dd'.'MM'.'yy", "date_17"},
                                      {"yyyy'.'MM'.'dd", "date_35"}};
constexpr FormatRow kDateTimeFormats[] = {{"dd'-'MM'-'yyyy HH':'mm':'ss", "date_4"},
                                          {"yyyy'-'MM'-'dd HH':'mm':'ss", "date_5"},
                                          {"dd'-'MM'-'yy HH':'mm':'ss", "date_6"},
                                          {"yy'-'MM'-'dd HH':'mm':'ss", "date_7"},
                                          {"dd'-'MM'-'yyyy HH':'mm", "date_30"},
                                          {"yyyy'-'MM'-'dd HH':'mm", "date_31"},
                                          {"yyyy'.'MM'.'dd HH':'mm", "date_34"},
                                          {"dd'.'MM'.'yyyy HH':'mm", "date_14"}};

// Starts from the fallback and replaces it when a row matches: "HH':'mm" gives "time_20", and an
// unlisted time pattern gives the caller's "time_22". Taking the arrays by reference lets the
// compiler supply the row count and the real size of the output.
template <size_t N>
void chooseFormat(char (&out)[16], const FormatRow (&rows)[N], const char* text, const char* otherwise) {
  const char* chosen = otherwise;
  for (const FormatRow& row : rows)
    if (std::strcmp(text, row.pattern) == 0) chosen = row.format;
  STR_copy(out, chosen, sizeof out);
}

// The page-mirror variable: the registered symbol's address, else the name as
// the page writer spells it on a Beckhoff server.
void takeCurrentVisu(const TcrEntry* entry) {
  char mirror[CDS_MIRROR_NAME_SIZE];
  STR_copy(mirror, state.variable, sizeof mirror);
  if (entry != nullptr) {
    STR_copy(state.currentVisu, state.variable, sizeof state.currentVisu);
    // The page mirrors the symbol by its address, while currentVisu keeps the name; a symbol
    // without an address gives an empty tag value.
    STR_copy(mirror, entry->address != nullptr ? entry->address : "", sizeof mirror);
  } else {
    CODESYSTEQWRITER_prefixBeckhoffName(mirror, sizeof mirror);
    STR_copy(state.currentVisu, mirror, sizeof state.currentVisu);
  }
  // Remembered so that currentVisuVariable can tell whether the name belongs to the session now
  // active.
  state.currentVisuSession = CDSCONV_session();
  HTML_addTag("MirrorPPOName", mirror);
}

void settingText(const char* element, const char* text) {
  CdsSession* session = CDSCONV_session();
  if (std::strcmp(element, "compression") == 0) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_COMPRESSED);
  } else if (std::strcmp(element, "use-time-formats") == 0) {
    if (CDSCONV_isTrue(text)) CDSCONV_setFlags(CDS_FLAG_TIME_FORMATS);
  } else if (std::strcmp(element, "best-fit") == 0) {
    if (CDSCONV_isTrue(text)) {
      // Best fit changes the settings record rather than the session. Of the kiosk values only 6
      // is altered, to 5.
      cfg.scaleMode = 0.0f;
      if (cfg.kiosk == 6) cfg.kiosk = 5;
    }
  } else if (session != nullptr && (session->flags & CDS_FLAG_TIME_FORMATS) != 0) {
    // The three formats count only while the session has the time-format flag, so
    // "use-time-formats" has to come before them in the file.
    if (std::strcmp(element, "time-format") == 0) chooseFormat(session->timeFormat, kTimeFormats, text, "time_22");
    else if (std::strcmp(element, "date-format") == 0)
      chooseFormat(session->dateFormat, kDateFormats, text, "date_25");
    else if (std::strcmp(element, "dt-format") == 0)
      chooseFormat(session->dateTimeFormat, kDateTimeFormats, text, "date_4");
  }
}

}  // namespace

// The name is pushed before anything else because the text callback asks for the innermost element
// by it.
void CDSCONV_visuIniStartElement(XmlReader*, const char* tag) {
  CDSCONV_pushElementName(tag);
  if (tag == nullptr) return;
  if (startsWith(tag, "variablelist")) {
    state.list = VARIABLE_LIST;
    // A new list forgets the variable found by an earlier one.
    state.currentVisu[0] = '\0';
    state.currentVisuSession = nullptr;
  } else if (startsWith(tag, "receiptlist")) {
    state.list = RECEIPT_LIST;
  } else if (startsWith(tag, "variable ") && state.list != OUTSIDE) {
    // A variable without an address text ended without leaving its state.
    if (state.list == LIST_VARIABLE) state.list = VARIABLE_LIST;
    if (state.list == RECEIPT_VARIABLE) state.list = RECEIPT_LIST;
    // The first quoted value is the name; in a receipt the second is the value to store with it.
    CDSCONV_quotedValue(1, tag, state.variable, sizeof state.variable);
    if (state.list == RECEIPT_LIST) CDSCONV_quotedValue(2, tag, state.receiptValue, sizeof state.receiptValue);
    state.list = state.list == VARIABLE_LIST ? LIST_VARIABLE : RECEIPT_VARIABLE;
  }
}

void CDSCONV_visuIniEndElement(XmlReader*, const char* tag) {
  if (tag != nullptr && (std::strcmp(tag, "variablelist") == 0 || std::strcmp(tag, "receiptlist") == 0))
    state.list = OUTSIDE;
}

// Sends a text where the list state says; a text that fits no list entry is tried as a setting.
void CDSCONV_visuIniTextCallback(XmlReader*, const char* text) {
  if (text == nullptr) return;
  const char* element = CDSCONV_elementNameAt(0);
  const CdsSession* session = CDSCONV_session();
  if (state.list == LIST_VARIABLE) {
    // Registers first because this also normalises state.variable, which takeCurrentVisu then
    // copies.
    const TcrEntry* entry = CDSCONV_registerVisuVariable(text);
    if (session != nullptr && (session->flags & CDS_FLAG_CURRENT_VISU) != 0 &&
        strcasecmp(state.variable, "currentvisu") == 0)
      takeCurrentVisu(entry);
    // Stepping back at once means that further text in the same element is not registered a second
    // time.
    state.list = VARIABLE_LIST;
  } else if (state.list == RECEIPT_LIST && std::strcmp(element, "name") == 0) {
    state.receipt = CODESYS_addReceipt(text);
  } else if (state.list == RECEIPT_VARIABLE) {
    // An item needs its symbol, so a variable that could not be registered is left out of the
    // receipt.
    if (const TcrEntry* entry = CDSCONV_registerVisuVariable(text); entry != nullptr)
      CODESYS_addReceiptItem(state.receipt, entry, state.receiptValue);
    state.list = RECEIPT_LIST;
  } else {
    settingText(element, text);
  }
}

// Registers the variable whose name the last start tag left in state. The name is normalised even
// when null is returned, on a Beckhoff server for instance, since takeCurrentVisu still uses it
// then.
TcrEntry* CDSCONV_registerVisuVariable(const char* address) {
  CDSCONV_lowerVariableName(state.variable);
  CDSCONV_stripLeadingDot(state.variable);
  if (address == nullptr || CDSCONV_isBeckhoff() || state.variable[0] == '\0') return nullptr;
  // The symbol's address is "area,offset,size,type"; what follows belongs to the page.
  char text[CDS_VISU_NAME_SIZE];
  STR_copy(text, address, sizeof text);
  int commas = 0;
  // Cuts at the fourth comma: "4,120,2,1,rest" becomes "4,120,2,1".
  for (char* p = text; *p != '\0'; ++p)
    if (*p == ',' && ++commas == 4) {
      *p = '\0';
      break;
    }
  // Numbers missing from the text stay 0.
  int32_t n[4] = {};
  std::sscanf(text, "%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3]);
  char range[128];
  CDSCONV_typeToRangeText(range, n[3], n[2]);
  return TCR_addEntry(state.variable, text, range);
}

// Answers an empty string when no such variable was read or another session is active. The pointer
// leads into the shared state, so its text changes with the next list or reset.
const char* CDSCONV_currentVisuVariable() {
  if (state.currentVisuSession == nullptr || state.currentVisuSession != CDSCONV_session()) return "";
  return state.currentVisu;
}

// Besides the names this drops the receipt and session pointers, so nothing from a former project
// is used again.
void CDSCONV_resetVisuIni() { state = VisuIniState{}; }
