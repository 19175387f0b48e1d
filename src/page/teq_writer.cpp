/*
 * Turns page descriptions into the byte stream of the page format, in the form that belongs to
 * `version_`. The primitives for numbers, strings and points sit at the bottom, and the element,
 * painter and record methods are built from them and branch on the version. A painter with a
 * common part flows from `painterWithCommonPart` to `mpainter`, then to `action` and `repaint`,
 * and from there to values and conditions. The writer keeps no state besides sink and version, so
 * the order of calls is the order of the bytes, and a flag must go out before the parts it
 * announces.
 */
#include "page/teq_writer.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Old versions count records in one byte.
size_t countLimit(int version) { return version < 105 ? 255 : 0xFFFF; }

}  // namespace

void TeqWriter::u16(uint32_t v) {
  byte(static_cast<int>(v >> 8 & 0xFF));
  byte(static_cast<int>(v & 0xFF));
}

void TeqWriter::u32(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>(v >> shift & 0xFF));
}

// The leading bits of the first byte give the length: 0 for one byte, 10 for two, 110 for three,
// 1110 for four, and 0xF0 before a full 32-bit number. So 300 (0x12C) becomes 81 2C, and -2
// becomes F0 FF FF FF FE.
void TeqWriter::varint(int32_t v) {
  if (v == -1) {
    byte(0xFF);
  } else if (v >= 0 && v < 0x80) {
    byte(v);
  } else if (v >= 0 && v < 0x4000) {
    byte(0x80 | (v >> 8 & 0x3F)), byte(v & 0xFF);
  } else if (v >= 0 && v < 0x200000) {
    byte(0xC0 | (v >> 16 & 0x1F)), byte(v >> 8 & 0xFF), byte(v & 0xFF);
  } else if (v >= 0 && v < 0x10000000) {
    byte(0xE0 | (v >> 24 & 0x0F)), byte(v >> 16 & 0xFF), byte(v >> 8 & 0xFF), byte(v & 0xFF);
  } else {
    byte(0xF0);
    u32(static_cast<uint32_t>(v));
  }
}

void TeqWriter::string8(std::string_view s) {
  // The length is cut before it is written, so the count and the bytes that follow agree.
  size_t n = std::min<size_t>(s.size(), 255);
  byte(static_cast<int>(n));
  sink_.write(s.data(), n);
}

void TeqWriter::utf(std::string_view s) {
  size_t n = std::min<size_t>(s.size(), 0xFFFF);
  u16(static_cast<uint32_t>(n));
  sink_.write(s.data(), n);
}

// Lowest byte first, the reverse of `u32`: 0x112233 goes out as 33 22 11. Bits above 24 are
// dropped.
void TeqWriter::color(ColorRef c) {
  byte(static_cast<int>(c & 0xFF));
  byte(static_cast<int>(c >> 8 & 0xFF));
  byte(static_cast<int>(c >> 16 & 0xFF));
}

void TeqWriter::point3(int x, int y) {
  // Eleven bits each, x above y. The clamp keeps y from spilling into x: (3, 5) gives 0x1805,
  // written as 00 18 05.
  uint32_t v = static_cast<uint32_t>(std::clamp(x, 0, 0x7FF)) << 11 | static_cast<uint32_t>(std::clamp(y, 0, 0x7FF));
  byte(static_cast<int>(v >> 16 & 0xFF)), byte(static_cast<int>(v >> 8 & 0xFF)), byte(static_cast<int>(v & 0xFF));
}

