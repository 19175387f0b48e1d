// Reading of CoDeSys project files: the encoding the start page announces, the
// byte tables handed to the XML reader, ParseXML with its five sets of
// callbacks, the ring of the last element names and the INI language files.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "page/codesys_teq_writer.h"
#include "page/html_page.h"

namespace {

// A match keeps the row's name pointer in selectedName, so the name strings have to live as long
// as the program runs.
struct EncodingRow {
  const char* name;
  uint32_t codePage;
};
#include "codesys/cdsconv_encodings.inc"
#include "codesys/cdsconv_codepages.inc"

// Points at the table's own spelling, not at the caller's string, so it stays valid once the
// caller's buffer is gone. Null means nothing is selected.
const char* selectedName = nullptr;

// Until the element conversion registers its callbacks, a visualization becomes
// an empty page of the applet's size.
void blankPage(XmlReader*, const char* tag) {
  // Only the first 13 characters are compared, in either case, so a longer tag that begins with
  // this word passes too.
  if (strncasecmp(tag, "visualisation", 13) != 0) return;
  TeqPageHeader header{};
  const HtmlState& html = HTML_state();
  header.pageWidth = static_cast<int16_t>(html.appletWidth > 0 ? html.appletWidth : 800);
  header.pageHeight = static_cast<int16_t>(html.appletHeight > 0 ? html.appletHeight : 600);
  header.bgRed = header.bgGreen = header.bgBlue = 255;
  header.fillRed = header.fillGreen = header.fillBlue = 255;
  STR_copy(header.fontName, "Arial", sizeof header.fontName);
  header.fontSize = 12;
  header.lineWidth = 1;
  CODESYSTEQWRITER_emitTeqHeader(&header);
}
// Only mode 0 has a handler; the other entries are filled with null pointers. Kept apart from
// `modes` so that CDSCONV_resetParseModes has an untouched set to copy from.
constexpr CdsXmlCallbacks DEFAULT_MODES[CDS_PARSE_MODES] = {{blankPage, nullptr, nullptr}};
CdsXmlCallbacks modes[CDS_PARSE_MODES] = {{blankPage, nullptr, nullptr}};

// What a reader's `source` points at. The file is taken a block at a time.
struct XmlInput {
  // ParseXML opens this handle and closes it again; the struct itself has no cleanup.
  FileHandle handle;
  const char* tagPrefix;
  uint8_t block[4096];
};

}  // namespace

// ParseXML calls the addToViewList hook without a null check, so a hook with nothing to do needs
// an empty function such as this one.
void CDSCONV_addToViewListDefault(const char*) {}

// Hands out the live array of CDS_PARSE_MODES entries. ParseXML copies the pointers into its
// reader at the start, so a change made during a parse counts only from the next call.
CdsXmlCallbacks* CDSCONV_parseModes() { return modes; }

void CDSCONV_resetParseModes() {
  for (int i = 0; i < CDS_PARSE_MODES; ++i) modes[i] = DEFAULT_MODES[i];
}

// Compares without regard to case and takes the first matching row. Besides returning the code
// page it remembers the name for CDSCONV_selectedEncoding; null or an unknown name gives 0 and
// leaves the remembered name alone.
uint32_t CDSCONV_findEncodingCodePage(const char* name) {
  if (name == nullptr) return 0;
  for (const EncodingRow& row : ENCODINGS)
    if (strcasecmp(row.name, name) == 0) {
      selectedName = row.name;
      return row.codePage;
    }
  return 0;
}

// Must run before ParseXML, which picks its byte table from the server code page when it sets up
// the reader. A name that is not in the table sets code page 0.
void CDSCONV_selectEncoding(const char* name) {
  if (name == nullptr) name = "";
  LOG_print(0, " WebVisu Encoding '%s', ", name);
  uint32_t codePage = CDSCONV_findEncodingCodePage(name);
  OS_setServerCodePage(static_cast<int32_t>(codePage));
  LOG_print(0, "code: %u\n", codePage);
}

const char* CDSCONV_selectedEncoding() { return selectedName != nullptr ? selectedName : ""; }

void CDSCONV_clearEncoding() {
  if (cfg.debug_level > 1) LOG_print(0, "Clear code page code\n");
  OS_setServerCodePage(1252);
  selectedName = nullptr;
}

// Null means there is no table for the code page: 1251 gives CP1251, while 0 or 65001 gives null,
// and ParseXML hands that null to the reader.
const int32_t* CDSCONV_codePageTable(uint32_t codePage) {
  switch (codePage) {
    case 874: return CP874;
    case 1250: return CP1250;
    case 1251: return CP1251;
    case 1252: return CP1252;
    case 1253: return CP1253;
    case 1254: return CP1254;
    case 1255: return CP1255;
    case 1256: return CP1256;
    case 1257: return CP1257;
    case 1258: return CP1258;
    case 28595: return CP28595;
    default: return nullptr;
  }
}

