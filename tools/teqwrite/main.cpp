// teqwrite: writes a page file from a readable, line-based description (see README.md).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "page/painter_factory.h"
#include "page/teq_source.h"
#include "page/teq_writer.h"

namespace {

// Thrown by fail from any of the parsing helpers and caught only in PageBuilder::run, which adds
// the line number. The helpers must therefore be called from inside run's try block.
struct ParseError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ParseError{message}; }

// Splits a line into words; "..." quotes a word (\" \\ \n \xHH inside). A line whose first
// word begins with '#' is a comment.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // The comment test applies only while no word has been found, so a later word such as #FF8000
    // is kept as a colour.
    if (i >= line.size() || (out.empty() && line[i] == '#')) break;
    std::string w;
    bool quoted = false;
    // Quotes may open and close in the middle of a word and are themselves dropped: FONT:"My
    // Font"/0/12 is one word. Since the word is stored after this loop even when empty, "" gives
    // an empty argument rather than none.
    while (i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i])))) {
      char c = line[i++];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && quoted && i < line.size()) {
        char e = line[i++];
        if (e == 'n') {
          // A backslash is special only between quotes. \x takes exactly two characters; if fewer
          // remain on the line, the x itself is kept, like any other escaped character.
          w += '\n';
        } else if (e == 'x' && i + 2 <= line.size()) {
          w += static_cast<char>(std::strtol(line.substr(i, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          w += e;
        }
      } else {
        w += c;
      }
    }
    if (quoted) fail("unterminated quote");
    out.push_back(w);
  }
  return out;
}

// Decimal unless prefixed with 0x, so 010 is ten and not octal eight. The whole word must be used
// up: 12a and the empty word both fail.
int number(const std::string& s) {
  char* end = nullptr;
  const bool hex = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0;
  long v = std::strtol(s.c_str(), &end, hex ? 16 : 10);
  if (s.empty() || *end != '\0') fail("not a number: " + s);
  return static_cast<int>(v);
}

// Shifting splits the value into its bytes: #FF8000 becomes red 0xFF, green 0x80, blue 0. TEQ_rgb
// then puts them in ColorRef order.
ColorRef colour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') fail("colour must be #RRGGBB: " + s);
  unsigned long v = std::strtoul(s.c_str() + 1, nullptr, 16);
  return TEQ_rgb(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
}

bool onOff(const std::string& s) {
  if (s == "on") return true;
  if (s == "off") return false;
  fail("expected on or off: " + s);
}

// Names are tried first, then the word is read as a number, which allows kinds that have no name.
// VK_RESERVED13 is left out of the name search and can only be given by number.
int kindOf(const std::string& name) {
  for (int k = 0; k < VK_COUNT; ++k) {
    if (name == TEQ_valueKindName(k) && k != VK_RESERVED13) return k;
  }
  return number(name);
}

TeqWFont font(const std::string& name, const std::string& style, const std::string& size) {
  TeqWFont f;
  f.name = name;
  f.style = number(style);
  f.size = number(size);
  return f;
}

// KIND:TEXT, COLOR:#RRGGBB, FONT:NAME/STYLE/SIZE.
TeqWValue value(const std::string& word) {
  // The first colon ends the kind, so the text may contain further colons.
  size_t colon = word.find(':');
  if (colon == std::string::npos) fail("a value is KIND:TEXT: " + word);
  TeqWValue v = TeqWValue::of(static_cast<uint8_t>(kindOf(word.substr(0, colon))), word.substr(colon + 1));
  if (v.kind == VK_COLOR) {
    v.color = colour(v.text);
    v.text.clear();
  } else if (v.kind == VK_FONT) {
    // The first and last slash bound the style: in Mono/1/12 they are at 4 and 6, giving Mono, 1
    // and 12. Equal positions mean there is just one slash. A font name with a slash fails, as
    // part of it lands in the style and is not a number.
    size_t a = v.text.find('/'), b = v.text.rfind('/');
    if (a == std::string::npos || a == b) fail("a font value is FONT:NAME/STYLE/SIZE: " + word);
    v.font = font(v.text.substr(0, a), v.text.substr(a + 1, b - a - 1), v.text.substr(b + 1));
    v.text.clear();
  }
  return v;
}

// The numbers are the ones stored in the file. Operators without a symbol are written opN, the
// form teqdump prints, so op2 yields 2.
int compareOp(const std::string& s) {
  static const std::pair<const char*, int> ops[] = {{"==", 1}, {"!=", 3}, {">", 4}, {">=", 5},
                                                    {"<", 6},  {"<=", 7}, {"~=", 11}};
  for (auto [text, op] : ops) {
    if (s == text) return op;
  }
  if (s.rfind("op", 0) == 0) return number(s.substr(2));
  fail("unknown comparison: " + s);
}