// The top two bits of the first byte tell the forms apart: 00 for three bytes, 01 for four, 10 for
// five. The five-byte form holds the low 11 bits of both magnitudes, then one byte each with the
// sign in bit 7 and the rest of the magnitude. (-5, 3000) becomes 80 2B B8 80 01.
void TeqWriter::packedPoint(int x, int y) {
  x = std::clamp(x, -0x7FFF, 0x7FFF);
  y = std::clamp(y, -0x7FFF, 0x7FFF);
  if (x < 0 || y < 0) {
    uint32_t ax = static_cast<uint32_t>(std::abs(x)), ay = static_cast<uint32_t>(std::abs(y));
    uint32_t v = 0x800000 | (ax & 0x7FF) << 11 | (ay & 0x7FF);
    byte(static_cast<int>(v >> 16 & 0xFF)), byte(static_cast<int>(v >> 8 & 0xFF)), byte(static_cast<int>(v & 0xFF));
    byte(static_cast<int>((ax >> 11 & 0x7F) | (x < 0 ? 0x80 : 0)));
    byte(static_cast<int>((ay >> 11 & 0x7F) | (y < 0 ? 0x80 : 0)));
  } else if (x >= 2048 || y >= 2048) {
    // Fifteen bits each, which the clamp above guarantees: (2048, 1) gives 0x44000001.
    u32(0x40000000u | static_cast<uint32_t>(x & 0x7FFF) << 15 | static_cast<uint32_t>(y & 0x7FFF));
  } else {
    uint32_t v = static_cast<uint32_t>(x & 0x7FF) << 11 | static_cast<uint32_t>(y & 0x7FF);
    byte(static_cast<int>(v >> 16 & 0xFF)), byte(static_cast<int>(v >> 8 & 0xFF)), byte(static_cast<int>(v & 0xFF));
  }
}

void TeqWriter::point(int x, int y) {
  if (version_ >= 105) {
    packedPoint(x, y);
  } else {
    // The old form has no sign, so (-5, 3000) is stored as (0, 2047).
    point3(x, y);
  }
}

// Count first, then tag, byte length and bytes of each entry. An empty list gives the same single
// 0 as `emptyExtension`.
void TeqWriter::extension(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& entries) {
  varint(static_cast<int32_t>(entries.size()));
  for (const auto& [tag, bytes] : entries) {
    varint(tag);
    varint(static_cast<int32_t>(bytes.size()));
    raw(bytes);
  }
}

void TeqWriter::fontOld(const TeqWFont& f) {
  string8(f.name);
  // Clamped because `byte` keeps only the low eight bits: a size of 300 is stored as 255, not 44.
  byte(std::clamp(f.style, 0, 255));
  byte(std::clamp(f.size, 0, 255));
}

void TeqWriter::fontNew(const TeqWFont& f) {
  // The style is masked to four bits so that it cannot set the name or extension flag. Style 1
  // with a 16-bit name length gives 0x11.
  varint((f.style & 0x0F) | (f.utfName ? 0x10 : 0) | (f.extension ? 0x40 : 0));
  varint(f.size);
  if (f.utfName) {
    utf(f.name);
  } else {
    string8(f.name);
  }
  if (f.extension) emptyExtension();
}

void TeqWriter::font(const TeqWFont& f) {
  if (version_ >= 105) {
    byte(32), fontNew(f);
  } else {
    byte(11), fontOld(f);
  }
}

void TeqWriter::markedElement(int x, int y, int w, int h, std::string_view name) {
  byte(18);
  point(x, y);
  point(w, h);
  string8(name);
}

// All fields are zero. A zero point takes three bytes in both point forms, so the record is 21
// bytes in every version.
void TeqWriter::groupBegin() {
  byte(20);
  point(0, 0), point(0, 0);
  u32(0), u32(0);
  point(0, 0), point(0, 0);
}

void TeqWriter::layerRef(int kind, std::string_view name) {
  byte(27);
  byte(kind);
  if (version_ >= 105) {
    utf(name);
  } else {
    string8(name);
  }
}

void TeqWriter::painter(const TeqWPainter& p, const std::vector<uint8_t>& body) {
  byte(23);
  if (version_ >= 105) {
    // From 105 each optional field is announced here, and the fields must follow in the order
    // written below.
    int flags = (p.hasBox ? 0x01 : 0) | (p.withLength ? 0x02 : 0) | (p.typeCode >= 0 ? 0x04 : 0) |
                (p.classByName ? 0x08 : 0) | (p.headerValue >= 0 ? 0x10 : 0) | (p.extension ? 0x40 : 0);
    varint(flags);
    if (p.hasBox) point(p.x, p.y), point(p.w, p.h);
    if (p.headerValue >= 0) varint(p.headerValue);
    if (p.classByName) {
      utf(p.className);
    } else if (p.classNumber > 0) {
      varint(p.classNumber);
    } else {
      // The 0 in place of a class number says that the name follows as text.
      varint(0), utf(p.className);
    }
    if (p.typeCode >= 0) varint(p.typeCode);
    if (p.extension) emptyExtension();
    if (p.withLength) varint(static_cast<int32_t>(body.size()));
  } else {
    point(p.x, p.y), point(p.w, p.h);
    if (version_ == 104) {
      byte(std::max(p.headerValue, 0));
      if (p.classNumber > 0) {
        varint(p.classNumber);
      } else {
        varint(0), utf(p.className);
      }
    } else {
      string8(p.className);
      string8(p.fallbackName);
    }
    // Version 99 has no type code at all.
    if (version_ >= 100) varint(std::max(p.typeCode, 0));
    u32(static_cast<uint32_t>(body.size()));
  }
  raw(body);
}

