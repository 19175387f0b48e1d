// The driver of the CoDeSys V2 converter: the session record, the work buffers,
// the project start with its forced pages, the conversion of one page into the
// RAM disk, compressed project files and the hooks run after a page opened or a
// system variable was read.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_alarm_table.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_language.h"
#include "codesys/cdsv2_protocol.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/trace.h"
#include "core/zip.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "net/srvr_files.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/view_state.h"

void CDSCONV_resetExpressions();
void CDSCONV_resetParseModes();
void CDSCONV_forgetPlaceholders();

namespace {

// Room for a page name, ".teq" and the terminator: a name of 27 characters fills 27 + 4 + 1 = 32
// bytes, and one of 28 is refused.
constexpr size_t FORCED_NAME_SIZE = 32;

// Null while no session exists, so the functions here that use it test it first. The record lies
// on heap 2 and is never freed through this pointer.
CdsSession* session = nullptr;
// Valid only between CDSCONV_allocBuffers and CDSCONV_releaseBuffers. The memory lies on heap 3,
// which each page conversion clears, so a pointer kept from an earlier conversion would dangle.
CdsWorkBuffers* buffers = nullptr;

void nothing() {}
void nothingWithName(const char*) {}
int32_t stopReading(int32_t, const char*, const char*, const char*) { return 0; }
const char* noVariable() { return ""; }

// Until the page pass lands the page is closed as it stands.
void closePage() { CODESYSTEQWRITER_closeTeq(); }

// Layers are loaded before the objects are notified. The count is read again on each pass, so an
// object added during a notification gets its turn as well.
void forcedPageLoaded() {
  TEQ_loadLayers();
  for (int32_t id = 0; id < OB_table().count; ++id) OB_notify(id, 235, 0, nullptr);
}

CdsConvHooks defaultHooks() {
  return CdsConvHooks{.resetParseState = nothing,
                      .composeFrames = nothing,
                      .resetPageState = nothing,
                      .finishPage = closePage,
                      .writeLanguageCsv = nothing,
                      .iniLanguageEntry = stopReading,
                      .addToViewList = nothingWithName,
                      .registerVariable = nothingWithName,
                      .readOpcLists = nothing,
                      .currentVisuVariable = noVariable,
                      .forcedPageLoaded = forcedPageLoaded};
}
CdsConvHooks hooks = defaultHooks();

bool tracing() { return TRACE_on(trace::ConverterStage); }
void stage(const char* text) {
  if (tracing()) LOG_print(0, "%s", text);
}

void* heap2Node(size_t size) { return MU_allocHeap2(size); }
// Removing a list node gives no memory back; the node stays allocated on heap 2.
void keepNode(void*) {}

void initHeap2List(LinkedList* list) {
  LL_init(list);
  list->allocator = heap2Node;
  list->releaser = keepNode;
}

bool endsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// Swaps the last four characters ("." and a three-letter extension).
void setExtension(char* name, const char* extension) {
  size_t n = std::strlen(name);
  if (n >= 4) std::memcpy(name + n - 4, extension, 4);
}

void setLanguage(const char* language, int32_t index) {
  LOG_suppressBox();
  CO_setValue("@LANGUAGE", language);
  LOG_allowBox();
  char text[16];
  std::snprintf(text, sizeof text, "%d", index);
  CO_setValue("$BS12_tmpLanguageIndex", text);
}

// Runs at the end of each conversion but acts once per session, so later pages do not undo a
// language chosen in the meantime. The flag is set before the lookup, so finding no language also
// counts as done. A stored language is taken only if the language list knows it; otherwise the
// current CSV is used.
void applyStartLanguage() {
  if (session == nullptr || session->startLanguageApplied) return;
  session->startLanguageApplied = 1;
  const char* stored = CO_getValue(VAL_resolveName("LV_PERCO_19"));
  const char* language = stored != nullptr && CDSCONV_languageIndex(stored) >= 0 ? stored : nullptr;
  if (language == nullptr) language = CDSCONV_currentLanguageCsv();
  if (language == nullptr) return;
  std::string chosen = language;  // CO_setValue may reuse the stored value's buffer
  setLanguage(chosen.c_str(), CDSCONV_languageIndex(chosen.c_str()));
}

// Fills in the watch address of the system whose URL equals the current one exactly. An address
// already present is kept, so repeated conversions do not overwrite it.
void redundantAddresses() {
  HtmlState& html = HTML_state();
  const char* current = CO_getValue("@CURRENT_URL");
  for (RedundantSystem& system : html.redundant) {
    if (system.url[0] == '\0' || system.watchAddress[0] != '\0') continue;
    if (current == nullptr || std::strcmp(current, system.url) != 0) continue;
    if (const TcrEntry* entry = TCR_findByName(html.redundantVariable[0]); entry != nullptr && entry->address != nullptr)
      STR_copy(system.watchAddress, entry->address, sizeof system.watchAddress);
  }
}

}  // namespace