const int32_t* CDSCONV_getCodePageTable() {
  return CDSCONV_codePageTable(static_cast<uint32_t>(OS_getServerCodePage()));
}

// Upper-cases the text before the first dot: "main.visu.xml" gives "MAIN", and a name without a
// dot is taken whole. Returns null when the heap has no room, which CDSCONV_readerTagPrefix turns
// into an empty string.
char* CDSCONV_fileTagPrefix(const char* fileName) {
  if (fileName == nullptr) fileName = "";
  size_t n = std::strcspn(fileName, ".");
  auto* prefix = static_cast<char*>(MU_allocHeap3(n + 1));
  if (prefix == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) prefix[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(fileName[i])));
  prefix[n] = '\0';
  return prefix;
}

// The cast holds only for readers whose source is null or an XmlInput, as ParseXML sets it.
const char* CDSCONV_readerTagPrefix(const XmlReader* reader) {
  const auto* input = static_cast<const XmlInput*>(reader->source);
  return input != nullptr && input->tagPrefix != nullptr ? input->tagPrefix : "";
}

// Plain bytes whatever text mode the thread was left in: the XML reader finds the
// document's encoding itself, and a second decoding would garble it. The rest of
// a block read waits in the reader's window.
int CDSCONV_xmlReadByte(XmlReader* reader) {
  auto* input = static_cast<XmlInput*>(reader->source);
  if (input == nullptr) return -1;
  const int32_t n = FS_read(input->block, sizeof input->block, input->handle);
  // When the block read brings nothing, the single-byte read supplies the result, including its
  // way of reporting the end.
  if (n <= 0) return FS_readByte(input->handle);
  // The first byte is returned directly, so the window starts at the second. A full block gives 1
  // byte now and 4095 through the window; a block of 1 leaves the window empty.
  reader->windowNext = input->block + 1;
  reader->windowEnd = input->block + n;
  return input->block[0];
}

void CDSCONV_pushElementName(const char* text) {
  CdsWorkBuffers* b = CDSCONV_buffers();
  if (b == nullptr) return;
  // The index moves before the copy, so ringIndex names the newest slot.
  b->ringIndex = (b->ringIndex + 1) % CDS_NAME_RING_SLOTS;
  if (text != nullptr) STR_copy(b->nameRing + b->ringIndex * CDS_NAME_RING_SIZE, text, CDS_NAME_RING_SIZE);
}

const char* CDSCONV_elementNameAt(int n) {
  CdsWorkBuffers* b = CDSCONV_buffers();
  if (b == nullptr || n < 0 || n >= CDS_NAME_RING_SLOTS) return "";
  // Adding the slot count keeps the left side of % from going negative: with 8 slots, ringIndex 1
  // and n 3 would give slot 6.
  int slot = (b->ringIndex - n + CDS_NAME_RING_SLOTS) % CDS_NAME_RING_SLOTS;
  return b->nameRing + slot * CDS_NAME_RING_SIZE;
}