// The body goes to a sink of its own first, because its length may have to stand before it. The
// inner writer takes the same version, or header and body would be in different forms.
void TeqWriter::painterWithCommonPart(const TeqWPainter& p, const TeqWMPainter& mp) {
  TeqVectorSink body;
  TeqWriter part(body, version_);
  part.mpainter(mp, std::max(p.typeCode, 0));
  painter(p, body.bytes);
}

// Below version 100 the text comes before the kind and is all that is stored, so a colour or font
// held in the other fields is not written.
void TeqWriter::valueSource(const TeqWValue& v, int painterType) {
  varint(v.flags);
  if (v.flags & 0x40) emptyExtension();
  if (version_ < 100) {
    utf(v.text);
    byte(v.kind);
    return;
  }
  // The text is left out in one case only: an undefined value in version 100 for painter type 0.
  valueBody(v, !(v.kind == VK_UNDEFINED && version_ == 100 && painterType == 0));
}

void TeqWriter::valueBody(const TeqWValue& v, bool withText) {
  // Bit 7 announces the trailing number, so the kind itself must stay below 0x80.
  byte(v.kind | (v.trailing ? 0x80 : 0));
  if (v.kind == VK_COLOR) {
    color(v.color);
  } else if (v.kind == VK_FONT) {
    if (version_ >= 105) {
      fontNew(v.font);
    } else {
      fontOld(v.font);
    }
  } else if (withText) {
    utf(v.text);
  }
  if (v.trailing) {
    if (version_ == 104) {
      u32(0);
    } else {
      varint(0);
    }
  }
}

// Flags go out as a plain byte and no extension block follows, even with bit 6 set.
void TeqWriter::oldValue(const TeqWValue& v) {
  byte(v.flags);
  utf(v.text);
  byte(v.kind);
}

void TeqWriter::compareValue(const TeqWValue& v) {
  if (version_ < 100) {
    oldValue(v);
    return;
  }
  varint(v.flags);
  if (v.flags & 0x40) emptyExtension();
  // No painter type is known here, so the text is written whatever the kind, except for colour and
  // font.
  valueBody(v, true);
}

void TeqWriter::comparison(const TeqWCompare& c) {
  varint(3);
  varint(c.op);
  compareValue(c.left);
  compareValue(c.right);
}

void TeqWriter::operand(const TeqWCondition& c) {
  varint(2);
  switch (c.form) {
    case TeqWCondition::Form::Compare:
      varint(1);
      comparison(c.compare);
      break;
    case TeqWCondition::Form::Always:
    case TeqWCondition::Form::Node:
      // Nested nodes recurse through `condition`, which writes its own header.
      varint(2);
      condition(c);
      break;
    case TeqWCondition::Form::None:
      varint(0);
      break;
  }
}

void TeqWriter::condition(const TeqWCondition& c) {
  // Compact nodes (header 3): op 4 has no operand, ops 0 and 3 operand a only.
  varint(3);
  // A bare comparison or an empty condition is wrapped in a node with op 0 and one operand. An
  // empty one gives 03 00 02 00.
  if (c.form == TeqWCondition::Form::Compare || c.form == TeqWCondition::Form::None) {
    varint(0);
    operand(c);
    return;
  }
  varint(static_cast<int32_t>(c.op));
  if (c.op == 4) return;
  const TeqWCondition none;
  const int n = (c.op == 0 || c.op == 3) ? 1 : 2;
  // Missing operands are filled with the empty condition and surplus ones are dropped, so the
  // number written fits the operator.
  for (int i = 0; i < n; ++i) operand(i < static_cast<int>(c.operands.size()) ? c.operands[i] : none);
}

