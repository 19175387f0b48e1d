// The project's language files into one "<language>.csv" per language in the
// RAM disk. An XML language file holds "text" elements (a prefix and an id) with
// one child per language; a counting pass over the first file learns the
// languages from the first text's children, then every file is read once per
// language. The INI-like language file has one section per language.
#include "codesys/cdsconv_language.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_sidefiles.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/trace.h"
#include "core/xml_reader.h"
#include "net/srvr_files.h"

namespace {

constexpr int32_t CSV_NAME_SIZE = CDS_LANGUAGE_BUFFER_SIZE + 4;  // the language and ".csv"
// Languages a project may name: each is a CSV of its own and a further pass over
// every XML language file, so a file naming thousands would cost their square.
constexpr int32_t kMaxLanguages = 100;
// The session whose language list was found full (one line each).
const CdsSession* languagesFullFor = nullptr;

// Shared by the parser callbacks and the functions that start a parse. The callbacks get no
// context of their own, so the flags and buffers here tell them which pass is running and where to
// write.
struct LanguageState {
  // -1 means no CSV is open, and the write helpers then do nothing.
  FileHandle csv = -1;
  // Kept while the file is open, because the export after closing goes by name.
  char csvName[CSV_NAME_SIZE] = {};
  // Set in the pass that learns the languages; rows are written only while it is off.
  bool counting = false;
  bool inText = false;
  // Children met so far in the current text element, compared with the number of known languages.
  int32_t children = 0;
  // From heap 3 while the XML files are converted; null otherwise.
  char* language = nullptr;
  char* prefix = nullptr;
  char* id = nullptr;
};
LanguageState state;

bool tracing() { return TRACE_on(trace::ConverterStage); }

// The element name of a start tag: up to the first blank.
bool tagNameIs(const char* tag, const char* name) {
  // The slash ends the name too, so "de/" matches "de". Comparing the lengths keeps "de" from
  // matching "deu".
  if (tag == nullptr || name == nullptr) return false;
  size_t n = std::strcspn(tag, " \t\r\n/");
  return n == std::strlen(name) && strncasecmp(tag, name, n) == 0;
}

// The first two quoted values of a tag (double or single quotes), read from at
// most 100 characters of it; each cut to its buffer.
void quotedPair(const char* tag, char* first, char* second) {
  // A tag such as text prefix="msg" id="12" gives msg and 12, whatever the attributes are called.
  // Both buffers must hold CDS_LANGUAGE_BUFFER_SIZE characters.
  first[0] = second[0] = '\0';
  char* out[2] = {first, second};
  int value = 0;
  char quote = 0;
  int32_t used = 0;
  for (int32_t i = 0; tag[i] != '\0' && i < CDS_LANGUAGE_BUFFER_SIZE && value < 2; ++i) {
    const char c = tag[i];
    if (quote == 0) {
      // Remembers which quote opened the value, so the other kind may occur inside it.
      if (c == '"' || c == '\'') quote = c, used = 0;
      continue;
    }
    if (c == quote) {
      quote = 0;
      // An empty pair of quotes counts as a value and leaves its buffer empty.
      ++value;
      continue;
    }
    if (used + 1 < CDS_LANGUAGE_BUFFER_SIZE) {
      out[value][used++] = c;
      out[value][used] = '\0';
    }
  }
}

char* heap2Copy(const char* text) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MU_allocHeap2(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// The node is linked only when both allocations succeeded, so a failure leaves the list as it was.
bool appendText(CdsTextList* list, const char* text) {
  auto* node = static_cast<CdsTextNode*>(MU_allocHeap2(sizeof(CdsTextNode)));
  char* copy = node != nullptr ? heap2Copy(text) : nullptr;
  if (copy == nullptr) return false;
  node->data = copy;
  node->next = nullptr;
  if (list->tail != nullptr) list->tail->next = node;
  else list->head = node;
  list->tail = node;
  ++list->count;
  return true;
}

// Returns the list's own string, not the text searched for, so callers get the stored spelling and
// a pointer that stays with the list.
const char* findNoCase(const CdsTextList& list, const char* text) {
  int32_t i = 0;
  for (const CdsTextNode* n = list.head; n != nullptr && i < list.count; n = n->next, ++i)
    if (strcasecmp(n->data, text) == 0) return n->data;
  return nullptr;
}

// Writes the text as it is; text from a project goes through CDSCONV_writeLanguageText, which
// keeps it on one row.
void writeRaw(const char* text) {
  if (state.csv >= 0 && text != nullptr) FS_fileWriteString(text, state.csv);
}

// The CSV being written gets the exported alarm texts, is closed and exported.
void finishCsv() {
  // Lets callers finish without knowing whether a CSV is open; a second call does nothing.
  if (state.csv < 0) return;
  // The alarm texts need the open handle and the export the closed file, hence this order.
  if (cfg.export_en != 0) CDSCONV_appendAlarmTexts(state.csv);
  FS_fileClose(state.csv);
  state.csv = -1;
  if (cfg.export_en != 0) SRVR_exportRamFile(state.csvName, state.csvName);
}

// Parses a language XML file, fetching it from its archive when it is missing.
void parseLanguageFile(const char* name) {
  // A non-zero result counts as a missing file; it is fetched and parsed once more, and a second
  // failure is passed over.
  if (ParseXML(name, 1) != 0 && CDSCONV_fetchCompressedFile(name) == 1) ParseXML(name, 1);
}

// A language matches by its whole name or by its beginning, in any case; null entries are unused
// places.
struct BuiltInRows {
  const char* exact[3];
  const char* begins[3];
  const char* rows;
};
// Short codes are matched whole so that "es" does not catch "est", while beginnings such as "fran"
// cover several spellings. The first matching entry is used.
constexpr BuiltInRows kBuiltIn[] = {
    {{"d", "de", "deu"},
     {"deutsch", "german", nullptr},
     "LANG_SYMB;DE\nAcknowledge;Auswahl best\u00e4tigen\nAcknowledge All;Alle best\u00e4tigen\n"
     "History;Geschichte\nStop;Stopp\n"},
    {{"f", "fr", "fra"},
     {"fran", "french", nullptr},
     "LANG_SYMB;FR\nAcknowledge;Confirmer\nAcknowledge All;Confirmer tous\nHistory;Historique\n"},
    {{"es", nullptr, nullptr},
     {"esp", "spain", "spanish"},
     "LANG_SYMB;ES\nAcknowledge;Confirmar\nAcknowledge All;Confirmar todos\nHistory;Historial\n"},
    {{"i", "it", "ita"},
     {"ital", nullptr, nullptr},
     "LANG_SYMB;IT\nAcknowledge;Conferma\nAcknowledge All;Conferma tutti\nHistory;Cronologia\nStart;Inizio\n"},
};

}  // namespace

// ---------------------------------------------------------------- bookkeeping

char* CDSCONV_languageFileBaseName(char* name) {
  // Works in the caller's buffer: cuts it after the last ".xml" and returns a pointer into it.
  // "dir\Texts.XML;1" gives "Texts.XML". Null means there is no ".xml", and the buffer is then
  // unchanged.
  if (name == nullptr) return nullptr;
  char* xml = nullptr;
  for (char* p = name; (p = strcasestr(p, ".xml")) != nullptr; ++p) xml = p;
  if (xml == nullptr) return nullptr;
  xml[4] = '\0';
  char* base = name;
  for (char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

// Returns 1 for a file newly listed, 2 for one already listed and 0 for one refused or not stored.
int32_t CDSCONV_addLanguageFile(const char* fileName) {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || fileName == nullptr) return 0;
  char name[RD_NAME_SIZE];
  // Finding the base name cuts the text, so it is done on a copy.
  STR_copy(name, fileName, sizeof name);
  const char* base = CDSCONV_languageFileBaseName(name);
  if (base == nullptr) {
    LOG_print(0, "CoDeSys: language file without .xml ignored: '%s'\n", fileName);
    return 0;
  }
  char lower[RD_NAME_SIZE];
  STR_copy(lower, base, sizeof lower);
  STR_toLower(lower);
  // The listed names are later parsed, exported and deleted, so an unacceptable one is stopped
  // before it gets into the list.
  if (!CDSCONV_isSafeFileName(lower)) return 0;
  if (findNoCase(session->languageFiles, lower) != nullptr) return 2;
  return appendText(&session->languageFiles, lower) ? 1 : 0;
}

// The first accepted name stays for the session; later calls change nothing.
void CDSCONV_setIniLanguageFile(const char* name) {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || name == nullptr || session->iniLanguageFile != nullptr) return;
  if (!CDSCONV_isSafeFileName(name)) return;
  session->iniLanguageFile = heap2Copy(name);
}

// Here too the first call decides. The name is stored with ".csv" like the entries of the language
// list, so that CDSCONV_currentLanguageCsv can look it up there.
void CDSCONV_setDefaultLanguage(const char* text) {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || text == nullptr || session->defaultLanguageFile != nullptr) return;
  char name[CSV_NAME_SIZE];
  // Cut to the language size, which leaves room in the buffer for the four characters of ".csv".
  STR_copy(name, text, CDS_LANGUAGE_BUFFER_SIZE);
  CDSCONV_lowerVariableName(name);
  std::strcat(name, ".csv");
  session->defaultLanguageFile = heap2Copy(name);
}

