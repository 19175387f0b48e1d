#pragma once
// The page writer of the CoDeSys converter: one page file at a time, written in
// version 105, with the attribute elements written only when they change.
// Call order: openTeq, emitTeqHeader, the objects, closeTeq.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "page/teq_source.h"

// The page header record; the writer state holds the same fields.
struct TeqPageHeader {
  int16_t pageWidth, pageHeight;
  uint8_t bgRed, bgGreen, bgBlue;
  uint8_t fillRed, fillGreen, fillBlue;
  uint8_t lineRed, lineGreen, lineBlue;
  char fontName[32];
  int16_t fontStyle, fontSize;
  uint8_t outline, interior;  // 0 off, other values on (the value is kept and compared)
  uint8_t lineWidth, lineStyle;
};
using TeqWriterState = TeqPageHeader;

// What the writer reads of the converter's current element.
struct TeqWriterFrame {
  int16_t x, y, w, h;
  uint8_t clipping;
};
struct TeqWriterElement {
  int16_t x, y, w, h;
  uint32_t style;  // bits 0-1 interior mode (2 counts as off), 2-3 outline mode, 25 always inside the view
  uint8_t fillRed, fillGreen, fillBlue;
  uint8_t lineRed, lineGreen, lineBlue;
  uint8_t lineStyle;
  int16_t lineWidth;
  uint8_t hasText;
  char fontName[32];
  int16_t fontStyle, fontSize;
  uint8_t objectKind;  // class number, 13 for a polyline
  uint8_t id;          // 0 none
  const TeqWriterFrame* frame;  // enclosing frame or null
  const char* sourceName;
};

// Where the page goes and what the converter knows of the controller; each
// default stands for a converter that is absent.
struct CodesysTeqWriterHooks {
  // The default writes the page into the RAM disk under that name.
  std::unique_ptr<TeqSink> (*openOutput)(const char* name);
  // The current array table's row reference in its '@' form ('@') or '#' form
  // ('#'); the default answers "".
  const char* (*rowReference)(char form);
  // True on a Beckhoff server (default false); its variable prefix (default "").
  bool (*isBeckhoff)();
  const char* (*variablePrefix)();
  // The variable is in the symbol table (default: every name is).
  bool (*knowsVariable)(const char* name);
};
CodesysTeqWriterHooks& CODESYSTEQWRITER_hooks();

int CODESYSTEQWRITER_openTeq(const char* name);
void CODESYSTEQWRITER_emitTeqHeader(const TeqPageHeader* header);
// Writes the end element and closes; answers whether every byte got through.
int CODESYSTEQWRITER_closeTeq();

void CODESYSTEQWRITER_writeVarint(int32_t n);
// Four bytes, most significant first (as the reader reads them).
void CODESYSTEQWRITER_writeRaw4(uint32_t value);
void CODESYSTEQWRITER_writePoint(int32_t x, int32_t y);
void CODESYSTEQWRITER_writeString(const char* text);
// A value operand; for kind COLOR value points at three bytes red, green, blue.
void CODESYSTEQWRITER_writeOperand(int kind, const char* value);
void CODESYSTEQWRITER_writeObjectHeader(int classNumber, int type, int16_t x, int16_t y, int16_t w, int16_t h,
                                         int id);
void CODESYSTEQWRITER_writeAttributes(const TeqWriterElement* element);
// The converter's layer-name buffer (260 bytes) that writeLayerRef writes.
char* CODESYSTEQWRITER_layerName();
void CODESYSTEQWRITER_writeLayerRef(int kind);
// group: null writes only in export mode and only once per page.
void CODESYSTEQWRITER_writeGroupStart(const void* group);
// Element 18 (marked element): a box and a name.
void CODESYSTEQWRITER_writeMarker(int16_t x, int16_t y, int16_t w, int16_t h, const char* name);
void CODESYSTEQWRITER_getPageSize(int16_t* size);
int CODESYSTEQWRITER_checkInView(TeqWriterElement* element);
void CODESYSTEQWRITER_checkArgumentLength(char* destination, const char* text);
// Puts the Beckhoff variable prefix and a '.' in front of a name when it fits.
void CODESYSTEQWRITER_prefixBeckhoffName(char* name, size_t capacity);

// A page file in the RAM disk, handed to the RAM disk's writer in blocks (each
// write takes the RAM disk's lock).
class TeqRamSink final : public TeqSink {
 public:
  explicit TeqRamSink(const char* name);
  ~TeqRamSink() override;
  bool isOpen() const { return handle_ >= 0; }
  void put(uint8_t byte) override;
  void write(const void* data, size_t size) override;
  bool ok() const override { return handle_ >= 0 && !failed_; }
  bool close();

 private:
  void flush();
  int32_t handle_ = -1;
  bool failed_ = false;
  uint32_t used_ = 0;
  uint8_t block_[4096];
};

// State for tests.
TeqWriterState& CODESYSTEQWRITER_state();
void CODESYSTEQWRITER_reset();