// always | VALUE OP VALUE [and|or VALUE OP VALUE]
TeqWCondition condition(const std::vector<std::string>& w, size_t at) {
  if (at >= w.size()) fail("condition missing after if");
  if (w[at] == "always") return TeqWCondition::always();
  // One comparison takes three words from `at`, and a joined pair seven: three, the joining word,
  // three more. The line must end exactly there, so a third comparison is refused, not ignored.
  if (at + 3 > w.size()) fail("a comparison is VALUE OP VALUE");
  TeqWCondition first = TeqWCondition::comparison(compareOp(w[at + 1]), value(w[at]), value(w[at + 2]));
  if (at + 3 == w.size()) return first;
  if (at + 7 != w.size() || (w[at + 3] != "and" && w[at + 3] != "or")) fail("expected and/or and one more comparison");
  TeqWCondition second = TeqWCondition::comparison(compareOp(w[at + 5]), value(w[at + 4]), value(w[at + 6]));
  // Node operators 1 and 2 are AND and OR, the same numbers teqdump decodes.
  return TeqWCondition::node(w[at + 3] == "and" ? 1 : 2, {first, second});
}

// The position in the table is the trigger's number, so the order of the names must not change.
// Any other word is read as a number.
int triggerOf(const std::string& s) {
  static const char* names[] = {"MOUSE_DOWN", "MOUSE_UP",       "REPAINT",          "NO_EVENT",
                                "GAINED_FOCUS", "LOST_FOCUS",   "INIT_EVENT",       "SWIPE_UP_EVENT",
                                "SWIPE_VERT_EVENT", "LEAVE_EDIT_MODE"};
  for (int i = 0; i < 10; ++i) {
    if (s == names[i]) return i;
  }
  return number(s);
}

// Returns w.size() when the word is absent, so callers can use the result as the end of the option
// words in either case. A value can't be mistaken for `if`, because values must contain a colon.
size_t findWord(const std::vector<std::string>& w, const char* word, size_t from) {
  for (size_t i = from; i < w.size(); ++i) {
    if (w[i] == word) return i;
  }
  return w.size();
}

// Turns description lines into page bytes, one line at a time. Page lines write straight to sink_;
// between `painter` and `end`, lines are only collected in painter_, mp_ and classBody_, and `end`
// writes them as one element. Meant for a single run, as nothing resets sink_ or writer_.
class PageBuilder {
 public:
  // Returns false at the first error, after printing it; bytes() then holds only what was written
  // before. The checks after the loop report the number of the last line read.
  bool run(std::istream& in) {
    std::string line;
    int lineNo = 0;
    try {
      while (std::getline(in, line)) {
        ++lineNo;
        std::vector<std::string> w = words(line);
        if (!w.empty()) handle(w);
      }
      if (painter_) fail("painter without end");
      if (!writer_) fail("no version line");
      // From version 105 the end marker is added automatically, unless the description wrote its
      // own or gave no-end-marker.
      if (writer_->version() >= 105 && endMarker_) writer_->endMarker();
    } catch (const ParseError& e) {
      std::fprintf(stderr, "teqwrite: line %d: %s\n", lineNo, e.message.c_str());
      return false;
    }
    return true;
  }
  // Refers to the builder's own buffer, so it is valid only as long as the builder lives.
  const std::vector<uint8_t>& bytes() const { return sink_.bytes; }

 private:
  // Page lines reach the writer through this function, so any of them given before `version` fails
  // here instead of using an empty optional.
  TeqWriter& w() {
    if (!writer_) fail("the first line must be: version N");
    return *writer_;
  }