// Turns "English" into "english.csv" and returns the list's own copy, or null if the language is
// refused. A known language gives its existing entry, so a repeated name adds nothing.
const char* CDSCONV_addLanguage(const char* language) {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || language == nullptr || language[0] == '\0') return nullptr;
  char name[CSV_NAME_SIZE];
  STR_copy(name, language, CDS_LANGUAGE_BUFFER_SIZE);
  std::strcat(name, ".csv");
  STR_toLower(name);
  // The CSV is a RAM-disk file named after the language.
  if (!CDSCONV_isSafeFileName(name)) return nullptr;
  // Looked up before the limit is checked, so known languages are still found once the list is
  // full.
  if (const char* known = findNoCase(session->languages, name); known != nullptr) return known;
  if (session->languages.count >= kMaxLanguages) {
    if (languagesFullFor != session)
      LOG_print(0, "CoDeSys: more than %d languages, '%s' and any further ones left out\n", kMaxLanguages,
                LOG_excerpt(name).c_str());
    languagesFullFor = session;
    return nullptr;
  }
  return appendText(&session->languages, name) ? session->languages.tail->data : nullptr;
}

// The position follows the order in which languages were added. The comparison is exact, so the
// name must be in the stored lower-case form with ".csv"; -1 means not found.
int32_t CDSCONV_languageIndex(const char* csvName) {
  const CdsSession* session = CDSCONV_session();
  if (session == nullptr || csvName == nullptr || csvName[0] == '\0') return -1;
  int32_t i = 0;
  for (const CdsTextNode* n = session->languages.head; n != nullptr && i < session->languages.count; n = n->next, ++i)
    if (std::strcmp(n->data, csvName) == 0) return i;
  return -1;
}

