/*
 * Turns the elements of a converted page into the byte stream of a TEQ page. One page is open at a
 * time: CODESYSTEQWRITER_openTeq creates the sink and the writer on it,
 * CODESYSTEQWRITER_emitTeqHeader sets and writes the starting attributes, the write functions add
 * elements, and CODESYSTEQWRITER_closeTeq ends the stream and reports whether it was stored. The
 * shared module state mirrors the attributes last written, so that later elements emit only
 * differences. Operands have their variable names and row placeholders rewritten on the way out.
 * TeqRamSink collects the bytes in a block and passes them to the RAM disk.
 */
#include "page/codesys_teq_writer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/trace.h"
#include "page/teq_values.h"
#include "page/teq_writer.h"
#include "page/view_state.h"

namespace {

constexpr int VERSION = 105;
constexpr int ARGUMENT_SIZE = 200;

// A sink that could not be opened becomes null, which CODESYSTEQWRITER_openTeq tests to answer 0.
std::unique_ptr<TeqSink> openRamFile(const char* name) {
  auto sink = std::make_unique<TeqRamSink>(name);
  if (!sink->isOpen()) return nullptr;
  return sink;
}

// With this default a row placeholder simply disappears from the text.
const char* noRowReference(char) { return ""; }
bool notBeckhoff() { return false; }
const char* noPrefix() { return ""; }
// With this default no variable is reported as missing.
bool everyName(const char*) { return true; }

CodesysTeqWriterHooks defaultHooks() {
  return {.openOutput = openRamFile,
          .rowReference = noRowReference,
          .isBeckhoff = notBeckhoff,
          .variablePrefix = noPrefix,
          .knowsVariable = everyName};
}
CodesysTeqWriterHooks hooks = defaultHooks();

constexpr size_t OPERAND_WORK_SIZE = 8192;

// Skips leading blanks, then compares exactly and with case. prepareVariable lower-cases its name
// before asking; prepareText does not.
bool isUserOrPassword(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  const char* t = start == std::string::npos ? "" : text.c_str() + start;
  return std::strcmp(t, "currentusername") == 0 || std::strcmp(t, "currentpassword") == 0;
}

constexpr const char* ROW_PLACEHOLDER = "$rowconst$";
// Must stay the length of the text above, because it drives both the comparison and the skipping.
constexpr size_t ROW_PLACEHOLDER_LENGTH = 10;
// Stands for the row reference while a name is being prepared.
constexpr char ROW_MARK = '\x01';

bool rowPlaceholderAt(const std::string& text, size_t at) {
  return strncasecmp(text.c_str() + at, ROW_PLACEHOLDER, ROW_PLACEHOLDER_LENGTH) == 0;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A process-variable name as the V2 variable protocol expects it; the kind may change.
std::string prepareVariable(const char* value, int* kind) {
  std::string name = value;
  // ".speed" and "speed" become the same name, so the look-up and the prefix step see one form.
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  // A name that is nothing but the placeholder becomes the row reference itself, and that is a
  // text with a reference, not a variable.
  if (strcasecmp(name.c_str(), ROW_PLACEHOLDER) == 0) {
    *kind = VK_LANG;
    return hooks.rowReference('@');
  }
  if (name.empty()) {
    *kind = VK_STRING;
    return name;
  }
  std::string out;
  bool rowReferenced = false;
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 3, "@CO") == 0 || name.compare(i, 4, "@PPO") == 0) {
      // From an embedded reference on, the rest keeps its spelling: it is neither lower-cased nor
      // looked up, only offered to the prefix step.
      out += name.substr(i);
      char buffer[OPERAND_WORK_SIZE];
      STR_copy(buffer, out.c_str(), sizeof buffer);
      CODESYSTEQWRITER_prefixBeckhoffName(buffer, sizeof buffer);
      return buffer;
    }
    // The row reference goes in after the name is lower-cased: it names a CO.
    if (rowPlaceholderAt(name, i)) {
      out += ROW_MARK;
      rowReferenced = true;
      i += ROW_PLACEHOLDER_LENGTH;
      continue;
    }
    if (name[i] == '$') {
      // Lower-cased first because find compares with case and the placeholder may be written in
      // any case. The rest is handled in one go, so the loop ends here.
      std::string rest = lowered(name.substr(i));
      for (size_t at = rest.find(ROW_PLACEHOLDER); at != std::string::npos; at = rest.find(ROW_PLACEHOLDER, at + 1)) {
        rest.replace(at, ROW_PLACEHOLDER_LENGTH, 1, ROW_MARK);
        rowReferenced = true;
      }
      out += rest;
      break;
    }
    out += name[i++];
  }
  size_t start = out.find_first_not_of(' ');
  out = lowered(start == std::string::npos ? "" : out.substr(start));
  // The search starts from the front again after each replacement, so a row reference must not
  // contain the mark itself.
  for (size_t at = out.find(ROW_MARK); at != std::string::npos; at = out.find(ROW_MARK))
    out.replace(at, 1, hooks.rowReference('@'));
  if (isUserOrPassword(out)) {
    *kind = VK_CO;
    return out;
  }
  // A row's element is named by a reference only resolved on the page: the symbol
  // table knows the element, not the name.
  if (!rowReferenced && !hooks.isBeckhoff() && !hooks.knowsVariable(out.c_str())) {
    // An unknown name does not stop the page: it is logged and written as a plain string.
    LOG_print(0, "Variable not found [%s]\n", out.c_str());
    *kind = VK_STRING;
    return out;
  }
  // The prefix is added in place, so the name moves to a buffer with room to grow. The look-up
  // above used the name without prefix.
  char buffer[OPERAND_WORK_SIZE];
  STR_copy(buffer, out.c_str(), sizeof buffer);
  CODESYSTEQWRITER_prefixBeckhoffName(buffer, sizeof buffer);
  return buffer;
}