  void handle(const std::vector<std::string>& words) {
    const std::string& k = words[0];
    // Counts arguments without the keyword. In the lines below it runs before the write, so a line
    // with the wrong number of words adds nothing to the page.
    auto need = [&](size_t n) {
      if (words.size() != n + 1) fail(k + " takes " + std::to_string(n) + " argument(s)");
    };
    // While a painter is open every line belongs to it, so page keywords are unknown until `end`.
    if (painter_) return handlePainterLine(words);
    if (k == "version") {
      need(1);
      if (writer_) fail("version given twice");
      writer_.emplace(sink_, number(words[1]));
      writer_->header();
    } else if (k == "dimension") {
      need(2), w().dimension(number(words[1]), number(words[2]));
    } else if (k == "font") {
      need(3), w().font(font(words[1], words[2], words[3]));
    } else if (k == "outline") {
      need(1), w().outline(onOff(words[1]));
    } else if (k == "outline-color") {
      need(1), w().outlineColor(colour(words[1]));
    } else if (k == "interior") {
      need(1), w().interior(onOff(words[1]));
    } else if (k == "interior-color") {
      need(1), w().interiorColor(colour(words[1]));
    } else if (k == "background") {
      need(1), w().backgroundColor(colour(words[1]));
    } else if (k == "line-style") {
      need(1), w().lineStyle(number(words[1]));
    } else if (k == "line-width") {
      need(1), w().lineWidth(number(words[1]));
    } else if (k == "layer") {
      need(2);
      if (words[1] != "foreground" && words[1] != "background") fail("layer foreground|background NAME");
      w().layerRef(words[1] == "foreground" ? 0 : 1, words[2]);
    } else if (k == "mark") {
      if (words.size() != 5 && words.size() != 6) fail("mark X Y W H [NAME]");
      w().markedElement(number(words[1]), number(words[2]), number(words[3]), number(words[4]),
                        words.size() == 6 ? words[5] : "");
    } else if (k == "group-begin") {
      need(0), w().groupBegin();
    } else if (k == "group-end") {
      need(0), w().groupEnd();
    } else if (k == "end-marker") {
      // Clearing the flag keeps run from adding a second marker. Lines after this one are still
      // written, behind the marker.
      need(0), w().endMarker();
      endMarker_ = false;
    } else if (k == "no-end-marker") {
      need(0);
      endMarker_ = false;
    } else if (k == "bytes") {
      std::vector<uint8_t> raw;
      // Words are read as hex with or without 0x, so 17 means 0x17 here, unlike in number(). The
      // bytes go to the page as they are, with no element code added.
      for (size_t i = 1; i < words.size(); ++i) raw.push_back(static_cast<uint8_t>(std::strtoul(words[i].c_str(), nullptr, 16)));
      w().raw(raw);
    } else if (k == "painter") {
      startPainter(words);
    } else {
      fail("unknown line: " + k);
    }
  }

  void startPainter(const std::vector<std::string>& words) {
    if (words.size() < 6) fail("painter CLASS X Y W H [options]");
    // Called only for its check: a painter before the version line fails on its own line and not
    // later, at `end`.
    w();
    TeqWPainter p;
    const std::string& cls = words[1];
    // A leading digit means a class number, which is kept even if no name is known for it.
    // Otherwise the name is looked up among classes 1 to 16, and an unlisted name leaves
    // classNumber at its default. The lookup needs a non-null name for each of these numbers,
    // since it compares them with a std::string.
    if (std::isdigit(static_cast<unsigned char>(cls[0]))) {
      p.classNumber = number(cls);
      if (const char* name = TEQ_className(p.classNumber)) p.className = name;
    } else {
      p.className = cls;
      for (int n = 1; n <= 16; ++n) {
        if (cls == TEQ_className(n)) p.classNumber = n;
      }
    }
    p.x = number(words[2]), p.y = number(words[3]), p.w = number(words[4]), p.h = number(words[5]);
    for (size_t i = 6; i < words.size(); ++i) {
      const std::string& o = words[i];
      if (o.rfind("type=", 0) == 0) p.typeCode = number(o.substr(5));
      else if (o.rfind("header=", 0) == 0) p.headerValue = number(o.substr(7));
      else if (o.rfind("fallback=", 0) == 0) p.fallbackName = o.substr(9);
      else if (o == "length") p.withLength = true;
      else if (o == "by-name") p.classByName = true;
      else if (o == "no-box") p.hasBox = false;
      else if (o == "no-common-part") commonPart_ = false;
      else fail("unknown painter option: " + o);
    }
    // From here on handle sends lines to handlePainterLine. mp_ starts afresh so that no actions
    // or repaints carry over from the previous painter.
    painter_ = p;
    mp_ = TeqWMPainter{};
  }