// Expects the name with ".csv" too, but in any case.
int32_t CDSCONV_isKnownLanguage(const char* name) {
  const CdsSession* session = CDSCONV_session();
  if (session == nullptr || name == nullptr || name[0] == '\0') return 0;
  return findNoCase(session->languages, name) != nullptr ? 1 : 0;
}

const char* CDSCONV_currentLanguageCsv() {
  const CdsSession* session = CDSCONV_session();
  if (session == nullptr || session->languages.count == 0) return nullptr;
  // The default counts only if it is among the languages found; otherwise the first language is
  // used.
  if (session->defaultLanguageFile != nullptr)
    if (const char* known = findNoCase(session->languages, session->defaultLanguageFile)) return known;
  return session->languages.head->data;
}

// ---------------------------------------------------------------- CSV output

int32_t CDSCONV_openLanguageCsv(const char* csvName) {
  // Only one CSV is open at a time, so the previous one is completed first. A null name therefore
  // just finishes it.
  finishCsv();
  if (csvName == nullptr) return 0;
  STR_copy(state.csvName, csvName, sizeof state.csvName);
  const FileHandle handle = RD_open(state.csvName, "wb", 1);
  if (handle < 0) {
    LOG_print(0, "CoDeSys: cannot create language file %s\n", state.csvName);
    return 0;
  }
  state.csv = handle;
  // The UTF-8 byte order mark has to come before any row.
  writeRaw("\xEF\xBB\xBF");
  return 1;
}

// A row ends at a line break, so breaks inside a text are written as a backslash and an n, and
// carriage returns are dropped.
void CDSCONV_writeLanguageText(const char* text) {
  if (state.csv < 0 || text == nullptr) return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') continue;
    if (*p == '\n') FS_fileWrite("\\n", 2, state.csv);
    else FS_filePutc(static_cast<unsigned char>(*p), state.csv);
  }
}

