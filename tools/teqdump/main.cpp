// teqdump: prints a page file element by element, with the painter records'
// headers and common parts, for people and tests.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/heap.h"
#include "page/cond_load.h"
#include "page/mpainter.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/teq_source.h"
#include "page/teq_values.h"

namespace {

// Null text prints as "", the same as an empty string. Quote, backslash and control characters
// below 0x20 are escaped, so each value stays on one output line; bytes from 0x80 up pass through
// unchanged. A tab, for example, comes out as \x09.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\', out += static_cast<char>(c);
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A ColorRef keeps red in its lowest byte, so the bytes are taken from low to high to print in
// RRGGBB order: 0x0000FF gives #FF0000.
std::string colour(ColorRef c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
  return text;
}

// v.kind decides which member of v.value is read, so the colour and font cases must return before
// the text fallback is reached. A font prints as name/style/size with the name quoted, and a
// missing font as a question mark.
std::string value(const ValueSource& v) {
  std::string kind = TEQ_valueKindName(v.kind);
  if (v.kind == VK_COLOR) return kind + ":" + colour(v.value.color);
  if (v.kind == VK_FONT) {
    if (v.value.font == nullptr) return kind + ":?";
    return kind + ":" + quoted(v.value.font->name) + "/" + std::to_string(v.value.font->style) + "/" +
           std::to_string(v.value.font->size);
  }
  return kind + ":" + quoted(v.value.text);
}

// The index is the stored operator number. Numbers 0 and 2 have no symbol and print as op0 and
// op2, and numbers from 8 up bypass the table, so 11 prints as op11. A side without text prints a
// dash, which keeps it apart from an empty text, printed as "".
std::string compareText(const ConditionCompare* c) {
  static const char* ops[] = {"op0", "==", "op2", "!=", ">", ">=", "<", "<="};
  std::string op = c->op < 8 ? ops[c->op] : "op" + std::to_string(c->op);
  auto side = [](uint8_t kind, const char* text) {
    return std::string(TEQ_valueKindName(kind)) + ":" + (text != nullptr ? quoted(text) : "-");
  };
  return side(c->leftKind, c->left) + " " + op + " " + side(c->rightKind, c->right);
}

// Declared ahead because operandText and nodeText call each other: an operand may hold a whole
// node, whose operands may hold further nodes.
std::string nodeText(const ConditionNode& n);

// The operand's kind selects the member of target: 1 for a comparison, 2 for a nested node. Round
// brackets mark a comparison and square ones a node, so the nesting can be read back from the
// text. Other kinds and null pointers give "none".
std::string operandText(const ConditionOperand& o) {
  if (o.kind == 1 && o.target.compare != nullptr) return "(" + compareText(o.target.compare) + ")";
  if (o.kind == 2 && o.target.node != nullptr) return "[" + nodeText(*o.target.node) + "]";
  return "none";
}

// Operators 4, 0 and 3 return before the name table is used: 4 needs no operand, 0 passes its
// first operand through and 3 negates the first. The rest join both operands, as in "(…) AND (…)".
// Recursion is as deep as the condition tree.
std::string nodeText(const ConditionNode& n) {
  static const char* names[] = {"", "AND", "OR", "NOT", "always", "XOR", "NOR", "NAND", "XNOR"};
  if (n.op == 4) return "always";
  if (n.op == 0) return operandText(n.a);
  if (n.op == 3) return "NOT " + operandText(n.a);
  std::string name = n.op < 9 ? names[n.op] : "op" + std::to_string(n.op);
  return operandText(n.a) + " " + name + " " + operandText(n.b);
}

// Catches the empty condition, where operator 0 meets an operand with neither kind nor target. All
// other conditions go to nodeText.
std::string conditionText(const ConditionNode& n) {
  if (n.op == 0 && n.a.kind == 0 && n.a.target.any == nullptr) return "none";
  return nodeText(n);
}

// Expects mp and header as filled by a successful MP_loadMPainter. The counts in mp bound the
// three arrays, and every action and repaint line ends with its condition, "none" included, so the
// output keeps one shape.
void printCommonPart(const MPainter& mp, const TeqObject& header) {
  std::printf("        common part: flags %d, %u action(s), %u repaint(s), %u function key(s)\n", header.headerValue,
              mp.nActions, mp.nRepaints, mp.nFKeys);
  for (int i = 0; i < mp.nActions; ++i) {
    const ActionRecord& a = mp.actions[i];
    std::printf("          action %s code %u dest %s source %s", MP_triggerName(a.trigger), a.code,
                value(a.destination).c_str(), value(a.source).c_str());
    for (int p = 0; p < a.nParams; ++p) std::printf(" param %s", value(a.params[p]).c_str());
    std::printf(" if %s\n", conditionText(a.condition).c_str());
  }
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    std::printf("          repaint %u %s", r.property, value(r.value).c_str());
    if (r.extras != 0) std::printf(" extras 0x%08X", r.extras);
    std::printf(" if %s\n", conditionText(r.condition).c_str());
  }
  for (int i = 0; i < mp.nFKeys; ++i) std::printf("          fkey %s\n", quoted(mp.fkeys[i]).c_str());
}