  void handlePainterLine(const std::vector<std::string>& words) {
    const std::string& k = words[0];
    if (k == "end") {
      // The body is built in a sink of its own because the painter element is written with its
      // header first and needs the finished body. The common part goes before the class bytes, the
      // order in which teqdump reads them. With no-common-part, any flags, action, repaint and
      // fkey lines have no effect on the output.
      TeqVectorSink body;
      TeqWriter part(body, w().version());
      if (commonPart_) part.mpainter(mp_, std::max(painter_->typeCode, 0));
      part.raw(classBody_.bytes);
      w().painter(*painter_, body.bytes);
      // Closes the painter and restores the defaults. Without clearing classBody_, the next
      // painter would repeat this one's points.
      painter_.reset();
      commonPart_ = true;
      classBody_.bytes.clear();
    } else if (k == "flags") {
      if (words.size() != 2) fail("flags N");
      mp_.flags = number(words[1]);
    } else if (k == "action") {
      // action TRIGGER CODE DEST SOURCE [PARAM...] [if CONDITION]
      if (words.size() < 5) fail("action TRIGGER CODE DEST SOURCE [PARAM...] [if CONDITION]");
      TeqWAction a;
      a.trigger = static_cast<uint16_t>(triggerOf(words[1]));
      a.code = static_cast<uint16_t>(number(words[2]));
      a.destination = value(words[3]);
      a.source = value(words[4]);
      // Words between the source and `if` are parameters. With `if` at word 6, word 5 is the only
      // parameter and the condition starts at word 7; without `if`, all remaining words are
      // parameters and the condition keeps its default.
      size_t cond = findWord(words, "if", 5);
      for (size_t i = 5; i < cond; ++i) a.params.push_back(value(words[i]));
      if (cond < words.size()) a.condition = condition(words, cond + 1);
      mp_.actions.push_back(a);
    } else if (k == "repaint") {
      // repaint PROPERTY VALUE [extra TAG=VALUE...] [if CONDITION]
      if (words.size() < 3) fail("repaint PROPERTY VALUE [extra TAG=VALUE...] [if CONDITION]");
      TeqWRepaint r;
      r.property = static_cast<uint16_t>(number(words[1]));
      r.value = value(words[2]);
      size_t cond = findWord(words, "if", 3);
      for (size_t i = 3; i < cond; ++i) {
        // Tag and value form one word with no space after extra: in extra5=0x10 the equals sign is
        // at 6, giving tag 5 and value 16.
        size_t eq = words[i].find('=');
        if (words[i].rfind("extra", 0) != 0 || eq == std::string::npos) fail("expected extraTAG=VALUE: " + words[i]);
        r.extras.emplace_back(number(words[i].substr(5, eq - 5)), static_cast<uint32_t>(number(words[i].substr(eq + 1))));
      }
      if (cond < words.size()) r.condition = condition(words, cond + 1);
      mp_.repaints.push_back(r);
    } else if (k == "fkey") {
      if (words.size() != 2) fail("fkey NAME");
      mp_.fkeys.push_back(words[1]);
    } else if (k == "start") {
      // A line's start point: two 32-bit words before version 105, the point form after.
      if (words.size() != 3) fail("start X Y");
      // A temporary writer appends to classBody_, not to the page, because the common part must
      // come first and may still grow until `end`.
      TeqWriter b(classBody_, w().version());
      if (b.version() < 105) {
        b.u32(static_cast<uint32_t>(number(words[1])));
        b.u32(static_cast<uint32_t>(number(words[2])));
      } else {
        b.point(number(words[1]), number(words[2]));
      }
    } else if (k == "points") {
      // A point list: the count and the points in the form of the version.
      if (words.size() % 2 != 1) fail("points X Y [X Y ...]");
      TeqWriter b(classBody_, w().version());
      const auto n = static_cast<int32_t>(words.size() / 2);
      if (b.version() < 105) {
        b.u32(static_cast<uint32_t>(n));
      } else {
        b.varint(n);
      }
      for (size_t i = 1; i + 1 < words.size(); i += 2) {
        if (b.version() < 105) {
          b.point3(number(words[i]), number(words[i + 1]));
        } else {
          b.packedPoint(number(words[i]), number(words[i + 1]));
        }
      }
    } else {
      fail("unknown line inside a painter: " + k);
    }
  }

  // Declared before writer_, which writes into it, so that it is also destroyed after it.
  TeqVectorSink sink_;
  std::optional<TeqWriter> writer_;
  // Holds a value exactly while a painter is open; handle and run test it for that.
  std::optional<TeqWPainter> painter_;
  TeqWMPainter mp_;
  TeqVectorSink classBody_;  // what follows the common part (start point, point list)
  bool commonPart_ = true;
  bool endMarker_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: teqwrite DESCRIPTION|- OUTPUT.teq\n");
    return 2;
  }
  // Declared outside the if so that the stream `in` points to is still open when run reads it.
  std::ifstream file;
  std::istream* in = &std::cin;
  if (std::strcmp(argv[1], "-") != 0) {
    file.open(argv[1]);
    if (!file) {
      std::fprintf(stderr, "teqwrite: cannot read %s\n", argv[1]);
      return 1;
    }
    in = &file;
  }
  PageBuilder builder;
  if (!builder.run(*in)) return 1;
  // The output is opened only after the whole description has been accepted, so a faulty one
  // leaves an existing file untouched.
  TeqStdioSink out(argv[2]);
  if (!out.isOpen()) {
    std::fprintf(stderr, "teqwrite: cannot write %s\n", argv[2]);
    return 1;
  }
  out.write(builder.bytes().data(), builder.bytes().size());
  // The result of close decides the exit status, so a failure it reports does not pass as success.
  return out.close() ? 0 : 1;
}
