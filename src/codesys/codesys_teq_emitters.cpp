// The page writer's object emitters and the common painter record. Every rule is
// one function that writes its records only when asked and always answers how
// many it writes, so each count is the number of records that follow it.
#include "codesys/codesys_teq_emitters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/codesys_teq_actions.h"
#include "core/log.h"
#include "core/trace.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

namespace {

// Turns one CDS element at a time into records of the page stream. An emitter fixes the shape
// kind, has the bounds checked against the view, writes attributes and object header, and then the
// common record: the actions, then the repaints, each block preceded by its count. The same rule
// functions run twice, first with write false to get that count and then with write true, so both
// passes must take the same branches. Polygons, polylines and lines append their points after the
// common record. Extra records from a caller travel in the shared extras, which the common record
// uses and then clears.
void v(int32_t n) { CODESYSTEQWRITER_writeVarint(n); }
// Null goes out as an empty string, so callers may pass an absent text; pressAction relies on this
// for a missing destination.
void op(int kind, const char* text) { CODESYSTEQWRITER_writeOperand(kind, text != nullptr ? text : ""); }
// The condition that holds without a test: 3 followed by 4. A comparison starts 3, 0 instead and
// is followed by its operands, so a record ends with one form or the other.
void always() { v(3), v(4); }

// The format must hold exactly one int conversion; "$BS12_hideRes.%i" with 7 gives
// "$BS12_hideRes.7". A result longer than 63 characters is cut.
std::string numbered(const char* format, int32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// The name of a generated variable, made only when a record names it: most
// elements have no list behind most properties.
struct Generated {
  // Only the pointer is kept, so the format must outlive the object; the string literals used here
  // do.
  const char* format;
  int32_t n;
  std::string text() const { return numbered(format, n); }
};

bool v2Mode() { return !CODESYSTEQWRITER_hooks().isBeckhoff(); }

// Shared between a caller, who fills it through CODESYSTEQWRITER_commonExtras, and the next common
// record, which writes it and resets it.
CdsCommonExtras extras{};

// The count is taken from the field, not from the callback, so writeActions must write exactly
// extras.actions records. Otherwise the count already in the stream no longer matches what follows
// it. A count without a callback adds nothing.
int32_t extraActions(bool write) {
  if (extras.actions <= 0 || extras.writeActions == nullptr) return 0;
  if (write) extras.writeActions(extras.context);
  return extras.actions;
}

int32_t extraRepaints(bool write) {
  if (extras.repaints <= 0 || extras.writeRepaints == nullptr) return 0;
  if (write) extras.writeRepaints(extras.context);
  return extras.repaints;
}

// An action of a code with empty operands.
int32_t plainAction(bool write, int code, int trigger, void (*condition)()) {
  if (write) {
    // An action record is 7, the trigger, the code, two operands, the number of parameters and a
    // condition. The 0 after the operands means no parameter follows; pressAction shows the form
    // with one.
    v(7), v(trigger), v(code);
    op(VK_STRING, ""), op(VK_STRING, "");
    v(0);
    condition();
  }
  return 1;
}

// Holds while "currentuserlevel" equals n, because comparison 1 means equal. It is used for the
// level actions as well as for the level repaints.
void levelCondition(int n) {
  char text[12];  // room for any int
  std::snprintf(text, sizeof text, "%d", n);
  v(3), v(0);
  CODESYSTEQWRITER_writeComparisonOperand(1, VK_STRING, text, VK_PPO, "currentuserlevel");
}

// One record covers one level, so an element or frame with three marked levels gets three of these
// actions.
int32_t levelAction(bool write, int n) {
  if (write) {
    v(7), v(3), v(15);
    op(VK_STRING, ""), op(VK_STRING, "");
    v(0);
    levelCondition(n);
  }
  return 1;
}

// An empty list writes nothing and counts 0, which lets the callers pass each property without
// testing it first.
int32_t listAction(bool write, const CdsTokenList& list, const Generated& name) {
  if (list.count == 0) return 0;
  if (write) {
    v(7), v(3), v(15);
    op(VK_STRING, ""), op(VK_STRING, "");
    v(0);
    CODESYSTEQWRITER_writeListCondition(&list, name.text().c_str(), 0);
  }
  return 1;
}

// Input can also come from a caller's extras, but only when they are flagged as input and really
// bring actions. Steps that depend on input, such as the pressed colours of a button, then treat
// the element like one with its own actions.
bool hasInput(const CdsElement* e) { return e->actions.count > 0 || (extras.input != 0 && extras.actions > 0); }

// The input actions of the list, in order.
int32_t inputActions(bool write, const CdsActionList& list) {
  // Sums the records, not the list nodes: one node can produce one, two, three or, for type 6, as
  // many actions as its assignment needs. Types without a case write and count nothing.
  int32_t n = 0;
  for (const CdsActionNode* node = list.head; node != nullptr; node = node->next) {
    const CdsAction& a = node->action;
    const int dk = CDSCONV_operandKind(a.destinationKind), sk = CDSCONV_operandKind(a.sourceKind);
    switch (a.type) {
      case 1:
        if (write) CODESYSTEQWRITER_writeWriteAction(a.source, sk, a.destination, dk, a.trigger);
        n += 1;
        break;
      case 2:
        if (write) {
          v(7), v(a.trigger), v(19);
          op(VK_STRING, ""), op(dk, a.destination);
          v(0);
          always();
        }
        n += 1;
        break;
      case 3:
      case 4: {
        // A momentary action needs a write on press and the opposite write on release: type 3
        // writes "1" then "0", type 4 "0" then "1". A PPO or PWPPO destination gets a code 40
        // action between them, so n must grow by 3 instead of 2.
        const bool ppo = dk == VK_PPO || dk == VK_PWPPO;
        if (write) {
          CODESYSTEQWRITER_writeWriteAction(a.type == 3 ? "1" : "0", VK_STRING, a.destination, dk, 0);
          if (ppo) {
            v(7), v(0), v(40);
            op(VK_STRING, ""), op(VK_STRING, a.type == 3 ? "250" : "200");
            v(0);
            always();
          }
          CODESYSTEQWRITER_writeWriteAction(a.type == 3 ? "0" : "1", VK_STRING, a.destination, dk, 1);
        }
        n += ppo ? 3 : 2;
        break;
      }
      case 5:
        if (write) CODESYSTEQWRITER_writeIncrementAction(a.source, sk, a.destination, dk, a.trigger);
        n += 1;
        break;
      case 6:
        // Called in both passes, because only writeAssignment knows how many actions the
        // expression takes; its last argument decides whether they are written.
        n += CODESYSTEQWRITER_writeAssignment(&a.expression, a.destination, dk, write ? 1 : 0);
        break;
      case 7:
        if (write) {
          v(7), v(1), v(40);
          op(VK_STRING, ""), op(sk, a.source);
          v(0);
          always();
        }
        n += 1;
        break;
      default: break;
    }
  }
  return n;
}

// Each level owns two neighbouring bits, level 0 the lowest pair. For level 3 the pair is bits 6
// and 7, so mask 0x40 makes this true for level 3 and bothBits false, while 0xC0 makes both true.
bool firstBit(uint32_t mask, int level) { return (mask >> (2 * level) & 1u) != 0; }
// Both bits imply the first one, so such a level produces an action in actions() and also a
// repaint in repaints().
bool bothBits(uint32_t mask, int level) { return (mask >> (2 * level) & 3u) == 3u; }

// A group that wrote its own actions takes the input for the elements inside it.
bool frameTakesInput(const CdsElement* e) {
  // Walks outward through all parents, so a group several levels up also takes the input.
  for (const CdsFrame* f = e->frame; f != nullptr; f = f->parent)
    if (f->actionsEmitted != 0) return true;
  return false;
}

// An action on press whose destination is a CO and whose parameter, if any, a text.
int32_t pressAction(bool write, int code, const char* destination, const char* parameter = nullptr) {
  if (write) {
    v(7), v(0), v(code);
    // The kind changes with the destination: a missing one is written as an empty string operand,
    // not as a CO without a name.
    op(destination != nullptr ? VK_CO : VK_STRING, destination), op(VK_STRING, "");
    // Only a null parameter is left out. An empty one is still counted as 1 and written, which a
    // drop-down without an item list depends on.
    v(parameter != nullptr ? 1 : 0);
    if (parameter != nullptr) op(VK_STRING, parameter);
    always();
  }
  return 1;
}

// A drop-down opens its entries on press and writes the chosen line's index into
// the CO its text names and the line's text into its selection variable; a file
// viewer writes the chosen line into its variable.
int32_t listActions(bool write, const CdsElement* e) {
  int32_t n = 0;
  if (e->shapeKind == 15) {
    n += pressAction(write, 8, nullptr, e->itemList != nullptr ? e->itemList : "");
    n += pressAction(write, 6, e->text);
    if (e->selectVariable[0] != '\0') n += pressAction(write, 7, e->selectVariable);
  } else if (e->shapeKind == 9 && e->selectVariable[0] != '\0') {
    n += pressAction(write, 7, e->selectVariable);
  }
  return n;
}

// Writes or counts the element's whole action block. A group that takes input suppresses only the
// element's own input, list and keypad actions; disable, hide and level actions are still written,
// since they have no part in handling the press.
int32_t actions(bool write, const CdsElement* e) {
  int32_t n = 0;
  // The code 36 action appears exactly once, but its place depends on the list: after the input
  // when there is exactly one action, before it otherwise, also when there is none.
  const bool marker = e->actions.count != 1;
  const bool framed = frameTakesInput(e);
  if (marker) n += plainAction(write, 36, 3, always);
  if (!framed) n += inputActions(write, e->actions) + listActions(write, e);
  if (!marker) n += plainAction(write, 36, 3, always);
  // Only text fields that show a text and accept input get the code 3 action. The title is a
  // separate write on press into "_KEYPAD_TEXT", which adds a second record to the count.
  if (e->shapeKind == 5 && e->textKind != 0 && (e->style & CDS_STYLE_TEXT_INPUT) != 0 && !framed) {
    n += plainAction(write, 3, 0, always);
    // The keypad shows the element's dialog title.
    if (e->inputDialogTitle != nullptr && e->inputDialogTitle[0] != '\0') {
      if (write) CODESYSTEQWRITER_writeWriteAction(e->inputDialogTitle, VK_STRING, "_KEYPAD_TEXT", VK_CO, 0);
      ++n;
    }
  }
  if (v2Mode() && (e->style & CDS_STYLE_TEXT_OVER_SHAPE) == 0 && !hasInput(e) && !framed)
    n += plainAction(write, 45, 0, always);
  n += listAction(write, e->dynamics[CDS_PROP_DISABLE], Generated{"$BS12_disableRes.%i", static_cast<int32_t>(e->elementNumber)});
  const CdsTokenList& hide = e->dynamics[CDS_PROP_HIDE];
  const bool bit21 = (e->style & (1u << 21)) != 0, bit9 = (e->style & CDS_STYLE_TEXT_OVER_SHAPE) != 0;
  // Outside Beckhoff mode a hidden element also gets an action carrying its hide condition. It is
  // left out with style bit 21, and for an element that has no input and is text over a shape.
  if (v2Mode() && hide.count > 0 && !bit21 && !(!hasInput(e) && bit9)) {
    if (write) {
      v(7), v(3), v(15);
      op(VK_STRING, ""), op(VK_STRING, "");
      v(0);
      // Table cells share a variable by cell number, other elements have one by element number.
      // Step 22 of repaints() chooses in the same way; if the two differed, the action and the
      // repaint would test different variables.
      const std::string name = (e->style & CDS_STYLE_TABLE_CELL) != 0 ? numbered("$BS12_hideCellRes.%i", e->cellNumber)
                                                                         : numbered("$BS12_hideRes.%i", e->elementNumber);
      CODESYSTEQWRITER_writeInputCondition(e, name.c_str());
    }
    ++n;
  }
  // Conditions of every enclosing frame are added, innermost first. A frame's disable list counts
  // in both modes, its hide list only outside Beckhoff mode.
  for (const CdsFrame* f = e->frame; f != nullptr; f = f->parent) {
    n += listAction(write, f->dynamics[CDS_GROUP_DISABLE], Generated{"$BS12_g_disableRes.%d", f->index});
    if (v2Mode()) n += listAction(write, f->dynamics[CDS_GROUP_HIDE], Generated{"$BS12_g_hideRes.%d", f->index});
    for (int level = 0; level < 8; ++level)
      if (firstBit(f->accessMask, level)) n += levelAction(write, level);
  }
  for (int level = 0; level < 8; ++level)
    if (firstBit(e->accessMask, level)) n += levelAction(write, level);
  // The caller's actions come last, after all the element's own.
  n += extraActions(write);
  return n;
}

// A repaint record: form 11, the property, a value and a condition.
int32_t repaint(bool write, int property, int kind, const char* value, void (*condition)() = always) {
  if (write) {
    v(11), v(property);
    op(kind, value);
    condition();
  }
  return 1;
}

// The same with the name of a generated variable, made only for the write.
int32_t repaint(bool write, int property, int kind, const Generated& value) {
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // for the whole call. The count pass builds no string.
  return write ? repaint(true, property, kind, value.text().c_str()) : 1;
}

// Writes the value under the list's condition. The list and the generated name are both handed on,
// so the condition writer can use either; invert goes through unchanged.
int32_t repaintIf(bool write, int property, int kind, const char* value, const CdsTokenList& list,
                  const std::string& name, int invert) {
  if (write) {
    v(11), v(property);
    op(kind, value);
    CODESYSTEQWRITER_writeListCondition(&list, name.c_str(), invert);
  }
  return 1;
}

int32_t repaintIf(bool write, int property, int kind, const char* value, const CdsTokenList& list,
                  const Generated& name, int invert) {
  return write ? repaintIf(true, property, kind, value, list, name.text(), invert) : 1;
}

// A repaint whose condition compares two operands (1 equal, 3 not equal).
int32_t repaintCompare(bool write, int property, int kind, const char* value, int comparison, int leftKind,
                       const char* left, int rightKind, const char* right) {
  if (write) {
    v(11), v(property);
    op(kind, value);
    v(3), v(0);
    CODESYSTEQWRITER_writeComparisonOperand(comparison, leftKind, left, rightKind, right);
  }
  return 1;
}

int32_t repaintColor(bool write, int property, const CdsRgb& c) {
  if (write) {
    // Three raw bytes without a terminator. A component may be 0, so the operand's kind, not a
    // string length, has to tell how much to read.
    const uint8_t rgb[3] = {c.red, c.green, c.blue};
    v(11), v(property);
    CODESYSTEQWRITER_writeOperand(VK_COLOR, reinterpret_cast<const char*>(rgb));
    always();
  }
  return 1;
}

// A property from a list: its single token or the generated variable.
int32_t listValue(bool write, int property, const CdsTokenList& list, const Generated& name) {
  if (list.count == 0) return 0;
  // One token can be named directly with its own kind. A longer list is an expression, which a
  // repaint record cannot hold, so the record names the generated variable that carries the
  // result.
  if (list.count == 1 && list.head != nullptr)
    return repaint(write, property, CDSCONV_operandKind(list.head->token.kind), list.head->token.text);
  return repaint(write, property, VK_CO, name.text().c_str());
}

// The whole text has to be consumed: "12.5" is a number, "12px", "12 " and an empty text are not.
// As strtod does the parsing, forms such as "1e3" pass too.
bool isNumber(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  std::strtod(text, &end);
  return end != nullptr && *end == '\0';
}

// Seven characters and the terminator fill the buffer exactly: 255, 128, 0 gives "#ff8000".
std::string colorText(const CdsRgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%.2x%.2x%.2x", c.red, c.green, c.blue);
  return text;
}

// A pressed button's colour: the list's token or variable, else the colour as text.
int32_t alarmColor(bool write, int property, const CdsTokenList& list, const Generated& name, const CdsRgb& c) {
  // Both branches yield exactly one record, since listValue returns 0 only for an empty list.
  if (list.count > 0) return listValue(write, property, list, name);
  return write ? repaint(true, property, VK_STRING, colorText(c).c_str()) : 1;
}

// When a colour toggle shows its alarm colours.
struct ToggleCondition {
  // The list and name are borrowed. In repaints() the name points into a local string that has to
  // live until the last toggled() call.
  const CdsTokenList* list;
  const char* name;
  bool modeBits;
  const CdsTokenNode *variable, *constant, *operation;  // a comparison list with the mode bits
};

// Without the mode bits the toggle list itself is the condition. With them the list is read as
// variable, constant, operator, and written as a direct comparison.
void writeToggleCondition(const ToggleCondition& t) {
  if (!t.modeBits) {
    CODESYSTEQWRITER_writeListCondition(t.list, t.name, 0);
    return;
  }
  const int code = t.operation != nullptr ? CDSCONV_classifyOperator(t.operation->token.text) : 0;
  // A missing operator gives code 0 and ends here as an unconditional record. This also protects
  // the lines below: variable and constant are dereferenced only when an operator is present, and
  // repaints() sets the three pointers together.
  if (code < 1 || code > 7) {
    always();
    return;
  }
  v(3), v(0);
  CODESYSTEQWRITER_writeComparisonOperand(code, VK_PPO, t.variable->token.text, VK_STRING, t.constant->token.text);
}

int32_t toggled(bool write, int property, const CdsTokenList& alarm, const Generated& alarmName, const CdsRgb& c,
                const ToggleCondition& t) {
  if (write) {
    v(11), v(property);
    // The alarm colour comes from the fixed colour for an empty list, from the token for a single
    // one, and from the generated variable for a longer one. Only the condition at the end sets
    // this record apart from a plain colour repaint.
    if (alarm.count == 0) {
      const uint8_t rgb[3] = {c.red, c.green, c.blue};
      CODESYSTEQWRITER_writeOperand(VK_COLOR, reinterpret_cast<const char*>(rgb));
    } else if (alarm.count == 1 && alarm.head != nullptr) {
      op(CDSCONV_operandKind(alarm.head->token.kind), alarm.head->token.text);
    } else {
      op(VK_CO, alarmName.text().c_str());
    }
    writeToggleCondition(t);
  }
  return 1;
}

// Writes or counts the element's whole repaint block, in the numbered order. It reads shapeKind in
// many steps, so the emitter must have set the final kind before this runs.
int32_t repaints(bool write, const CdsElement* e) {
  int32_t n = 0;
  // Generated names use different numbers: results by elementNumber, offsets and rotation by
  // dynamicIndex, and a few texts, fonts and alignments by recordNumber. Mixing them up gives a
  // name that nothing else refers to.
  const int32_t number = e->elementNumber, index = e->dynamicIndex;
  // Mode 2 selects the PW kinds for variables, and any mode other than 0 turns a kind 2 text from
  // VK_LANG into VK_PPO.
  const int inputMode = static_cast<int>((e->style & CDS_STYLE_TEXT_INPUT) >> 10);
  // 1. The text.
  if (e->textKind != 0) {
    const int property = e->shapeKind == CDS_SHAPE_BUTTON ? 1 : 5;
    switch (e->textKind) {
      case 1: n += repaint(write, property, inputMode == 2 ? VK_PWPPO : VK_PPO, e->text); break;
      case 2: n += repaint(write, property, inputMode != 0 ? VK_PPO : VK_LANG, e->text); break;
      case 3: n += repaint(write, property, VK_STRING, e->text); break;
      case 4: n += repaint(write, property, VK_FILE, e->fileName); break;
      case 5: {
        const int k = inputMode == 2 ? VK_PWCO : VK_CO;
        // Without a text of its own the element shows the generated display variable.
        n += e->text[0] != '\0' ? repaint(write, property, k, e->text)
                                 : repaint(write, property, k, Generated{"$BS64_textDispRes.%i", number});
        break;
      }
      case 33: {
        // The enumeration's text of the value, and the value itself while it is being toggled.
        std::string shown = std::string("$BS64_enum_") + e->text + "[@CO_" + e->text + "@]";
        // For the text "Mode" the name is "$BS64_enum_Mode[@CO_Mode@]": the value of Mode indexes
        // the enumeration's texts. Names longer than 255 characters are cut.
        shown.resize(std::min<size_t>(shown.size(), 255));
        n += repaint(write, property, inputMode == 2 ? VK_PWCO : VK_CO, shown.c_str());
        n += repaintCompare(write, property, VK_PPO, e->text, 1, VK_CO,
                            numbered("$BS12_toggleSrc.%d", e->recordNumber).c_str(), VK_STRING, "1");
        break;
      }
      default: n += repaint(write, property, VK_STRING, ""); break;
    }
  }
  // 2. The secondary text.
  if (e->secondTextKind != 0) {
    // Indexed directly by the kind, so entry 0 is only a filler: kind 0 never gets here, and kinds
    // above 5 fall back to an empty VK_STRING. Kind 4 takes the file name instead of the text.
    const int kinds[] = {VK_STRING, VK_PPO, VK_LANG, VK_STRING, VK_FILE, VK_CO};
    const int k = e->secondTextKind >= 1 && e->secondTextKind <= 5 ? kinds[e->secondTextKind] : VK_STRING;
    const char* value = e->secondTextKind == 4 ? e->fileName : e->secondTextKind <= 5 ? e->text : "";
    n += repaint(write, 79, k, value);
  }
  // 3. A bitmap scaled isotropically.
  const uint32_t bitmapMode = (e->style & CDS_STYLE_BITMAP_MODE) >> 15;
  if ((e->textKind == 4 || e->secondTextKind == 4) && bitmapMode == 1)
    n += repaint(write, 9, VK_STRING, (e->style & CDS_STYLE_BITMAP_FLAG) != 0 ? "1" : "");
  // 4. Text colour and alignment of buttons and text fields.
  const bool button = e->shapeKind == CDS_SHAPE_BUTTON, textual = button || e->shapeKind == 5 || e->shapeKind == 15;
  // A button whose two texts are both bitmaps has no text to colour or align. A drop-down gets
  // colour and alignment but not property 76.
  if (textual && !(button && e->textKind == 4 && e->secondTextKind == 4)) {
    if (e->shapeKind != 15) n += repaint(write, 76, VK_STRING, "");
    const CdsTokenList& colour = e->dynamics[CDS_PROP_TEXT_COLOR];
    // A colour list wins over the fixed font colour; without either, no colour record is written.
    if (colour.count > 0) {
      n += listValue(write, 62, colour, Generated{"$BS12_fontColRes.%i", number});
    } else if ((e->style & CDS_STYLE_FONT_COLOR) != 0) {
      n += repaintColor(write, 62, e->fontColor);
    }
    if (e->textAlignment != 0x80) {
      // Bits 0 to 3 map to these properties in order, and several may be set: 0x05 has bits 0 and
      // 2 and writes properties 6 and 8. The value 0x80 is no combination of bits but the sign for
      // alignment by variable.
      const int properties[4] = {6, 7, 8, 30};
      for (int bit = 0; bit < 4; ++bit)
        if ((e->textAlignment >> bit & 1) != 0) n += repaint(write, properties[bit], VK_STRING, "");
    } else {
      // Alignment by variable: the event painter splits it into these two.
      const std::string hor = numbered("$BS12_txtAlHor.%d", e->recordNumber);
      const std::string ver = numbered("$BS12_txtAlVer.%d", e->recordNumber);
      // Which alignment applies is known only when the page runs, so all four records are written,
      // each under its own comparison. Horizontal 1 and 2 select properties 7 and 8, vertical 1
      // and 2 select 6 and 30.
      n += repaintCompare(write, 7, VK_STRING, "", 1, VK_CO, hor.c_str(), VK_STRING, "1");
      n += repaintCompare(write, 8, VK_STRING, "", 1, VK_CO, hor.c_str(), VK_STRING, "2");
      n += repaintCompare(write, 6, VK_STRING, "", 1, VK_CO, ver.c_str(), VK_STRING, "1");
      n += repaintCompare(write, 30, VK_STRING, "", 1, VK_CO, ver.c_str(), VK_STRING, "2");
    }
  }
  // 5. The tooltip.
  if (e->tooltip[0] != '\0') n += repaint(write, 104, VK_STRING, e->tooltip);
  // 6. Buttons, text fields and drop-downs drawn as shapes.
  if (textual && (e->style & CDS_STYLE_INTERIOR) != 0 && (e->style & (1u << 8)) != 0)
    n += repaint(write, 44, VK_STRING, "");
  // 7. Always.
  n += repaint(write, 75, VK_STRING, "");
  // 8. Rounded rectangles.
  if (e->shapeKind == CDS_SHAPE_ROUND_RECT) n += repaint(write, 45, VK_STRING, "");
  // 9. Pie angles.
  if (e->shapeKind == CDS_SHAPE_PIE) {
    const CdsTokenList &start = e->dynamics[CDS_PROP_ANGLE1], &end = e->dynamics[CDS_PROP_ANGLE2];
    // The two angle records go together: as soon as one list is a single token, both are written
    // and the other angle may be empty. If neither is a single token, no angle record appears
    // here.
    const bool startToken = start.count == 1 && start.head != nullptr, endToken = end.count == 1 && end.head != nullptr;
    if (startToken || endToken) {
      n += startToken ? repaint(write, 34, CDSCONV_operandKind(start.head->token.kind), start.head->token.text)
                      : repaint(write, 34, VK_STRING, "");
      n += endToken ? repaint(write, 35, CDSCONV_operandKind(end.head->token.kind), end.head->token.text)
                    : repaint(write, 35, VK_STRING, "");
    }
    if (bitmapMode != 1) n += repaint(write, 47, VK_STRING, "4");
  }
  // 10. Fill and frame flags.
  if (e->shapeKind != CDS_SHAPE_POLYLINE && e->dynamics[CDS_PROP_FILL_FLAGS].count > 0)
    n += repaintIf(write, 41, VK_STRING, "", e->dynamics[CDS_PROP_FILL_FLAGS], Generated{"$BS12_fillFlagRes.%i", number}, 1);
  // The flag conditions pass invert 1, while the toggles in step 18 use the same properties 40 and
  // 41 with 0.
  if (e->dynamics[CDS_PROP_FRAME_FLAGS].count > 0)
    n += repaintIf(write, 40, VK_STRING, "", e->dynamics[CDS_PROP_FRAME_FLAGS], Generated{"$BS12_frmFlagRes.%i", number}, 1);
  // 11. The format's name (dates, times, booleans); limits need one, so without it the variable's type gives it.
  const CdsTokenList* limits[4] = {&e->dynamics[CDS_PROP_INPUT_MIN], &e->dynamics[CDS_PROP_INPUT_MAX],
                                   &e->dynamics[CDS_PROP_LOWER_BOUND], &e->dynamics[CDS_PROP_UPPER_BOUND]};
  bool anyLimit = false;
  for (const CdsTokenList* l : limits) anyLimit = anyLimit || l->count > 0;
  if (e->formatKey[0] != '\0') {
    n += repaint(write, 80, VK_STRING, e->formatKey);
  } else if (anyLimit) {
    // Stays empty when the variable's type is unknown, marked by a negative value; the record is
    // still written, because the limits below need it in front of them.
    char format[64] = "";
    if (e->textVariableType >= 0) CDSCONV_typeToValueKind(format, e->textVariableType);
    n += repaint(write, 80, VK_STRING, format);
  }
  // 12. Limits.
  if (anyLimit) {
    // In the order of limits. One limit is enough to write all four records; those that are absent
    // or are longer expressions get an empty string.
    const int properties[4] = {81, 82, 94, 95};
    for (int i = 0; i < 4; ++i) {
      const CdsTokenList& l = *limits[i];
      if (l.count == 1 && l.head != nullptr) {
        const CdsToken& t = l.head->token;
        const int kind = CDSCONV_operandKind(t.kind);
        // Only literals are tested, since a variable's name is not expected to be a number. The
        // literal "abc" as input minimum or maximum becomes empty, but stays "abc" as lower or
        // upper bound.
        const bool notNumber = kind == VK_STRING && !isNumber(t.text);
        n += repaint(write, properties[i], kind, notNumber && i < 2 ? "" : t.text);
      } else {
        n += repaint(write, properties[i], VK_STRING, "");
      }
    }
  }
  // 13. The keypad.
  if (const uint32_t keypad = (e->style & CDS_STYLE_INPUT_TYPE) >> 12; keypad != 0)
    n += repaint(write, 72, VK_STRING, keypad == 1 ? "keypad.teq" : keypad == 2 ? "alphapad.teq" : "");
  // 14. A toggle button shows itself pressed while its variable is set.
  const bool bit8 = (e->style & (1u << 8)) != 0, bit19 = (e->style & (1u << 19)) != 0;
  if (button && bit8 && (e->style & (1u << 20)) != 0 && !bit19 && hasInput(e)) {
    // Only the first type 2 action in the list decides the pressed look. For an inverted one the
    // button appears pressed while the variable equals "0".
    for (const CdsActionNode* node = e->actions.head; node != nullptr; node = node->next)
      if (node->action.type == 2) {
        const CdsAction& a = node->action;
        n += repaintCompare(write, 70, VK_STRING, "", 1, CDSCONV_operandKind(a.destinationKind), a.destination,
                            VK_STRING, a.inverted != 0 ? "0" : "1");
        break;
      }
  }
  // 15. Colours.
  n += listValue(write, 39, e->dynamics[CDS_PROP_FILL_COLOR], Generated{"$BS12_intColRes.%i", number});
  n += listValue(write, 38, e->dynamics[CDS_PROP_FRAME_COLOR], Generated{"$BS12_outColRes.%i", number});
  // 16. A button's colours while pressed.
  if (button && bit8 && hasInput(e) && !bit19) {
    n += alarmColor(write, 98, e->dynamics[CDS_PROP_FILL_COLOR_ALARM], Generated{"$BS12_intAlmColRes.%i", number},
                    e->fillColorAlarm);
    n += alarmColor(write, 99, e->dynamics[CDS_PROP_FRAME_COLOR_ALARM], Generated{"$BS12_outAlmColRes.%i", number},
                    e->frameColorAlarm);
  }
  // 17. Outline-fill flags and line width.
  n += listValue(write, 92, e->dynamics[CDS_PROP_OUTLINE_FILL_FLAGS], Generated{"$BS12_outlineFillFlagRes.%i", number});
  n += listValue(write, 84, e->dynamics[CDS_PROP_LINE_WIDTH], Generated{"$BS12_outlineWidthRes.%i", number});
  // 18. Colour toggles.
  const CdsTokenList& toggle = e->dynamics[CDS_PROP_TOGGLE_COLOR];
  // This style bit changes how several properties are read: it turns the toggle list into a
  // comparison, stops the movement offsets of step 19 and makes step 28 take tokens from the top
  // and bottom lists.
  const bool modeBits = (e->style & CDS_STYLE_NO_EDGE_COLORS) != 0;
  if (toggle.count > 0) {
    const std::string toggleName = numbered("$BS12_toggleColorRes.%i", number);
    const CdsTokenNode* a = toggle.head;
    const CdsTokenNode* b = a != nullptr ? a->next : nullptr;
    const CdsTokenNode* c = b != nullptr ? b->next : nullptr;
    // Anything but exactly three tokens leaves the three pointers null, and writeToggleCondition
    // then writes an unconditional record.
    const bool comparison = modeBits && toggle.count == 3 && c != nullptr;
    const ToggleCondition condition{&toggle, toggleName.c_str(), modeBits, comparison ? a : nullptr,
                                    comparison ? b : nullptr, comparison ? c : nullptr};
    // Properties 38 and 39 may already have been written in step 15; these records follow with the
    // toggle condition attached.
    n += toggled(write, 38, e->dynamics[CDS_PROP_FRAME_COLOR_ALARM], Generated{"$BS12_outAlmColRes.%i", number},
                 e->frameColorAlarm, condition);
    if (e->shapeKind != CDS_SHAPE_POLYLINE)
      n += toggled(write, 39, e->dynamics[CDS_PROP_FILL_COLOR_ALARM], Generated{"$BS12_intAlmColRes.%i", number},
                   e->fillColorAlarm, condition);
    if (e->textKind != 4 && e->shapeKind != CDS_SHAPE_LINE) {
      // A shape without an interior or an outline would have nothing to show the alarm colour on,
      // so the flags 41 and 40 are also made to depend on the toggle.
      if (e->shapeKind != CDS_SHAPE_POLYLINE && (e->style & CDS_STYLE_INTERIOR) == 0)
        n += repaintIf(write, 41, VK_STRING, "", toggle, toggleName, 0);
      if ((e->style & CDS_STYLE_OUTLINE) == 0) n += repaintIf(write, 40, VK_STRING, "", toggle, toggleName, 0);
    }
  }
  // 19. Offsets and movement.
  if (e->dynamics[CDS_PROP_X_OFFSET].count > 0) n += repaint(write, 52, VK_CO, Generated{"$BS12_xOffRes.%i", index});
  // Also needed in step 24, where a moving element's centre of rotation has to come from
  // variables.
  bool moves = false;
  for (int32_t l : {CDS_PROP_LEFT, CDS_PROP_RIGHT, CDS_PROP_TOP, CDS_PROP_BOTTOM, CDS_PROP_SCALE})
    moves = moves || e->dynamics[l].count > 0;
  if ((e->style & CDS_STYLE_NO_EDGE_COLORS) == 0 && moves) {
    // One moving edge is enough to write all four offsets.
    n += repaint(write, 52, VK_CO, Generated{"$BS12_XOffset.%i", index});
    n += repaint(write, 53, VK_CO, Generated{"$BS12_YOffset.%i", index});
    n += repaint(write, 54, VK_CO, Generated{"$BS12_WOffset.%i", index});
    n += repaint(write, 55, VK_CO, Generated{"$BS12_HOffset.%i", index});
  }
  if (e->dynamics[CDS_PROP_Y_OFFSET].count > 0) n += repaint(write, 53, VK_CO, Generated{"$BS12_yOffRes.%i", index});
  // 20. The display format the value is written into.
  if (e->textKind != 0 && e->format[0] != '\0' && e->shapeKind != 15)
    n += repaint(write, 67, e->formatKind > 0 ? e->formatKind : VK_STRING, e->format);
  // 21. A font by variables.
  if ((e->style & CDS_STYLE_FONT_WRITTEN) != 0)
    n += repaint(write, 42, VK_CO, Generated{"$BS64_fontRes.%i", static_cast<int32_t>(e->recordNumber)});
  // 22. Hidden.
  if (e->dynamics[CDS_PROP_HIDE].count > 0) {
    const Generated name = (e->style & CDS_STYLE_TABLE_CELL) != 0 ? Generated{"$BS12_hideCellRes.%i", e->cellNumber}
                                                                     : Generated{"$BS12_hideRes.%i", number};
    n += repaintIf(write, 2, VK_STRING, "", e->dynamics[CDS_PROP_HIDE], name, 0);
  }
  // 23. The enclosing frames.
  for (const CdsFrame* f = e->frame; f != nullptr; f = f->parent) {
    // Each enclosing frame adds records of its own, so a property may occur several times in one
    // block: an element with an x offset inside two frames that also have one gets three records
    // of property 52.
    if (f->dynamics[CDS_GROUP_HIDE].count > 0)
      n += repaintIf(write, 2, VK_STRING, "", f->dynamics[CDS_GROUP_HIDE], Generated{"$BS12_g_hideRes.%i", f->index}, 0);
    if (f->dynamics[CDS_GROUP_X_OFFSET].count > 0)
      n += repaint(write, 52, VK_CO, Generated{"$BS12_g_xOffRes.%i", f->index});
    if (f->dynamics[CDS_GROUP_Y_OFFSET].count > 0)
      n += repaint(write, 53, VK_CO, Generated{"$BS12_g_yOffRes.%i", f->index});
    bool groupMoves = false;
    for (int32_t l : {CDS_GROUP_LEFT, CDS_GROUP_RIGHT, CDS_GROUP_TOP, CDS_GROUP_BOTTOM, CDS_GROUP_SCALE})
      groupMoves = groupMoves || f->dynamics[l].count > 0;
    if (groupMoves) {
      char suffix[32];
      // Group movement is kept per element and frame, element first: dynamicIndex 4 in frame 2
      // reads "$BS12_g_XOffset.4.2". The group's plain offsets and rotation are named by the frame
      // alone.
      std::snprintf(suffix, sizeof suffix, ".%d.%d", index, f->index);
      for (const auto& [property, stem] : {std::pair{52, "$BS12_g_XOffset"}, {53, "$BS12_g_YOffset"},
                                           {54, "$BS12_g_WOffset"}, {55, "$BS12_g_HOffset"}})
        n += repaint(write, property, VK_CO, (std::string(stem) + suffix).c_str());
    }
    if (f->dynamics[CDS_GROUP_ANGLE].count > 0) {
      n += repaint(write, 52, VK_CO, Generated{"$BS12_g_rotResX.%i", f->index});
      n += repaint(write, 53, VK_CO, Generated{"$BS12_g_rotResY.%i", f->index});
    }
    for (int level = 0; level < 8; ++level)
      if (bothBits(f->accessMask, level)) {
        // Property 2 is the one the hide lists use, so a level with both bits hides the element
        // while that level is the current one.
        if (write) {
          v(11), v(2);
          op(VK_STRING, "");
          levelCondition(level);
        }
        ++n;
      }
  }
  // 24. Rotation: polygons, polylines and pies turn their points outside CoDeSys V2 mode; the rest move.
  const CdsTokenList& angle = e->dynamics[CDS_PROP_ANGLE];
  if (angle.count > 0) {
    const uint8_t k = e->shapeKind;
    if (!v2Mode() && (k == CDS_SHAPE_POLYGON || k == CDS_SHAPE_POLYLINE || k == CDS_SHAPE_PIE)) {
      n += listValue(write, 56, angle, Generated{"$BS12_rotRes.%i", index});
      // The centre must follow the shape: a moving one reads it from generated variables, a fixed
      // one gets its coordinates as numbers.
      if (moves) {
        n += repaint(write, 63, VK_CO, Generated{"$BS12_CXOffset.%i", index});
        n += repaint(write, 64, VK_CO, Generated{"$BS12_CYOffset.%i", index});
      } else {
        n += repaint(write, 63, VK_STRING, std::to_string(e->centerX).c_str());
        n += repaint(write, 64, VK_STRING, std::to_string(e->centerY).c_str());
      }
    } else {
      n += repaint(write, 52, VK_CO, Generated{"$BS12_rotResX.%i", index});
      n += repaint(write, 53, VK_CO, Generated{"$BS12_rotResY.%i", index});
    }
  }
  // 25. The third colour.
  if ((e->style & CDS_STYLE_TRANSPARENT_BITMAP) != 0) n += repaintColor(write, 68, e->transparencyColor);
  // 26. The element's own access levels.
  for (int level = 0; level < 8; ++level)
    if (bothBits(e->accessMask, level)) {
      if (write) {
        v(11), v(2);
        op(VK_STRING, "");
        levelCondition(level);
      }
      ++n;
    }
  // 27. File viewers.
  if (e->shapeKind == 9) {
    n += repaint(write, 12, VK_STRING, "");
    // The counterpart of listActions, which writes a code 7 action only when there is a selection
    // variable.
    if (e->selectVariable[0] == '\0') n += repaint(write, 50, VK_STRING, "");
  }
  // 28. Elements drawn from a fourteen-token edge list: its variable, constant and scaled size.
  if (modeBits) {
    const CdsTokenList& top = e->dynamics[CDS_PROP_TOP];
    const CdsTokenNode* t[6] = {};
    int count = 0;
    // Copies at most six nodes, and missing positions stay null. The second, fourth and sixth
    // tokens are used below; an absent one gives an empty value, so a short list does not change
    // the number of records.
    for (const CdsTokenNode* node = top.head; node != nullptr && count < 6; node = node->next) t[count++] = node;
    n += repaint(write, 85, VK_PPO, t[1] != nullptr ? t[1]->token.text : "");
    n += repaint(write, 87, VK_STRING, t[3] != nullptr ? t[3]->token.text : "");
    char size[64] = "";
    if (t[5] != nullptr) {
      // The frame's scale is in thousandths: a size of 50 with scaleY 1500 becomes "75". The G
      // conversion keeps six significant digits, so very large sizes turn to exponent form.
      const double scale = e->frame != nullptr ? e->frame->scaleY / 1000.0 : 1.0;
      std::snprintf(size, sizeof size, "%lG", std::strtod(t[5]->token.text, nullptr) * scale);
    }
    n += repaint(write, 88, VK_STRING, size);
    const CdsTokenList& bottom = e->dynamics[CDS_PROP_BOTTOM];
    // The second variable is taken only from a list of exactly fourteen tokens; otherwise property
    // 86 is left out.
    if (bottom.count == 14 && bottom.head != nullptr && bottom.head->next != nullptr)
      n += repaint(write, 86, VK_PPO, bottom.head->next->token.text);
  }
  // 29. A two-colour gradient, toggled to the alarm colour.
  if ((e->style & CDS_STYLE_GRADIENT) != 0) {
    // Runs from black to the given colour: an angle of 90 and the colour 255, 128, 0 give "2 90
    // #000000 #FF8000".
    auto gradient = [&](const CdsRgb& c) {
      char text[64];
      std::snprintf(text, sizeof text, "2 %i #000000 #%02X%02X%02X", static_cast<int>(e->gradientAngle), c.red, c.green,
                    c.blue);
      return std::string(text);
    };
    // Switching needs the toggle's generated variable, so it is done only for lists of two or more
    // tokens without the mode bits. The two records compare with "0" as equal and not equal, so
    // exactly one of them applies at a time.
    if (modeBits || toggle.count < 2) {
      n += repaint(write, 103, VK_STRING, gradient(e->fillColor).c_str());
    } else {
      const std::string name = numbered("$BS12_toggleColorRes.%i", number);
      n += repaintCompare(write, 103, VK_STRING, gradient(e->fillColor).c_str(), 1, VK_CO, name.c_str(), VK_STRING, "0");
      n += repaintCompare(write, 103, VK_STRING, gradient(e->fillColorAlarm).c_str(), 3, VK_CO, name.c_str(), VK_STRING,
                          "0");
    }
  }
  n += extraRepaints(write);
  return n;
}

// The constants of an object type. The kind becomes the element's shapeKind and steers actions()
// and repaints(), class number and type go into the object header, and the name appears only in
// the trace.
struct Emitter {
  uint8_t kind;
  int classNumber;
  int type;
  const char* name;
};

// The result points to the caller's frame struct, so that struct must live as long as the result.
// Without an enclosing frame the pointer stays null.
TeqWriterElement bridge(const CdsElement* e, TeqWriterFrame* frame) {
  TeqWriterElement w{};
  w.x = e->x, w.y = e->y, w.w = e->width, w.h = e->height;
  w.style = e->style;
  w.fillRed = e->fillColor.red, w.fillGreen = e->fillColor.green, w.fillBlue = e->fillColor.blue;
  w.lineRed = e->frameColor.red, w.lineGreen = e->frameColor.green, w.lineBlue = e->frameColor.blue;
  w.lineStyle = e->lineStyle;
  w.lineWidth = e->lineWidth;
  w.hasText = e->textKind != 0 ? 1 : 0;
  // Copies the full size of the destination, so the element's font name must provide at least that
  // many bytes.
  std::memcpy(w.fontName, e->fontName, sizeof w.fontName);
  w.fontStyle = static_cast<int16_t>(e->fontStyle);
  w.fontSize = static_cast<int16_t>(e->fontHeight);
  w.objectKind = e->shapeKind;
  w.id = e->id;
  if (e->frame != nullptr) {
    frame->x = e->frame->x, frame->y = e->frame->y, frame->w = e->frame->width, frame->h = e->frame->height;
    frame->clipping = e->frame->clip;
    w.frame = frame;
  }
  w.sourceName = "";
  return w;
}

// Steps 2 to 4 of every emitter: 0 when the element is outside the view.
int head(CdsElement* e, const Emitter& m, int actionCount) {
  TeqWriterFrame frame{};
  TeqWriterElement w = bridge(e, &frame);
  if (CODESYSTEQWRITER_checkInView(&w) == 0) return 0;
  // The check works on the bridged copy and may change its bounds, so they are taken back before
  // anything is written. The object header and the points of a line then use the same values.
  e->x = w.x, e->y = w.y, e->width = w.w, e->height = w.h;
  if (TRACE_on(trace::ConverterStage)) {
    LOG_print(0, "  CODESYSTEQWRITER: emit %s, source: \n", m.name);
    LOG_printInt(0, "                    x: %d", e->x);
    LOG_printInt(0, "    y: %d", e->y);
    LOG_printInt(0, "    w: %d", e->width);
    LOG_printInt(0, "    h: %d\n", e->height);
    LOG_printInt(0, "                    actions: %d\n", actionCount);
  }
  CODESYSTEQWRITER_writeAttributes(&w);
  CODESYSTEQWRITER_writeObjectHeader(m.classNumber, m.type, e->x, e->y, e->width, e->height, e->id);
  return 1;
}

int emit(CdsElement* e, const Emitter& m, bool keep = false) {
  // Must come before any counting, because the rules test shapeKind. With keep the element's own
  // kind survives, so a rounded rectangle or a pie still gets its special repaints under a plain
  // object header.
  if (!keep) e->shapeKind = m.kind;
  // This count is used only for the trace; CODESYSTEQWRITER_writeCommonProperties counts again. An
  // element outside the view ends here with nothing written.
  if (head(e, m, actions(false, e)) == 0) return 0;
  CODESYSTEQWRITER_writeCommonProperties(e);
  return 1;
}

// The page reader takes a point count in 16 bits: longer lists are cut there.
constexpr int32_t kMaxPoints = 65535;

void writePoints(const CdsElement* e) {
  // The stored count is written first and must match the nodes in the list. A list of 70000 points
  // writes 65535 and then only its first 65535 points.
  int32_t count = e->points.count;
  if (count > kMaxPoints) {
    LOG_print(0, "CDS Emitter: a shape of %d points is cut to %d points\n", count, kMaxPoints);
    count = kMaxPoints;
  }
  v(count);
  int32_t i = 0;
  for (const CdsPointNode* p = e->points.head; p != nullptr && i < count; p = p->next, ++i)
    CODESYSTEQWRITER_writePoint(p->x, p->y);
}

}  // namespace

// Covers only the records of the action list itself, without the marker, keypad, hide or level
// actions that actions() adds. A null list counts 0.
int32_t CODESYSTEQWRITER_countInputActions(const CdsActionList* list) {
  return list != nullptr ? inputActions(false, *list) : 0;
}

// Each block is counted and then written by the same function. Neither the element, its frames nor
// the extras may change between the two calls, or the count would no longer fit the records.
void CODESYSTEQWRITER_writeCommonProperties(const CdsElement* e) {
  v(8), v(0);
  v(actions(false, e));
  actions(true, e);
  v(repaints(false, e));
  repaints(true, e);
  v(0);
  // Cleared only after both blocks are written, so a caller's additions do not leak into the next
  // element.
  extras = CdsCommonExtras{};
}

// Gives write access to the shared extras. They have to be filled before the emitter is called,
// each count together with its callback.
CdsCommonExtras& CODESYSTEQWRITER_commonExtras() { return extras; }

int CODESYSTEQWRITER_emitRectangle(CdsElement* e) {
  return emit(e, {1, 1, 20, "rectangle"}, e->shapeKind == CDS_SHAPE_ROUND_RECT);
}
int CODESYSTEQWRITER_emitTextfield(CdsElement* e) {
  // The object type depends on whether the field takes input: 24 with it, 26 without.
  return emit(e, {5, 5, (e->style & CDS_STYLE_TEXT_INPUT) != 0 ? 24 : 26, "textfield"});
}
int CODESYSTEQWRITER_emitButton(CdsElement* e) { return emit(e, {3, 3, 22, "button"}); }
int CODESYSTEQWRITER_emitOval(CdsElement* e) { return emit(e, {7, 7, 29, "oval"}, e->shapeKind == CDS_SHAPE_PIE); }
int CODESYSTEQWRITER_emitIGraphic(CdsElement* e) { return emit(e, {10, 10, 31, "iGraphic"}); }
int CODESYSTEQWRITER_emitDropdown(CdsElement* e) { return emit(e, {15, 15, 36, "dropdown"}); }
int CODESYSTEQWRITER_emitFileviewer(CdsElement* e) { return emit(e, {9, 9, 28, "fileviewer"}); }

int CODESYSTEQWRITER_emitPolygon(CdsElement* e) {
  // A flat polygon would have an empty extent, so a size of 0 is raised to 1 before the view
  // check. The change stays in the element.
  if (e->width == 0) e->width = 1;
  if (e->height == 0) e->height = 1;
  if (emit(e, {8, 8, 30, "polygon"}) == 0) return 0;
  writePoints(e);
  return 1;
}

int CODESYSTEQWRITER_emitPolyline(CdsElement* e) {
  if (e->width == 0) e->width = 1;
  if (e->height == 0) e->height = 1;
  // An open line has no area to fill. The bit is cleared in the element itself, before the
  // attributes and repaints are derived from its style.
  e->style &= ~CDS_STYLE_INTERIOR;
  if (emit(e, {13, 13, 34, "polyline"}) == 0) return 0;
  writePoints(e);
  return 1;
}

int CODESYSTEQWRITER_emitLine(CdsElement* e) {
  e->style &= ~CDS_STYLE_INTERIOR;
  // Remembers the signs before the bounds are made positive: 1 for a negative height, 2 for a
  // negative width, 3 for both. With x 100 and width -40 the element becomes x 60, width 40,
  // direction 2.
  int direction = 0;
  if (e->width < 0 && e->height < 0) {
    e->x = static_cast<int16_t>(e->x + e->width), e->y = static_cast<int16_t>(e->y + e->height);
    e->width = static_cast<int16_t>(-e->width), e->height = static_cast<int16_t>(-e->height);
    direction = 3;
  } else if (e->width < 0) {
    e->x = static_cast<int16_t>(e->x + e->width), e->width = static_cast<int16_t>(-e->width);
    direction = 2;
  } else if (e->height < 0) {
    e->y = static_cast<int16_t>(e->y + e->height), e->height = static_cast<int16_t>(-e->height);
    direction = 1;
  }
  if (emit(e, {13, 13, 34, "polyline"}) == 0) return 0;
  // Read after emit, since the view check may have replaced the bounds.
  const int32_t x = e->x, y = e->y, w = e->width, h = e->height;
  v(2);
  // The line runs from (x + w, y) to (x, y + h) in terms of the signed sizes, and each case
  // restates that for the positive ones. For x 10, y 60, width 30, height -40 the box becomes y
  // 20, height 40, direction 1, and the points are (40, 60) and (10, 20).
  switch (direction) {
    case 0: CODESYSTEQWRITER_writePoint(x + w, y), CODESYSTEQWRITER_writePoint(x, y + h); break;
    case 1: CODESYSTEQWRITER_writePoint(x + w, y + h), CODESYSTEQWRITER_writePoint(x, y); break;
    case 2: CODESYSTEQWRITER_writePoint(x, y), CODESYSTEQWRITER_writePoint(x + w, y + h); break;
    default: CODESYSTEQWRITER_writePoint(x, y + h), CODESYSTEQWRITER_writePoint(x + w, y); break;
  }
  return 1;
}

// Writes its own short common record instead of calling CODESYSTEQWRITER_writeCommonProperties: an
// image has no actions, and neither the element's dynamic lists nor the extras are used.
int CODESYSTEQWRITER_emitImage(CdsElement* e) {
  e->shapeKind = 3;
  if (head(e, {3, 3, 25, "image"}, 0) == 0) return 0;
  const bool isotropic = ((e->style & CDS_STYLE_BITMAP_MODE) >> 15) == 1;
  v(8), v(0), v(0);
  // Has to equal the number of repaint calls below: the file alone, or the file and property 9
  // when the bitmap is scaled isotropically.
  v(isotropic ? 2 : 1);
  repaint(true, 1, VK_FILE, e->fileName);
  if (isotropic) repaint(true, 9, VK_STRING, "");
  v(0);
  return 1;
}