bool CDSCONV_isSafeFileName(const char* name) {
  if (name == nullptr) return false;
  char mapped[RD_NAME_SIZE];
  STR_copy(mapped, name, sizeof mapped);
  for (char* p = mapped; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  bool drive = std::isalpha(static_cast<unsigned char>(mapped[0])) && mapped[1] == ':';
  // The length is taken from `name` because `mapped` may already be cut to fit. Two dots in a row
  // are refused anywhere, even in "a..b".
  if (mapped[0] == '\0' || std::strchr(mapped, '/') != nullptr || std::strstr(mapped, "..") != nullptr || drive ||
      std::strlen(name) >= sizeof mapped) {
    LOG_print(0, "CoDeSys: refused file name '%s'\n", LOG_excerpt(name).c_str());
    return false;
  }
  return true;
}

// Returns 1 when the name is refused or the file does not open, otherwise 0. That 0 says nothing
// about the content: XML_parse's outcome is not passed on, and without work buffers no parsing
// happens.
int32_t ParseXML(const char* fileName, int mode) {
  if (!CDSCONV_isSafeFileName(fileName)) return 1;
  FileHandle handle = FS_open(fileName, "r");
  if (handle <= 0) return 1;
  if (cfg.export_en) {
    LOG_printInt(0, "- ParseXML mode: %d, ", mode);
    LOG_print(0, "%s\n", fileName);
    if (mode == 0 || mode == 2 || mode == 4) CDSCONV_hooks().addToViewList(fileName);
  }
  auto input = std::make_unique<XmlInput>();
  input->handle = handle;
  input->tagPrefix = CDSCONV_fileTagPrefix(fileName);
  auto reader = std::make_unique<XmlReader>();
  reader->source = input.get();
  reader->codePage = CDSCONV_getCodePageTable();
  reader->readByte = CDSCONV_xmlReadByte;
  if (mode >= 0 && mode < CDS_PARSE_MODES) {
    reader->onStartTag = modes[mode].onStartTag;
    reader->onEndTag = modes[mode].onEndTag;
    reader->onText = modes[mode].onText;
  }
  // The reader borrows the shared text buffer, which CDSCONV_readLanguageFile uses as well, so a
  // callback that starts either function would work in the same memory.
  if (CdsWorkBuffers* b = CDSCONV_buffers(); b != nullptr && b->text != nullptr) {
    reader->text = b->text;
    reader->textCapacity = CDS_TEXT_BUFFER_SIZE;
    XML_parse(reader.get());
  }
  FS_close(handle);
  return 0;
}

// Works in place: no escape writes more characters than it reads, so `out` cannot overtake `p`.
// Text without the two opening quotes is returned unchanged. For example ''A$Nb$$'' becomes A\nb$,
// with a backslash and an n.
char* CDSCONV_unescapeStringLiteral(char* text) {
  if (text == nullptr || text[0] != '\'' || text[1] != '\'') return text;
  char* out = text;
  for (const char* p = text + 2; *p != '\0'; ++p) {
    if (p[0] == '\'' && p[1] == '\'') break;
    if (*p == '$' && p[1] != '\0') {
      switch (p[1]) {
        case '$': *out++ = '$'; ++p; continue;
        case '\'': *out++ = '\''; ++p; continue;
        case 'N': *out++ = '\\'; *out++ = 'n'; ++p; continue;
        case 'R': ++p; continue;
        case 'T': *out++ = ' '; *out++ = ' '; ++p; continue;
        // Only the dollar is written here; the next round copies the character after it.
        default: *out++ = '$'; continue;
      }
    }
    *out++ = *p;
  }
  *out = '\0';
  return text;
}

// Returns the number of entries since the last section heading, because the index restarts at each
// one. The entry at which the callback returns 0 to stop is counted too.
int32_t CDSCONV_readLanguageFile(const char* fileName, CdsLanguageEntry callback) {
  if (!CDSCONV_isSafeFileName(fileName)) return 0;
  CdsSession* session = CDSCONV_session();
  if (session != nullptr && (session->flags & CDS_FLAG_COMPRESSED) != 0 && RD_exists(fileName) == 0)
    CDSCONV_fetchCompressedFile(fileName);
  FileHandle handle = FS_open(fileName, "r");
  if (handle <= 0) return 0;
  CdsWorkBuffers* b = CDSCONV_buffers();
  // Without the work buffers (a reader run on its own) a buffer of the same size.
  std::unique_ptr<char[]> own;
  char* line = b != nullptr && b->text != nullptr ? b->text : (own.reset(new char[CDS_TEXT_BUFFER_SIZE]), own.get());
  char section[80] = "";
  int32_t digitLines = 0, index = 0;
  bool phase2 = false;
  int32_t end = 0;
  while (end == 0) {
    if (readln(line, CDS_TEXT_BUFFER_SIZE, handle, &end) < 0) break;
    // An empty last line ends the loop, but a last line with text and no line break is still
    // handled.
    if (line[0] == '\0' && end != 0) break;
    if (line[0] == '[') {
      const char* close = std::strchr(line, ']');
      if (close == nullptr) continue;
      // Headings count only after a line starting with a digit. With "[List]", "0=English",
      // "[English]" the first heading is skipped, the digit line is counted, and the second
      // heading opens the first section.
      if (!phase2 && digitLines == 0) continue;
      size_t n = static_cast<size_t>(close - line - 1);
      if (n > 79) n = 79;
      std::memcpy(section, line + 1, n);
      section[n] = '\0';
      phase2 = true;
      index = 0;
      continue;
    }
    if (!phase2) {
      if (std::isdigit(static_cast<unsigned char>(line[0]))) ++digitLines;
      continue;
    }
    char* equals = std::strchr(line, '=');
    // A line needs an open section, an equals sign and at least one character before it.
    if (section[0] == '\0' || equals == nullptr || equals == line) continue;
    *equals = '\0';
    char* value = CDSCONV_unescapeStringLiteral(equals + 1);
    if (callback != nullptr && callback(index, section, line, value) == 0) {
      ++index;
      break;
    }
    ++index;
  }
  FS_close(handle);
  return index;
}