// Must stay in step with `TEQ_conditionFlags`: 0 writes nothing, 1 a bare comparison, 7 a node.
void TeqWriter::recordCondition(const TeqWCondition& c) {
  if (c.form == TeqWCondition::Form::None) return;
  if (c.form == TeqWCondition::Form::Compare) {
    comparison(c.compare);
  } else {
    condition(c);
  }
}

int TEQ_conditionFlags(const TeqWCondition& c) {
  switch (c.form) {
    case TeqWCondition::Form::None: return 0;
    case TeqWCondition::Form::Compare: return 1;
    default: return 7;
  }
}

void TeqWriter::action(const TeqWAction& a, int painterType) {
  // With an extension block the flags are above 1, so the condition goes as a node.
  varint(a.extension ? 0x47 : TEQ_conditionFlags(a.condition));
  if (a.extension) emptyExtension();
  varint(a.trigger);
  varint(a.code);
  if (version_ < 100) {
    oldValue(a.destination);
    oldValue(a.source);
  } else {
    valueSource(a.destination, painterType);
    valueSource(a.source, painterType);
  }
  // Parameters beyond the limit are dropped, so the count matches the values that follow.
  size_t n = std::min(a.params.size(), countLimit(version_));
  if (version_ >= 105) {
    varint(static_cast<int32_t>(n));
  } else {
    byte(0), byte(static_cast<int>(n));
  }
  for (size_t i = 0; i < n; ++i) valueSource(a.params[i], painterType);
  if (a.extension) {
    // The flags 0x47 promise a node, so even an empty condition is written as one.
    condition(a.condition);
  } else {
    recordCondition(a.condition);
  }
}

void TeqWriter::repaint(const TeqWRepaint& r, int painterType) {
  const bool withExtras = !r.extras.empty();
  varint(withExtras ? 0x47 : TEQ_conditionFlags(r.condition));
  if (withExtras) {
    varint(static_cast<int32_t>(r.extras.size()));
    for (const auto& [tag, value] : r.extras) {
      varint(tag);
      // The byte length of the 32-bit value that follows, the same layout as in `extension`.
      varint(4);
      u32(value);
    }
  }
  varint(r.property);
  if (version_ < 100) {
    oldValue(r.value);
  } else {
    valueSource(r.value, painterType);
  }
  if (withExtras) {
    condition(r.condition);
  } else {
    recordCondition(r.condition);
  }
}

void TeqWriter::count(size_t n) {
  if (version_ >= 105) {
    varint(static_cast<int32_t>(n));
  } else {
    // The caller must have limited `n`: 256 would be written as 0.
    byte(static_cast<int>(n));
  }
}

// Three counted lists follow the head: actions, repaints, keys. With flags 8 and no entries,
// version 105 gives 08 00 00 00 00.
void TeqWriter::mpainter(const TeqWMPainter& mp, int painterType) {
  varint(mp.flags);
  if (version_ <= 103) utf("");
  if (version_ <= 104) {
    u32(0);
  } else {
    varint(0);
  }
  if (version_ >= 105 && (mp.flags & 0x40)) emptyExtension();
  const size_t limit = countLimit(version_);
  const size_t nActions = std::min(mp.actions.size(), limit);
  if (mp.flags < 5) byte(0);
  count(nActions);
  for (size_t i = 0; i < nActions; ++i) action(mp.actions[i], painterType);
  const size_t nRepaints = std::min(mp.repaints.size(), limit);
  if (mp.flags < 5) byte(0);
  count(nRepaints);
  for (size_t i = 0; i < nRepaints; ++i) repaint(mp.repaints[i], painterType);
  const size_t nKeys = std::min(mp.fkeys.size(), limit);
  if (mp.flags < 5) byte(0);
  count(nKeys);
  for (size_t i = 0; i < nKeys; ++i) {
    varint(0);
    utf(mp.fkeys[i]);
  }
}