// Handed out by reference so that other converter parts can replace single hooks; CDSCONV_reset
// puts the defaults back.
CdsConvHooks& CDSCONV_hooks() { return hooks; }
CdsSession* CDSCONV_session() { return session; }
CdsWorkBuffers* CDSCONV_buffers() { return buffers; }

void CDSCONV_createSession() {
  session = static_cast<CdsSession*>(MU_allocHeap2(sizeof(CdsSession)));
  if (session == nullptr) return;
  // Zeroing comes before the client id and the lists are set up, since it would wipe the list
  // allocators. It also leaves the flags empty and the start language unapplied.
  std::memset(session, 0, sizeof *session);
  session->clientId = -1;
  initHeap2List(&session->alarmDefinitions);
  initHeap2List(&session->alarmClasses);
  initHeap2List(&session->receipts);
}

void CDSCONV_dropSession() { session = nullptr; }

void CDSCONV_setFlags(uint32_t bits) {
  if (session != nullptr) session->flags |= bits;
}

// Returns 0, or -2 when heap 3 is exhausted. The shared pointer is set only once every part has
// been allocated, so a half-built set is never visible; its parts stay on heap 3 until that is
// cleared.
int32_t CDSCONV_allocBuffers() {
  auto* b = static_cast<CdsWorkBuffers*>(MU_allocHeap3(sizeof(CdsWorkBuffers)));
  if (b == nullptr) return -2;
  b->element = static_cast<CdsElement*>(MU_allocHeap3(sizeof(CdsElement)));
  b->elementKind = static_cast<char*>(MU_allocHeap3(20));
  b->referenceName = static_cast<char*>(MU_allocHeap3(250));
  b->variableName = static_cast<char*>(MU_allocHeap3(250));
  b->expressionKey = static_cast<char*>(MU_allocHeap3(250));
  b->text = static_cast<char*>(MU_allocHeap3(CDS_TEXT_BUFFER_SIZE));
  b->nameRing = static_cast<char*>(MU_allocHeap3(CDS_NAME_RING_SLOTS * CDS_NAME_RING_SIZE));
  b->ringIndex = 3;
  if (b->element == nullptr || b->elementKind == nullptr || b->referenceName == nullptr ||
      b->variableName == nullptr || b->expressionKey == nullptr || b->text == nullptr || b->nameRing == nullptr)
    return -2;
  buffers = b;
  return 0;
}

// Only forgets the pointer. The memory comes back with the next MU_clearHeap3.
void CDSCONV_releaseBuffers() { buffers = nullptr; }

// Returns 1 if the file is on the RAM disk, either already or after unpacking, and 0 otherwise.
// The archive name is built from the file name: "plant.xml" is looked for in "plant_xml.zip".
int32_t CDSCONV_fetchCompressedFile(const char* name) {
  RD_init();
  if (name == nullptr) return 0;
  if (RD_exists(name)) return 1;
  if (!CDSCONV_isSafeFileName(name)) return 0;
  char archive[RD_NAME_SIZE];
  // At least one character must precede the four-character extension. The dot is replaced in
  // place, so only ".zip" adds length, and the comparison leaves a byte for the terminator.
  if (std::strlen(name) < 5 || std::strlen(name) + 4 >= sizeof archive) {
    LOG_print(0, "Get compressed file: name without an extension refused: %s\n", name);
    return 0;
  }
  STR_copy(archive, name, sizeof archive);
  if (cfg.debug_level > 1) LOG_print(0, "Get compressed file: %s\n", archive);
  CDSCONV_lowerVariableName(archive);
  archive[std::strlen(archive) - 4] = '_';
  std::strcat(archive, ".zip");
  // Opening only tests whether the archive can be had; the extraction works from the name, so the
  // handle is closed at once.
  FileHandle handle = FS_open(archive, "rb");
  if (handle <= 0) return 0;
  FS_close(handle);
  int32_t count = ZIP_extractAll(archive, "", 1, nullptr);
  if (count == 0)
    LOG_error(0, "Decompression of [%s] failed!\n", archive);
  else
    LOG_printInt(0, " Decompress %d files\n", count);
  RD_deleteFile(archive);
  // Success is judged by the wanted name, not by the number of files: an archive holding only
  // other files still gives 0.
  return RD_exists(name) ? 1 : 0;
}