// A text with embedded references: row placeholders become the row reference.
std::string prepareText(const char* value, int* kind) {
  std::string text = value;
  if (strcasecmp(text.c_str(), ROW_PLACEHOLDER) == 0) return hooks.rowReference('@');
  if (text.empty()) {
    *kind = VK_STRING;
    return text;
  }
  std::string out;
  bool inReference = false;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '@') {
      // An '@' opens a reference only when CO or PPO follows and none is open; any other '@'
      // closes it. In "@CO1[$rowconst$]@" the placeholder lies inside, so its row reference is
      // asked for with '#'; in plain text it is asked for with '@'.
      inReference = !inReference && (text.compare(i, 3, "@CO") == 0 || text.compare(i, 4, "@PPO") == 0);
      out += text[i++];
      continue;
    }
    if (rowPlaceholderAt(text, i)) {
      out += hooks.rowReference(inReference ? '#' : '@');
      i += ROW_PLACEHOLDER_LENGTH;
      continue;
    }
    out += text[i++];
  }
  if (isUserOrPassword(out)) *kind = VK_CO;
  return out;
}

// The writer works on the sink, so output is declared first and therefore destroyed last. Code
// that drops both by hand keeps the same order.
struct WriterModule {
  std::unique_ptr<TeqSink> output;
  std::unique_ptr<TeqWriter> writer;
  TeqWriterState state{};
  int groupStarts = 0;
  char layerName[260] = "";
};
WriterModule module;

bool tracing() { return TRACE_on(trace::ConverterStage); }

// Without an open page every write is dropped.
TeqWriter* out() { return module.writer.get(); }

void writeFontElement(const TeqWriterState& s) {
  // 0x10: the name follows with a 16-bit length.
  if (TeqWriter* w = out()) {
    w->byte(32);
    // The flag is added only in the output. The tracked style stays without it, or the comparison
    // in CODESYSTEQWRITER_writeAttributes would find a difference each time.
    w->varint(s.fontStyle | 0x10);
    w->varint(s.fontSize);
    w->utf(s.fontName);
  }
}

// The code says which colour follows: 22 background, 6 fill, 3 line.
void writeRgb(int code, uint8_t r, uint8_t g, uint8_t b) {
  if (TeqWriter* w = out()) w->byte(code), w->byte(r), w->byte(g), w->byte(b);
}

void writeByte(int b) {
  if (TeqWriter* w = out()) w->byte(b);
}

}  // namespace

CodesysTeqWriterHooks& CODESYSTEQWRITER_hooks() { return hooks; }
TeqWriterState& CODESYSTEQWRITER_state() { return module.state; }

// Also puts the default hooks back, so a caller's own hooks must be set again afterwards. An open
// page is dropped without its end marker.
void CODESYSTEQWRITER_reset() {
  module.writer.reset();
  module.output.reset();
  module.state = TeqWriterState{};
  module.groupStarts = 0;
  module.layerName[0] = '\0';
  hooks = defaultHooks();
}

