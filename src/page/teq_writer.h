#pragma once
// The encoding side of the page format, for every editor version the reader
// takes (99 to 105 and newer): primitives, elements, painter headers, value
// sources, conditions and the common painter part. It writes exactly what the
// reader reads; values a version cannot hold are limited to what it can.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page/teq_source.h"
#include "page/teq_values.h"

// ---- descriptions of page data to write ----

struct TeqWFont {
  std::string name;
  int style = 0;  // bits 0-3
  int size = 12;
  bool utfName = true;    // new form: the name with a 16-bit length (flags bit 4)
  bool extension = false;  // new form: an empty extension block (flags bit 6)
};

struct TeqWValue {
  uint8_t kind = VK_STRING;
  std::string text;
  ColorRef color = 0;  // kind COLOR
  TeqWFont font;       // kind FONT
  uint8_t flags = 5;   // bit 6 writes an empty extension block
  bool trailing = false;  // announce and write a trailing number (read and discarded)

  static TeqWValue of(uint8_t kind, std::string text) {
    TeqWValue v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  }
  static TeqWValue colour(ColorRef c) {
    TeqWValue v;
    v.kind = VK_COLOR;
    v.color = c;
    return v;
  }
};

struct TeqWCompare {
  int op = 1;
  TeqWValue left, right;
};

// A condition: none, the always-true node, one comparison, or a node over two operands.
struct TeqWCondition {
  enum class Form { None, Always, Compare, Node };
  Form form = Form::None;
  uint32_t op = 0;  // node operator
  TeqWCompare compare;
  std::vector<TeqWCondition> operands;  // of a node: Compare, Node/Always, or None (kind 0)

  static TeqWCondition always() {
    TeqWCondition c;
    c.form = Form::Always;
    c.op = 4;
    return c;
  }
  static TeqWCondition comparison(int op, TeqWValue left, TeqWValue right) {
    TeqWCondition c;
    c.form = Form::Compare;
    c.compare = TeqWCompare{op, std::move(left), std::move(right)};
    return c;
  }
  static TeqWCondition node(uint32_t op, std::vector<TeqWCondition> operands) {
    TeqWCondition c;
    c.form = Form::Node;
    c.op = op;
    c.operands = std::move(operands);
    return c;
  }
};

struct TeqWAction {
  uint16_t trigger = 1;
  uint16_t code = 0;
  TeqWValue destination, source;
  std::vector<TeqWValue> params;
  TeqWCondition condition;
  bool extension = false;  // an empty extension block after the flags
};

struct TeqWRepaint {
  uint16_t property = 0;
  TeqWValue value;
  TeqWCondition condition;
  // Entries of the extension block (tag, 32-bit value); present when not empty.
  std::vector<std::pair<int32_t, uint32_t>> extras;
};

struct TeqWMPainter {
  int flags = 8;  // below 5 puts a byte before each count
  std::vector<TeqWAction> actions;
  std::vector<TeqWRepaint> repaints;
  std::vector<std::string> fkeys;
};

struct TeqWPainter {
  bool hasBox = true;
  int x = 0, y = 0, w = 10, h = 10;
  int classNumber = 0;        // version 104+: 1..16; 0 writes the name
  bool classByName = false;   // version 105+: the name as text (flags bit 3)
  std::string className;      // by name, and always before version 104
  std::string fallbackName;   // versions 99-103
  int headerValue = -1;       // version 104+; -1 none (104 writes 0)
  int typeCode = -1;          // -1 none (versions 100-104 write 0)
  bool withLength = false;    // version 105+ (always before)
  bool extension = false;     // version 105+: an empty extension block
};

// ---- the encoder ----

class TeqWriter {
 public:
  TeqWriter(TeqSink& sink, int version) : sink_(sink), version_(version) {}
  int version() const { return version_; }
  TeqSink& sink() { return sink_; }

  // Primitives.
  void byte(int b) { sink_.put(static_cast<uint8_t>(b)); }
  void raw(const std::vector<uint8_t>& bytes) { sink_.write(bytes.data(), bytes.size()); }
  void u16(uint32_t v);
  void u32(uint32_t v);  // big-endian
  // -1 as 0xFF; 0..0x0FFFFFFF in the 1- to 4-byte forms; everything else in the 32-bit form.
  void varint(int32_t v);
  void string8(std::string_view s);  // at most 255 bytes
  void utf(std::string_view s);      // at most 65535 bytes
  void color(ColorRef c);
  void point3(int x, int y);       // 0..2047 each
  void packedPoint(int x, int y);  // -32767..32767 each
  void point(int x, int y);        // the form of the version
  void extension(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& entries);
  void emptyExtension() { varint(0); }
  void fontOld(const TeqWFont& f);
  void fontNew(const TeqWFont& f);

  // Elements.
  void header() { varint(version_); }
  void outline(bool on) { byte(on ? 2 : 1); }
  void outlineColor(ColorRef c) { byte(3), color(c); }
  void interior(bool on) { byte(on ? 5 : 4); }
  void interiorColor(ColorRef c) { byte(6), color(c); }
  void font(const TeqWFont& f);  // element 11 before version 105, 32 from 105
  void dimension(int w, int h) { byte(16), point(w, h); }
  void markedElement(int x, int y, int w, int h, std::string_view name);
  void groupBegin();
  void groupEnd() { byte(21); }
  void backgroundColor(ColorRef c) { byte(22), color(c); }
  void layerRef(int kind, std::string_view name);
  void lineStyle(int style) { byte(30), byte(style); }
  void lineWidth(int width) { byte(31), byte(width); }
  void endMarker() { byte(35), byte(0xFF); }

  // A painter record: header, then body (a length goes first where the version has one).
  void painter(const TeqWPainter& p, const std::vector<uint8_t>& body);
  // A painter whose body is the common part alone.
  void painterWithCommonPart(const TeqWPainter& p, const TeqWMPainter& mp);

  // Records.
  void valueSource(const TeqWValue& v, int painterType);
  void condition(const TeqWCondition& c);  // as a node
  void comparison(const TeqWCompare& c);
  void action(const TeqWAction& a, int painterType);
  void repaint(const TeqWRepaint& r, int painterType);
  void mpainter(const TeqWMPainter& mp, int painterType);

 private:
  void count(size_t n);
  void oldValue(const TeqWValue& v);
  void compareValue(const TeqWValue& v);
  // Kind byte, then colour, font or (when `withText`) text, then the trailer.
  void valueBody(const TeqWValue& v, bool withText);
  void operand(const TeqWCondition& c);
  void recordCondition(const TeqWCondition& c);

  TeqSink& sink_;
  int version_;
};

// The flags value of an action or repaint record that announces its condition.
int TEQ_conditionFlags(const TeqWCondition& c);