// Classes that read no body of their own.
bool hasNoBody(const std::string& name) {
  return name == "DefaultOvalP" || name == "IDegradeHP" || name == "IDegradeVP";
}

// Reads the painter header field by field, then the body. The order of the reads is the file
// layout: moving one shifts all that follow. Returns false when the next element can no longer be
// found.
bool dumpPainter(TeqSource& s) {
  const int version = TEQ_reader().version;
  // Only version 105 and later store the flags; older versions get a fixed set that drives the
  // same tests below. For 104, 0x17 is 0x10 + 0x04 + 0x02 + 0x01: header value, type, length and
  // box. Versions 100 to 103 lack the header value, and 99 also lacks the type.
  int32_t flags = version >= 105 ? TeqIF_readVarint(s) : version == 104 ? 0x17 : version >= 100 ? 7 : 3;
  // This test must come before the bit tests, because -1 has every bit set and would switch on all
  // the optional fields.
  if (flags == -1) {
    std::printf("painter header ends at once (-1)\n");
    return teq_errno == 0;
  }
  std::printf("painter flags 0x%X", flags);
  if (flags & 1) {
    int16_t x, y, w, h;
    TeqIF_readRawPoint(s, &x, &y);
    TeqIF_readRawPoint(s, &w, &h);
    std::printf(" box (%d, %d, %d, %d)", x, y, w, h);
  }
  std::string name;
  if (version <= 103) {
    char cls[32], fallback[32];
    TeqIF_readString(s, cls, sizeof cls);
    TeqIF_readString(s, fallback, sizeof fallback);
    name = cls;
    std::printf(" class %s fallback %s", quoted(cls).c_str(), quoted(fallback).c_str());
  } else {
    if (flags & 0x10) std::printf(" header %d", version == 104 ? TeqIF_readByte(s) : TeqIF_readVarint(s));
    char cls[32] = "";
    if (flags & 0x08) {
      TeqIF_readUtf(s, cls, sizeof cls);
      std::printf(" class %s", quoted(cls).c_str());
    } else {
      // Number 0 means the class name follows as text. A number that TEQ_className does not know
      // leaves cls empty; it is still printed, and the painter is then read without any
      // class-specific part.
      int32_t number = TeqIF_readVarint(s);
      if (number == 0) {
        TeqIF_readUtf(s, cls, sizeof cls);
      } else if (const char* known = TEQ_className(number)) {
        std::snprintf(cls, sizeof cls, "%s", known);
      }
      std::printf(" class %d %s", number, quoted(cls).c_str());
    }
    name = cls;
  }
  // The optional fields follow in file order, which is not bit order: the extension of bit 0x40
  // comes after those of 0x80, 0x100 and 0x200.
  if (flags & 0x04) std::printf(" type %d", TeqIF_readVarint(s));
  if (flags & 0x80) std::printf(" reserved %d", TeqIF_readVarint(s));
  if (flags & 0x100) std::printf(" reserved %d", TeqIF_readVarint(s));
  if (flags & 0x200) TeqIF_skipUtf(s);
  if ((flags & 0x40) && TeqIF_skipExtension(s) != 0) {
    std::printf(" (bad extension)\n");
    return false;
  }
  // A length of -1 stands for "none stored" and selects the second way of reading the body. Up to
  // version 104 the length is always read, as a 32-bit word; later it depends on flag 0x02.
  int64_t length = -1;
  if (version <= 104) {
    length = TeqIF_readU32(s);
  } else if (flags & 0x02) {
    length = TeqIF_readVarint(s);
  }
  if (length >= 0) std::printf(" length %lld", static_cast<long long>(length));
  std::printf("\n");
  if (teq_errno != 0) return false;
  if (hasNoBody(name)) return true;

  TeqObject header{};
  MPainter mp{};
  if (length >= 0) {
    // Taking the whole body out of s first leaves s at the next element, however much of the body
    // the loader uses or rejects.
    std::vector<uint8_t> body;
    for (int64_t i = 0; i < length; ++i) {
      int c = s.getc();
      if (c < 0) return false;
      body.push_back(static_cast<uint8_t>(c));
    }
    TeqMemorySource b(body);
    size_t rest = 0;
    // What the loader leaves unread belongs to the class and is printed in hex: with a body of 40
    // bytes and position 30, the last 10. If loading fails, rest is the full size and the entire
    // body is printed.
    if (MP_loadMPainter(b, &header, &mp) == 0) {
      printCommonPart(mp, header);
      rest = body.size() - static_cast<size_t>(b.position());
    } else {
      rest = body.size();
    }
    // An error inside the copied body must not stop the dump, since s already stands behind it;
    // main would otherwise end on the error left here.
    teq_errno = 0;
    if (rest > 0) {
      std::printf("        %zu byte(s) of the class:", rest);
      for (size_t i = body.size() - rest; i < body.size(); ++i) std::printf(" %02X", body[i]);
      std::printf("\n");
    }
    return true;
  }
  // Without a length, the only way past the body is to parse it. The two point-list classes have
  // their points read here; for other classes the common part is taken to be all there is.
  if (MP_loadMPainter(s, &header, &mp) != 0) return false;
  printCommonPart(mp, header);
  if (name == "XPolygoneP" || name == "XPolylineP") {
    int32_t n = TeqIF_readVarint(s);
    std::printf("        %d point(s):", n);
    for (int32_t i = 0; i < n && teq_errno == 0; ++i) {
      int16_t x, y;
      TeqIF_readRawPoint(s, &x, &y);
      std::printf(" (%d, %d)", x, y);
    }
    std::printf("\n");
  }
  return teq_errno == 0;
}