// Returns 0 when the page is on the RAM disk, 404 when a source is missing or the name does not
// fit, and -2 without memory. `name` is changed in place: lower-cased, given ".teq" if needed, and
// switched between ".xml" and ".teq" for the steps below. After the switching begins, every return
// hands it back as ".teq". `size` is the buffer's capacity.
int32_t CDSCONV_convertPage(char* name, size_t size) {
  if (name == nullptr) return 404;
  if (!endsWithNoCase(name, ".teq")) {
    if (std::strlen(name) + 5 > size) {
      LOG_error(0, "Error while parsing CoDeSys file.\n  - File not found: %s\n", name);
      return 404;
    }
    std::strcat(name, ".teq");
  }
  STR_toLower(name);
  RD_init();
  const char* jump = CO_getValue("$BS512_viewjumpparams");
  // Pending jump parameters force a new conversion by deleting the finished page; without them an
  // existing page is reused as it is.
  if (jump != nullptr && jump[0] != '\0') {
    RD_deleteFile(name);
  } else if (int32_t h = RD_openForRead(name); h >= 0) {
    RD_closeHandle(h);
    return 0;
  }
  // Has to precede CDSCONV_allocBuffers, whose buffers lie on this same heap.
  MU_clearHeap3();  // the trend point lists on it are forgotten first
  setExtension(name, ".xml");
  if (cfg.debug_level > 1) LOG_print(0, "Parse XML: %s\n", name);
  const uint32_t heapBefore = MU_getHeapUsed(3);
  if (CDSCONV_allocBuffers() != 0) {
    setExtension(name, ".teq");
    return -2;
  }
  // Logs before restoring the extension, so the message names the XML file that was missing.
  auto fail = [&](const char* format) {
    LOG_error(0, format, name);
    setExtension(name, ".teq");
    CDSCONV_releaseBuffers();
    return 404;
  };
  if (session != nullptr && (session->flags & CDS_FLAG_COMPRESSED) != 0 && CDSCONV_fetchCompressedFile(name) == 0)
    return fail("Error while parsing CoDeSys file.\n  - Compressed file not found: %s\n");
  stage(" o preparing for parsing...\n");
  CDSCONV_clearEnums();
  hooks.resetParseState();
  stage(" o preparsing XML...\n");
  // The XML is read twice: this pass, in mode 3, gathers what must be known before output starts,
  // and the pass in mode 0 runs while the page file is open.
  if (ParseXML(name, 3) != 0) return fail("Error while parsing CoDeSys file.\n  - File not found: %s\n");
  setExtension(name, ".teq");
  hooks.composeFrames();
  if (session != nullptr) session->requestCounter = 0;
  redundantAddresses();
  stage(" o generating CSV files...\n");
  CDSCONV_convertLanguages();
  stage(" o generating TEQ file...\n");
  hooks.resetPageState();
  CODESYSTEQWRITER_openTeq(name);
  setExtension(name, ".xml");
  ParseXML(name, 0);
  // Whatever is installed here has to close the page that CODESYSTEQWRITER_openTeq opened, as the
  // default hook does.
  hooks.finishPage();
  setExtension(name, ".teq");
  if (cfg.export_en) SRVR_exportRamFile(name, name);
  setExtension(name, ".xml");
  // A leftover XML would satisfy CDSCONV_fetchCompressedFile next time, and the archive would not
  // be fetched again.
  RD_deleteFile(name);
  setExtension(name, ".teq");
  applyStartLanguage();
  if (cfg.debug_level > 1) LOG_printInt(0, "  - Heap used: %d KB\n", (MU_getHeapUsed(3) - heapBefore) / 1024);
  CDSCONV_releaseBuffers();
  return 0;
}

int32_t CDSCONV_loadProject() {
  MU_clearHeap3();  // the trend point lists on it are forgotten first
  CDSCONV_allocBuffers();
  if (ParseXML("visu_ini.xml", 2) != 0) LOG_error(0, "Error while parsing %s.\n", "visu_ini.xml");
  RD_deleteFile("visu_ini.xml");
  if (cfg.export_en) {
    LOG_printInt(0, "- ParseXML mode: %d, ", 4);
    LOG_print(0, "%s\n", "alm_ini.xml");
    hooks.addToViewList("alm_ini.xml");
    ParseXML("alm_ini.xml", 4);
  }
  // Released before the forced pages load, because a page conversion clears heap 3 and allocates
  // its own set.
  CDSCONV_releaseBuffers();
  CDSCONV_forceLoadPages();
  return 0;
}