// Takes the language without ".csv". One that matches no entry gets no rows.
void CDSCONV_writeBuiltInLanguageRows(const char* language) {
  if (language == nullptr) return;
  for (const BuiltInRows& b : kBuiltIn) {
    bool match = false;
    for (const char* e : b.exact) match = match || (e != nullptr && strcasecmp(language, e) == 0);
    for (const char* s : b.begins) match = match || (s != nullptr && strncasecmp(language, s, std::strlen(s)) == 0);
    if (match) {
      writeRaw(b.rows);
      return;
    }
  }
}

// ---------------------------------------------------------------- XML language files

void CDSCONV_langStartElement(XmlReader*, const char* tag) {
  // The text callback gets only the text and takes the element's name from this ring.
  CDSCONV_pushElementName(tag);
  if (tag == nullptr) return;
  // Compares the raw start tag, so a text element counts only if prefix is its first attribute.
  if (std::strncmp(tag, "text prefix", 11) == 0) {
    if (state.prefix != nullptr && state.id != nullptr) quotedPair(tag, state.prefix, state.id);
    state.inText = true;
    state.children = 0;
    return;
  }
  if (!state.inText || !state.counting) return;
  const CdsSession* session = CDSCONV_session();
  // Adds a child only when its position lies beyond the known languages. With de and en in the
  // first text, child 1 is above 0 and child 2 above 1, so both are added; in the next text 1 and
  // 2 are not above 2 and nothing happens.
  if (session == nullptr || ++state.children <= session->languages.count) return;
  char name[CDS_LANGUAGE_BUFFER_SIZE];
  STR_copy(name, tag, sizeof name);
  name[std::strcspn(name, " \t\r\n/")] = '\0';
  CDSCONV_addLanguage(name);
}

// Writes two rows per text: for prefix msg, id 12 and text Hello these are MSG.12;Hello and
// MSG;Hello. Only children named like the language of the current pass are written.
void CDSCONV_langTextCallback(XmlReader*, const char* text) {
  if (text == nullptr) return;
  const char* element = CDSCONV_elementNameAt(0);
  if (!state.counting && state.csv >= 0 && state.language != nullptr && state.prefix != nullptr &&
      state.id != nullptr && tagNameIs(element, state.language)) {
    STR_toUpper(state.prefix);
    writeRaw(state.prefix);
    writeRaw(".");
    writeRaw(state.id);
    writeRaw(";");
    CDSCONV_writeLanguageText(text);
    writeRaw("\n");
    writeRaw(state.prefix);
    writeRaw(";");
    CDSCONV_writeLanguageText(text);
    writeRaw("\n");
  }
  // Checked in the counting pass as well; repeats do no harm because the first value is kept.
  if (tagNameIs(element, "default-language")) CDSCONV_setDefaultLanguage(text);
}

void CDSCONV_langEndElement(XmlReader*, const char* tag) {
  if (tag != nullptr && std::strcmp(tag, "text") == 0) {
    // Elements after the text are then no longer counted as languages.
    state.inText = false;
    state.children = 0;
  }
}