int CODESYSTEQWRITER_openTeq(const char* name) {
  if (tracing()) LOG_print(0, "  CODESYSTEQWRITER_openTeq()");
  module.groupStarts = 0;
  // Released before the sink it writes to is replaced. If the new output cannot be opened, the
  // writer stays null and later writes are dropped.
  module.writer.reset();
  module.output = hooks.openOutput(name);
  if (!module.output) return 0;
  module.writer = std::make_unique<TeqWriter>(*module.output, VERSION);
  return 1;
}

void CODESYSTEQWRITER_emitTeqHeader(const TeqPageHeader* header) {
  if (tracing()) LOG_print(0, "  CODESYSTEQWRITER_emitTeqHeader()");
  // Taken over even without an open page, so CODESYSTEQWRITER_getPageSize and
  // CODESYSTEQWRITER_checkInView still have the page size.
  module.state = *header;
  TeqWriter* w = out();
  if (w == nullptr) return;
  const TeqWriterState& s = module.state;
  w->header();
  w->dimension(s.pageWidth, s.pageHeight);
  // From here to the line width the stream gets the values just stored in the state. A tracked
  // attribute missing here would leave the two apart, and CODESYSTEQWRITER_writeAttributes would
  // then skip a needed change.
  writeFontElement(s);
  writeRgb(22, s.bgRed, s.bgGreen, s.bgBlue);
  w->interior(s.interior != 0);
  w->outline(s.outline != 0);
  writeRgb(6, s.fillRed, s.fillGreen, s.fillBlue);
  writeRgb(3, s.lineRed, s.lineGreen, s.lineBlue);
  w->lineStyle(s.lineStyle);
  w->lineWidth(s.lineWidth);
}

int CODESYSTEQWRITER_closeTeq() {
  if (tracing()) LOG_print(0, "  CODESYSTEQWRITER_closeTeq()");
  bool ok = false;
  if (TeqWriter* w = out()) {
    w->endMarker();
    ok = module.output->ok();
  }
  // close() stands before ok so that it runs even after an earlier failure. The RAM sink writes
  // its last block there, so its answer counts too. With no open page the result is 0.
  if (auto* file = dynamic_cast<TeqStdioSink*>(module.output.get())) ok = file->close() && ok;
  if (auto* file = dynamic_cast<TeqRamSink*>(module.output.get())) ok = file->close() && ok;
  module.writer.reset();
  module.output.reset();
  return ok ? 1 : 0;
}

void CODESYSTEQWRITER_writeVarint(int32_t n) {
  if (TeqWriter* w = out()) w->varint(n);
}

void CODESYSTEQWRITER_writeRaw4(uint32_t value) {
  if (TeqWriter* w = out()) w->u32(value);
}

void CODESYSTEQWRITER_writePoint(int32_t x, int32_t y) {
  if (TeqWriter* w = out()) w->packedPoint(x, y);
}

void CODESYSTEQWRITER_writeString(const char* text) {
  if (TeqWriter* w = out()) w->utf(text != nullptr ? text : "");
}

void CODESYSTEQWRITER_writeOperand(int kind, const char* value) {
  TeqWriter* w = out();
  if (w == nullptr) return;
  std::string prepared;
  // Names and texts are rewritten only for target kind 2. The preparation may change kind, so it
  // has to come before the kind byte is written.
  if (kind != VK_COLOR && VM_state().targetKind == 2 && value != nullptr) {
    if (kind == VK_PPO) {
      prepared = prepareVariable(value, &kind);
      value = prepared.c_str();
    } else if (kind == VK_LANG) {
      prepared = prepareText(value, &kind);
      value = prepared.c_str();
    } else if (kind == VK_STRING) {
      char buffer[OPERAND_WORK_SIZE];
      STR_copy(buffer, value, sizeof buffer);
      STR_decodeHtmlEntities(buffer);
      prepared = buffer;
      value = prepared.c_str();
    }
  }
  w->byte(5);
  w->byte(kind);
  if (kind == VK_COLOR) {
    // A colour is three raw bytes, not a text, so zero bytes within it are valid; null gives 0, 0,
    // 0.
    for (int i = 0; i < 3; ++i) w->byte(value != nullptr ? static_cast<uint8_t>(value[i]) : 0);
    return;
  }
  w->utf(value != nullptr ? value : "");
}