// Also prints each point it passes. Stops at the first failed read, leaving the rest unread.
bool skipPoints(TeqSource& s, int n) {
  for (int i = 0; i < n; ++i) {
    int16_t x, y;
    if (TeqIF_readRawPoint(s, &x, &y) == 0) return false;
    std::printf(" (%d, %d)", x, y);
  }
  return true;
}

// Prints one element; false when the file cannot be followed further.
bool dumpElement(TeqSource& s, int code) {
  const int version = TEQ_reader().version;
  ColorRef c = 0;
  switch (code) {
    case 1: std::printf("outline off\n"); return true;
    case 2: std::printf("outline on\n"); return true;
    case 4: std::printf("interior off\n"); return true;
    case 5: std::printf("interior on\n"); return true;
    case 3:
    case 6:
    case 22:
      if (!TeqIF_readColor(s, &c)) return false;
      std::printf("%s %s\n", code == 3 ? "outline colour" : code == 6 ? "interior colour" : "background colour",
                  colour(c).c_str());
      return true;
    case 11:
    case 32: {
      FontEntry* f = TeqIF_readFont(s, code);
      if (f == nullptr) return false;
      std::printf("font %s style %d size %d\n", quoted(f->name).c_str(), f->style, f->size);
      // Error value 1 does not end the dump, here or in main, which clears it before the next
      // element.
      return teq_errno == 0 || teq_errno == 1;
    }
    case 16: {
      int16_t w, h;
      if (TeqIF_readRawPoint(s, &w, &h) == 0) return false;
      std::printf("dimension %d x %d\n", w, h);
      return true;
    }
    case 7: case 8: case 10: case 9: case 12: case 13: case 14: case 15: case 17: case 18: case 19: case 24:
    case 25: {
      std::printf(code == 18 ? "marked element" : "old element");
      // The point count depends on the code: one for 12 and 13, three for 24, the low 16 bits of a
      // stored word for 9, two for the others. Code 25 then has two more bytes, and all but 7 to
      // 10 end in a name. So 24 is three points and a name.
      int points = (code == 12 || code == 13) ? 1 : code == 24 ? 3 : 2;
      if (code == 9) {
        points = static_cast<int>(TeqIF_readU32(s) & 0xFFFF);
      }
      if (!skipPoints(s, points)) return false;
      if (code == 25) TeqIF_skipBytes(s, 2);
      if (code != 7 && code != 8 && code != 9 && code != 10) {
        char name[256];
        TeqIF_readString(s, name, sizeof name);
        std::printf(" %s", quoted(name).c_str());
      }
      std::printf("\n");
      return teq_errno == 0;
    }
    case 20: {
      std::printf("group begin");
      // The && chain reads in file order and stops at the first failure; keeping the result in ok
      // lets the line be finished before returning.
      bool ok = skipPoints(s, 2) && TeqIF_skipBytes(s, 8) && skipPoints(s, 2);
      std::printf("\n");
      return ok;
    }
    case 21: std::printf("group end\n"); return true;
    case 23: return dumpPainter(s);
    case 27: {
      int kind = TeqIF_readByte(s);
      char name[TEQ_NAME_SIZE];
      if (version >= 105) {
        TeqIF_readUtf(s, name, sizeof name);
      } else {
        TeqIF_readString(s, name, sizeof name);
      }
      std::printf("layer %s %s\n", kind == 0 ? "foreground" : kind == 1 ? "background" : "kind?", quoted(name).c_str());
      return teq_errno == 0;
    }
    case 30: std::printf("line style %d\n", TeqIF_readByte(s)); return teq_errno == 0;
    case 31: std::printf("line width %d\n", TeqIF_readByte(s)); return teq_errno == 0;
    case 33: std::printf("reserved\n"); return TeqIF_skipBytes(s, 2);
    case 34: {
      std::printf("reserved");
      if (!skipPoints(s, 1)) return false;
      TeqIF_skipUtf(s);
      std::printf("\n");
      return teq_errno == 0;
    }
    case 35: {
      // The marker is code 35 followed by 0xFF. Any other byte, or the end of the file, returns
      // false, which main tolerates for this code alone.
      int b = s.getc();
      std::printf("end marker%s\n", b == 0xFF ? "" : " (without 0xFF)");
      return b == 0xFF;
    }
    case 36: std::printf("extension\n"); return TeqIF_skipExtension(s) == 0;
    case 37: std::printf("manufacturer check (the reader refuses the file)\n"); return false;
    default: std::printf("unknown element\n"); return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: teqdump FILE.teq\n");
    return 2;
  }
  TeqStdioSource s(argv[1]);
  if (!s.isOpen()) {
    std::fprintf(stderr, "teqdump: cannot read %s\n", argv[1]);
    return 1;
  }
  // The reader's state, version included, is shared through TEQ_reader(), so it is reset before
  // the first read and given the version before any element is dumped.
  TEQ_resetReader();
  int32_t version = TeqIF_readVarint(s);
  std::printf("version %d\n", version);
  if (version < 99 || version > 255) {
    std::fprintf(stderr, "teqdump: not a page file (version %d)\n", version);
    return 1;
  }
  TEQ_reader().version = version;
  for (;;) {
    // Taken before the code byte is read, so the printed offset is that of the code itself.
    const int64_t at = s.position();
    int code = s.getc();
    if (code < 0) break;
    std::printf("@%-6lld %3d ", static_cast<long long>(at), code);
    if (!dumpElement(s, code) || (teq_errno != 0 && teq_errno != 1)) {
      // An end marker without its 0xFF is reported but not fatal: the loop carries on after the
      // byte that was read. At the end of the file, the next getc ends the loop with status 0.
      if (code == 35 && teq_errno == 0) continue;
      std::fprintf(stderr, "teqdump: cannot follow the file after offset %lld\n", static_cast<long long>(at));
      return 1;
    }
    teq_errno = 0;
  }
  return 0;
}
