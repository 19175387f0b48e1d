#pragma once
// Action and repaint records of the emulated elements, built as data and written
// in one go, so that the count written before them is always the number written.
#include <cstdint>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "page/teq_values.h"

namespace cdsrec {

// Triggers, action codes and repaint properties the emulated elements write.
constexpr int TRIG_MOUSE_DOWN_CODE = 0;
constexpr int TRIG_MOUSE_UP_CODE = 1;
constexpr int TRIG_REPAINT_CODE = 2;
constexpr int TRIG_GAINED_FOCUS_CODE = 4;
constexpr int ACTION_WRITE = 2;
constexpr int ACTION_INCREMENT = 14;
constexpr int ACTION_OPERATION = 21;
constexpr int ACTION_WRITE_WIDTH = 34;
constexpr int ACTION_WRITE_HEIGHT = 35;
constexpr int ACTION_SLIDER = 38;
constexpr int PROP_FILL_COLOR = 39;
constexpr int PROP_X_OFFSET = 52;
constexpr int PROP_Y_OFFSET = 53;
constexpr int PROP_W_OFFSET = 54;
constexpr int PROP_H_OFFSET = 55;
// Comparison codes.
constexpr int OP_EQ = 1;
constexpr int OP_NE = 3;
constexpr int OP_GT = 4;
constexpr int OP_GE = 5;
constexpr int OP_LT = 6;
constexpr int OP_LE = 7;

struct Operand {
  int kind = VK_STRING;
  std::string text;
};
inline Operand str(const std::string& text) { return {VK_STRING, text}; }
inline Operand co(const std::string& name) { return {VK_CO, name}; }

struct Compare {
  int op;
  Operand left, right;
};
// No comparison: always; one; two joined by AND (or OR with anyOf).
struct Condition {
  std::vector<Compare> compares;
  bool anyOf = false;
};

struct Record {
  int trigger;
  int code;
  Operand destination, source;
  std::vector<Operand> params;
  Condition condition;
};

struct Repaint {
  int property;
  Operand value;
  Condition condition;
};

// The extra records of one page object.
struct Extras {
  std::vector<Record> actions;
  std::vector<Repaint> repaints;
};

// One action of an event painter, or a compiled expression into the record's
// destination (with the record's trigger) when `expression` is given.
struct Step {
  Record record;
  CdsTokenList* expression;
};

void writeOperand(const Operand& o);
void writeCondition(const Condition& c);
void writeRecord(const Record& r);
void writeRepaint(const Repaint& r);
// Hands the records to the next object the emitters write; `input` makes its
// actions count as the object's input.
void arm(Extras& extras, bool input);
// An event painter at (x, y) running the steps.
void emitEventP(int32_t x, int32_t y, const std::vector<Step>& steps);
std::string format(const char* pattern, int32_t n);
// The element record as a plain part: no text, no actions, only the dynamics
// that hide or disable the whole element.
void plainPart(CdsElement* e, int16_t x, int16_t y, int16_t w, int16_t h, bool interior, bool outline,
               const CdsRgb& fill);

}  // namespace cdsrec