void CODESYSTEQWRITER_writeObjectHeader(int classNumber, int type, int16_t x, int16_t y, int16_t w, int16_t h,
                                         int id) {
  TeqWriter* out_ = out();
  if (out_ == nullptr) return;
  out_->byte(23);
  // 21 is 5 plus 16: the extra bit goes with an id, which follows the size. Id 0 means the object
  // has none.
  out_->varint(id != 0 ? 21 : 5);
  out_->packedPoint(x, y);
  out_->packedPoint(w, h);
  if (id != 0) out_->varint(id);
  out_->varint(classNumber);
  out_->varint(type);
}

// Writes only what differs from the tracked state and updates that state with each write. An
// element without text leaves the font alone, so the next text is still compared with the font
// last written.
void CODESYSTEQWRITER_writeAttributes(const TeqWriterElement* e) {
  TeqWriterState& s = module.state;
  if (e->hasText && (std::strcmp(s.fontName, e->fontName) != 0 || s.fontSize != e->fontSize ||
                     s.fontStyle != e->fontStyle)) {
    STR_copy(s.fontName, e->fontName, sizeof s.fontName);
    s.fontSize = e->fontSize;
    s.fontStyle = e->fontStyle;
    writeFontElement(s);
  }
  // The two lowest style bits are the interior, with 2 treated as 0; the next two are the outline.
  // Style 6 gives interior 0 and outline 1.
  uint8_t interior = static_cast<uint8_t>(e->style & 3);
  if (interior == 2) interior = 0;
  if (interior != s.interior) {
    s.interior = interior;
    writeByte(interior != 0 ? 5 : 4);
  }
  uint8_t outline = static_cast<uint8_t>(e->style >> 2 & 3);
  if (outline != s.outline) {
    s.outline = outline;
    writeByte(outline != 0 ? 2 : 1);
  }
  if (e->fillRed != s.fillRed || e->fillGreen != s.fillGreen || e->fillBlue != s.fillBlue) {
    s.fillRed = e->fillRed, s.fillGreen = e->fillGreen, s.fillBlue = e->fillBlue;
    writeRgb(6, s.fillRed, s.fillGreen, s.fillBlue);
  }
  if (e->lineRed != s.lineRed || e->lineGreen != s.lineGreen || e->lineBlue != s.lineBlue) {
    s.lineRed = e->lineRed, s.lineGreen = e->lineGreen, s.lineBlue = e->lineBlue;
    writeRgb(3, s.lineRed, s.lineGreen, s.lineBlue);
  }
  if (e->lineStyle != s.lineStyle) {
    s.lineStyle = e->lineStyle;
    writeByte(30), writeByte(s.lineStyle);
  }
  // The state keeps the width unsigned: -1 is stored as 255. The cast turns it back to -1, so an
  // unchanged width is not written again.
  if (e->lineWidth != static_cast<int8_t>(s.lineWidth)) {
    s.lineWidth = static_cast<uint8_t>(e->lineWidth & 0xFF);
    writeByte(31), writeByte(s.lineWidth);
  }
}

// Writable buffer of 260 bytes that the caller fills before CODESYSTEQWRITER_writeLayerRef. The
// name stays across pages until the reset.
char* CODESYSTEQWRITER_layerName() { return module.layerName; }

void CODESYSTEQWRITER_writeLayerRef(int kind) {
  if (TeqWriter* w = out()) w->layerRef(kind, module.layerName);
}

void CODESYSTEQWRITER_writeGroupStart(const void* group) {
  // Null asks for the export's own group, which is begun at most once per page and only when
  // export is enabled. A real group is not counted.
  if (group == nullptr) {
    if (!cfg.export_en || module.groupStarts > 0) return;
    ++module.groupStarts;
  }
  if (TeqWriter* w = out()) w->groupBegin();
}

void CODESYSTEQWRITER_writeMarker(int16_t x, int16_t y, int16_t w, int16_t h, const char* name) {
  if (TeqWriter* out_ = out()) out_->markedElement(x, y, w, h, name != nullptr ? name : "");
}

void CODESYSTEQWRITER_getPageSize(int16_t* size) {
  if (size == nullptr) return;
  size[0] = module.state.pageWidth;
  size[1] = module.state.pageHeight;
}