// Two languages and three files make one counting parse and six converting ones. Each pass over
// the files fills a single CSV, so only one output file is open at a time.
void CDSCONV_writeLanguageCsv() {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || session->languageFiles.count == 0) return;
  state.language = static_cast<char*>(MU_allocHeap3(CDS_LANGUAGE_BUFFER_SIZE));
  state.prefix = static_cast<char*>(MU_allocHeap3(CDS_LANGUAGE_BUFFER_SIZE));
  state.id = static_cast<char*>(MU_allocHeap3(CDS_LANGUAGE_BUFFER_SIZE));
  // The callbacks need all three buffers, so without one of them nothing is converted.
  if (state.language == nullptr || state.prefix == nullptr || state.id == nullptr) {
    state.language = state.prefix = state.id = nullptr;
    return;
  }
  state.language[0] = state.prefix[0] = state.id[0] = '\0';
  state.inText = false;
  state.children = 0;

  state.counting = true;
  // Only the first file is counted, so a language that occurs only in a later XML file gets no CSV
  // from it.
  parseLanguageFile(session->languageFiles.head->data);
  state.counting = false;
  if (tracing()) LOG_print(0, "             - get number of languages.\n");

  bool first = true;
  for (const CdsTextNode* lang = session->languages.head; lang != nullptr; lang = lang->next, first = false) {
    STR_copy(state.language, lang->data, CDS_LANGUAGE_BUFFER_SIZE);
    // The elements are named after the bare language, while the list holds the CSV names.
    if (char* dot = std::strrchr(state.language, '.'); dot != nullptr && strcasecmp(dot, ".csv") == 0) *dot = '\0';
    CDSCONV_openLanguageCsv(lang->data);
    CDSCONV_writeBuiltInLanguageRows(state.language);
    for (const CdsTextNode* file = session->languageFiles.head; file != nullptr; file = file->next) {
      state.inText = false;
      state.children = 0;
      parseLanguageFile(file->data);
      if (tracing()) LOG_print(0, "             - language: %s\n", lang->data);
      // Exported in the first language's pass only, once per file, and after the parse because
      // that may have had to fetch the file.
      if (first && cfg.export_en != 0) SRVR_exportRamFile(file->data, file->data);
    }
    finishCsv();
  }
  // Every language's pass reads the files again, so they can go only after the last one.
  for (const CdsTextNode* file = session->languageFiles.head; file != nullptr; file = file->next)
    RD_deleteFile(file->data);
  // With null pointers the callbacks write no rows outside a conversion.
  state.language = state.prefix = state.id = nullptr;
  state.inText = false;
}

// ---------------------------------------------------------------- INI-like language file

int32_t CDSCONV_iniLanguageEntry(int32_t index, const char* section, const char* key, const char* text) {
  // Called once per entry of the INI-like file. Index 0 marks a section's first entry and switches
  // the CSV; the other entries go to the CSV opened there.
  if (section == nullptr || key == nullptr) return 1;
  if (index == 0) {
    finishCsv();
    // Asked before CDSCONV_addLanguage, which would make every accepted section known.
    const bool known = CDSCONV_isKnownLanguage((std::string(section) + ".csv").c_str()) != 0;
    const char* csv = CDSCONV_addLanguage(section);
    // The previous CSV is already closed, so the rest of a refused section finds no open file and
    // is skipped.
    if (csv == nullptr) return 1;
    if (known) {
      // A section met again goes on with its CSV instead of starting it over.
      STR_copy(state.csvName, csv, sizeof state.csvName);
      // Opened for appending, so the byte order mark and the built-in rows are not written a
      // second time.
      state.csv = RD_open(state.csvName, "ab", 1);
      if (state.csv < 0) state.csv = -1;
    } else if (CDSCONV_openLanguageCsv(csv) == 1) {
      CDSCONV_writeBuiltInLanguageRows(section);
    }
  }
  if (state.csv < 0) return 1;
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeRaw(upper.c_str());
  writeRaw(";");
  // A null text writes nothing, which leaves a row with the key and an empty value.
  CDSCONV_writeLanguageText(text);
  writeRaw("\n");
  return 1;
}

void CDSCONV_writeIniLanguageCsv() {
  const CdsSession* session = CDSCONV_session();
  if (session == nullptr || session->iniLanguageFile == nullptr) return;
  CDSCONV_readLanguageFile(session->iniLanguageFile, CDSCONV_hooks().iniLanguageEntry);
  // A section's CSV is otherwise finished only when the next section begins, so the last one is
  // finished here.
  finishCsv();
}

// XML language files take precedence; the INI-like file is used only when none is listed.
void CDSCONV_convertLanguages() {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || session->languageCsvWritten) return;
  if (session->languageFiles.count > 0) {
    // Set before the work starts, so the conversion is not entered twice and CDSCONV_preparseText
    // lists no further files.
    session->languageCsvWritten = 1;
    CDSCONV_hooks().writeLanguageCsv();
  } else if (session->iniLanguageFile != nullptr) {
    session->languageCsvWritten = 1;
    CDSCONV_writeIniLanguageCsv();
  }
}

void CDSCONV_resetLanguages() {
  // Closes a CSV left open without the alarm texts and the export that finishCsv would add.
  if (state.csv >= 0) FS_fileClose(state.csv);
  state = LanguageState{};
}