// Takes a comma-separated list, trims blanks and skips empty items: " main, alarm ,,trend" loads
// main.teq, alarm.teq and trend.teq. Getting the parameter's own name back counts as not set.
void CDSCONV_forceLoadPages() {
  const char* list = HTML_getText("FORCEDLOAD");
  if (list == nullptr || std::strcmp(list, "FORCEDLOAD") == 0) return;
  std::string text = list;  // the page loads below may reuse the parameter's buffer
  // Stays in force for the whole loop, so each way out of the loop must reach LOG_allowBox below.
  LOG_suppressBox();
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t\r\n");
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    if (!item.empty()) {
      char page[FORCED_NAME_SIZE];
      if (item.size() + 4 >= sizeof page) {
        LOG_print(0, "FORCEDLOAD: name too long, skipped: %s\n", item.c_str());
      } else {
        std::snprintf(page, sizeof page, "%s.teq", item.c_str());
        if (VM_loadTeqFile(page, 1, 0) == 0) hooks.forcedPageLoaded();
      }
    }
    if (comma == std::string::npos || comma + 1 >= text.size()) break;
    start = comma + 1;
  }
  LOG_allowBox();
}

int32_t CDSCONV_readDownloadId() {
  FileHandle handle = FS_open("visu_ini.xml", "r");
  if (handle <= 0) return 0;
  std::string text;
  char block[4096];
  // The size is tested before each read, so 256 full blocks of 4096 bytes reach the limit of
  // 1,048,576 and end the loop.
  for (int32_t n; text.size() < (1u << 20) && (n = FS_read(block, sizeof block, handle)) > 0;)
    text.append(block, static_cast<size_t>(n));
  FS_close(handle);
  // The next poll reads the server's copy again.
  RD_deleteFile("visu_ini.xml");
  size_t at = text.find("<download-id>");
  if (at == std::string::npos) return 0;
  // The conversion stops at the first non-digit, so "<download-id>1234</download-id>" gives 1234.
  // A result of 0 also stands for a missing file or tag.
  return std::atoi(text.c_str() + at + std::strlen("<download-id>"));
}

void CDSCONV_onPageOpened() {
  if (session == nullptr) return;
  if (session->flags & CDS_FLAG_CURRENT_VISU) hooks.registerVariable(hooks.currentVisuVariable());
  if (session->flags & CDS_FLAG_CURRENT_LANGUAGE) hooks.registerVariable("currentlanguage");
  if (CDSCONV_isBeckhoff()) hooks.readOpcLists();
}

// Called with the value just read. The language case only reads `value` and updates the panel's
// own variables; the client id case overwrites it, within `size` bytes.
void CDSCONV_onSystemVariableRead(const char* name, char* value, size_t size) {
  if (session == nullptr || name == nullptr || value == nullptr) return;
  if ((session->flags & CDS_FLAG_CURRENT_LANGUAGE) && std::strcmp(name, "currentlanguage") == 0) {
    std::string language = value;
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    language += ".csv";
    // The list holds CSV names: the controller's "English" is "english.csv" there.
    int32_t index = CDSCONV_languageIndex(language.c_str());
    LOG_suppressBox();
    CO_setValue("@LANGUAGE", language.c_str());
    LOG_allowBox();
    const char* hidden = CO_getValue("$BS12_HideChangeLangDlg");
    // The index follows the controller only while the language dialog is hidden, so a selection
    // being made in the open dialog is not disturbed.
    if (hidden != nullptr && std::strcmp(hidden, "1") == 0) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", index);
      CO_setValue("$BS12_tmpLanguageIndex", text);
    }
  }
  // Replaces the value read with this session's own id, which is -1 until one has been set.
  if ((session->flags & CDS_FLAG_WRITE_ACCESS_LOCK) && std::strcmp(name, "currentclientid") == 0)
    std::snprintf(value, size, "%d", session->clientId);
}

// Returns the converter to its state before any session. The session and buffers are only
// forgotten here; their heaps are not cleared.
void CDSCONV_reset() {
  session = nullptr;
  buffers = nullptr;
  hooks = defaultHooks();
  CDSCONV_resetParseModes();
  CDSCONV_clearEncoding();
  CDSCONV_resetExpressions();
  CDSCONV_forgetPlaceholders();
  CDSCONV_resetAlarmTables();
  CDSCONV_resetLanguages();
  CDSCONV_resetVisuIni();
  CODESYS_resetReplyLog();
}