// Answers 1 when the element is to be drawn and may shrink its size on the way; 0 drops it. Style
// bit 25 skips every test and leaves the size untouched.
int CODESYSTEQWRITER_checkInView(TeqWriterElement* e) {
  if (e->style & (1u << 25)) return 1;
  if (const TeqWriterFrame* f = e->frame; f != nullptr && f->clipping) {
    if (e->x > f->x + f->w || e->y > f->y + f->h) return 0;
    // Only the right and bottom edges cut: with a frame at x 10 and width 100, an element at x 90
    // and width 50 keeps 20.
    if (e->x + e->w > f->x + f->w) e->w = static_cast<int16_t>(f->x + f->w - e->x);
    if (e->y + e->h > f->y + f->h) e->h = static_cast<int16_t>(f->y + f->h - e->y);
  }
  const int16_t pageW = module.state.pageWidth, pageH = module.state.pageHeight;
  if (e->x > pageW || e->y > pageH || e->x + e->w < 0 || e->y + e->h < 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%hu (%hd, %hd, %hd, %hd)", static_cast<unsigned short>(e->objectKind), e->x,
                  e->y, e->w, e->h);
    LOG_print(0, "CDS Emitter: object is out of the view: %s\n", text);
    return 0;
  }
  // Kind 13 may have size 0; others are raised to 1. This comes before the cut at the page edge,
  // where a page of 800 leaves an element at x 790 and width 30 with 10.
  const int16_t least = e->objectKind == 13 ? 0 : 1;
  if (e->w <= 0) e->w = least;
  if (e->x + e->w > pageW) e->w = static_cast<int16_t>(pageW - e->x);
  if (e->h <= 0) e->h = least;
  if (e->y + e->h > pageH) e->h = static_cast<int16_t>(pageH - e->y);
  return 1;
}

// The destination must hold 200 bytes. A text of 200 characters or more is logged, and the copy is
// still made within that size.
void CODESYSTEQWRITER_checkArgumentLength(char* destination, const char* text) {
  if (text == nullptr) text = "";
  int length = static_cast<int>(std::strlen(text));
  if (length >= ARGUMENT_SIZE) {
    LOG_printInt(0, "CoDeSysV2 parser failed, due to argument is too long: %d, (Max: 200-1)\n", length);
    LOG_print(0, " for '%s'\n", text);
  }
  STR_copy(destination, text, ARGUMENT_SIZE);
}

void CODESYSTEQWRITER_prefixBeckhoffName(char* name, size_t capacity) {
  if (name == nullptr || !hooks.isBeckhoff()) return;
  const char* prefix = hooks.variablePrefix();
  if (prefix == nullptr || prefix[0] == '\0' || name[0] == '$' || STR_startsWithNoCase(prefix, name)) return;
  bool digits = name[0] != '\0';
  // A name made only of digits is a number and gets no prefix: "12" stays, "12a" does not.
  for (const char* p = name; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
  if (digits) return;
  // With the prefix "MAIN" both "speed" and ".speed" become "MAIN.speed". If the result and its
  // terminator do not fit, the name stays unprefixed rather than being cut.
  std::string result = std::string(prefix) + (name[0] == '.' ? "" : ".") + name;
  if (result.size() + 1 > capacity) return;
  std::memcpy(name, result.c_str(), result.size() + 1);
}

TeqRamSink::TeqRamSink(const char* name) {
  int32_t h = RD_createForWrite(name);
  handle_ = h >= 0 ? h : -1;
}

TeqRamSink::~TeqRamSink() { close(); }

void TeqRamSink::put(uint8_t byte) {
  if (handle_ < 0 || failed_) return;
  block_[used_++] = byte;
  // Flushed as soon as it is full, so a call always finds room for at least one byte; write()
  // relies on this too.
  if (used_ == sizeof block_) flush();
}

void TeqRamSink::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && handle_ >= 0 && !failed_) {
    const size_t n = std::min(size, sizeof block_ - used_);
    std::memcpy(block_ + used_, p, n);
    used_ += static_cast<uint32_t>(n);
    p += n;
    size -= n;
    if (used_ == sizeof block_) flush();
  }
}

void TeqRamSink::flush() {
  // A short write counts as a failure, and the mark stays for the life of the sink. The block is
  // emptied even then, so used_ cannot run past its end.
  if (used_ > 0 && !failed_ && RD_write(handle_, block_, static_cast<int32_t>(used_)) != static_cast<int32_t>(used_))
    failed_ = true;
  used_ = 0;
}

// The rest of the block must go out while the handle is still valid. A second call answers false
// and does nothing, which lets the destructor close again.
bool TeqRamSink::close() {
  if (handle_ < 0) return false;
  flush();
  RD_closeHandle(handle_);
  handle_ = -1;
  return !failed_;
}
