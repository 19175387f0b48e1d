// Action and condition records of converted pages, the expression compiler and
// the fixed programs for movement, frame scaling, rotation, fonts and alignment.
#include "codesys/codesys_teq_actions.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/trace.h"
#include "page/codesys_teq_writer.h"
#include "page/teq_values.h"

namespace {

// Writes action records as varints and operands: each starts with 7, a trigger and an action code,
// followed by operands and a condition. The expression compiler and the fixed programs produce
// their output through one small set of action writers. An event states its number of actions
// ahead of them, so a program can be run once with counting on, where an action writer only raises
// a shared counter, and again to write. Intermediate values travel in the shared $BS24_tmp
// variables, so the actions of two programs must not be interleaved.
constexpr int WRITE = 2;
constexpr int INCREMENT = 14;
constexpr int APPEND = 16;
constexpr int OPERATION_TO_DEST = 21;

// While a program is only counted, the action writers count instead of writing.
bool counting = false;
// Meaningful only while counting is true; countOf clears it before a run and puts the former value
// back afterwards.
int32_t counted = 0;

// Must be the first call in an action writer: true means the action has been tallied and nothing
// may be written for it. The helpers v and op do not ask, so a function that uses them without
// this check writes into the page even during a count.
bool countOnly() {
  if (!counting) return false;
  ++counted;
  return true;
}

void v(int32_t n) { CODESYSTEQWRITER_writeVarint(n); }
void op(int kind, const char* text) { CODESYSTEQWRITER_writeOperand(kind, text); }
// The condition of an action that runs every time; it stands where other actions have 3, a node
// code and their comparisons.
void alwaysTrue() { v(3), v(4); }

// Only constants are mapped, in any letter case, so that "TRUE" meets the "1" and "0" the
// conditions compare with. Variable names pass unchanged, and so do values that an action writes,
// because this is used for comparison operands alone.
const char* conditionConstant(int kind, const char* text) {
  if (kind != VK_STRING || text == nullptr) return text;
  if (strcasecmp(text, "true") == 0) return "1";
  if (strcasecmp(text, "false") == 0) return "0";
  return text;
}

// The six logic codes are neighbours in ASCII, 59 to 64, so a range test is enough. The comparison
// codes are the plain integers 1 and 3 to 7 and never fall into this range.
bool isLogic(int code) { return code >= ';' && code <= '@'; }

int logicNodeOp(int code) {
  switch (code) {
    case ';': return 1;
    case '<': return 2;
    case '=': return 5;
    case '>': return 8;
    case '?': return 7;
    default: return 6;  // '@'
  }
}

// Depends on the negated kinds standing side by side in the token enum; a kind inserted between
// them would count as negated too.
bool negatedKind(int32_t kind) { return kind >= CDS_TOKEN_NOT_CONST && kind <= CDS_TOKEN_NOT_CO; }

// The format must take exactly one double. Text beyond 63 characters is cut.
std::string fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
std::string num(long value) { return std::to_string(value); }
std::string numbered(const char* format, int32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// Runs a program twice when asked: once counting, once writing.
template <typename F>
int32_t countOf(F program) {
  // Only the counting run happens here; writing is a separate call by the caller. The outer state
  // is saved because counts nest: writeAssignment counts its expression and may itself run inside
  // a counted program, whose tally must not be lost.
  bool was = counting;
  int32_t before = counted;
  counting = true;
  counted = 0;
  program();
  int32_t n = counted;
  counting = was;
  counted = before;
  return n;
}

}  // namespace

// Writes an action with two empty operands and stops before the condition, which the caller has to
// add. The condition writers do not check for counting, so during a count the caller must leave
// the condition out.
void CODESYSTEQWRITER_writeActionHead(int code, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(code);
  op(0, ""), op(0, "");
  v(0);
}

// The codes as used in this file: 1 equal, 3 not equal, 4 greater, 5 greater or equal, 6 less, 7
// less or equal, always read as left against right.
void CODESYSTEQWRITER_writeComparisonOperand(int op_, int leftKind, const char* left, int rightKind,
                                             const char* right) {
  v(2), v(1), v(3), v(op_);
  op(leftKind, conditionConstant(leftKind, left));
  op(rightKind, conditionConstant(rightKind, right));
}

// A logic operator becomes a node with two comparisons against "0": an operand counts as true when
// it is not equal to "0" (code 3), and a negated one when it is equal (code 1). A comparison code
// becomes node 0 with a single comparison, and the negate flags have no effect there.
void CODESYSTEQWRITER_writeOperatorCondition(int code, const char* left, int leftKind, const char* right,
                                             int rightKind, int negateLeft, int negateRight) {
  if (isLogic(code)) {
    v(3), v(logicNodeOp(code));
    CODESYSTEQWRITER_writeComparisonOperand(negateLeft ? 1 : 3, leftKind, left, VK_STRING, "0");
    CODESYSTEQWRITER_writeComparisonOperand(negateRight ? 1 : 3, rightKind, right, VK_STRING, "0");
    return;
  }
  v(3), v(0);
  CODESYSTEQWRITER_writeComparisonOperand(code, leftKind, left, rightKind, right);
}

void CODESYSTEQWRITER_writeWriteAction(const char* source, int sourceKind, const char* destination,
                                       int destinationKind, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(WRITE);
  op(destinationKind, destination), op(sourceKind, source);
  v(0);
  alwaysTrue();
}

// Writes only the "1". When the condition fails the destination keeps its old value, so the caller
// has to write "0" first, as Compiler::pair does.
void CODESYSTEQWRITER_writeSetOnCondition(int code, const char* destination, int destinationKind, const char* left,
                                          int leftKind, int negateLeft, const char* right, int rightKind,
                                          int negateRight, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(WRITE);
  op(destinationKind, destination), op(VK_STRING, "1");
  v(0);
  CODESYSTEQWRITER_writeOperatorCondition(code, left, leftKind, right, rightKind, negateLeft, negateRight);
}

// Copies source to destination when left compares with right as code says; otherwise the
// destination is untouched. Cases that must always give a value therefore need a pair of
// complementary conditions or an unconditional write before them.
void CODESYSTEQWRITER_writeConditionalWrite(int code, const char* source, int sourceKind, const char* destination,
                                            int destinationKind, const char* left, int leftKind, const char* right,
                                            int rightKind, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(WRITE);
  op(destinationKind, destination), op(sourceKind, source);
  v(0);
  CODESYSTEQWRITER_writeOperatorCondition(code, left, leftKind, right, rightKind, 0, 0);
}

void CODESYSTEQWRITER_writeIncrementAction(const char* source, int sourceKind, const char* destination,
                                           int destinationKind, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(INCREMENT);
  op(destinationKind, destination), op(sourceKind, source);
  v(0);
  alwaysTrue();
}

// Adds 1 to $BS24_tmp0 when the variable is above 0. The counter is not reset here, so consecutive
// calls add up and it has to be set to a start value before the first.
void CODESYSTEQWRITER_writeCountIfPositive(const char* variable) {
  if (countOnly()) return;
  v(7), v(CDS_TRIGGER_REPAINT), v(INCREMENT);
  op(VK_CO, "$BS24_tmp0"), op(VK_STRING, "1");
  v(0);
  v(3), v(0);
  CODESYSTEQWRITER_writeComparisonOperand(4, VK_PPO, variable, VK_STRING, "0");
}

void CODESYSTEQWRITER_writeAppendAction(const char* source, int sourceKind, const char* destination, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(APPEND);
  op(VK_CO, destination), op(sourceKind, source);
  v(0);
  alwaysTrue();
}

void CODESYSTEQWRITER_writeOperationAction(const char* operation, const char* destination, int destinationKind,
                                           const char* a, int aKind, const char* b, int bKind, int trigger) {
  if (countOnly()) return;
  v(7), v(trigger), v(OPERATION_TO_DEST);
  op(destinationKind, destination), op(VK_STRING, operation);
  // The number before the operands tells how many follow, where the other actions have a 0.
  // Passing 0 as bKind is how a caller asks for the one-operand form, as the SIN and COS steps of
  // the rotation do.
  if (bKind != 0) {
    v(2), op(aKind, a), op(bKind, b);
  } else {
    v(1), op(aKind, a);
  }
  alwaysTrue();
}

// Turns $BS24_tmp1 into its absolute value in one action: multiplied by -1 only when it is below
// 0. The variable is fixed, so the caller has to place its number there first.
void CODESYSTEQWRITER_writeAbsTmp1() {
  if (countOnly()) return;
  v(7), v(CDS_TRIGGER_REPAINT), v(OPERATION_TO_DEST);
  op(VK_CO, "$BS24_tmp1"), op(VK_STRING, "*");
  v(2), op(VK_CO, "$BS24_tmp1"), op(VK_STRING, "-1");
  v(3), v(0);
  CODESYSTEQWRITER_writeComparisonOperand(6, VK_CO, "$BS24_tmp1", VK_STRING, "0");
}

// Three cases: a single token is compared directly, a longer list is judged by the variable name
// that holds its result, and an empty list gives a condition that always holds. For the single
// token the expected value starts as "1", becomes "0" for a negated kind, and invert flips it, so
// a negated token with invert set is expected to be "1" again.
void CODESYSTEQWRITER_writeListCondition(const CdsTokenList* list, const char* name, int invert) {
  if (list != nullptr && list->count == 1 && list->head != nullptr) {
    const CdsToken& t = list->head->token;
    bool one = !negatedKind(t.kind);
    if (invert) one = !one;
    v(3), v(0);
    CODESYSTEQWRITER_writeComparisonOperand(1, VK_STRING, one ? "1" : "0", CDSCONV_operandKind(t.kind), t.text);
  } else if (list != nullptr && list->count > 1 && name != nullptr) {
    v(3), v(0);
    // The result variable is tested with "not equal", so without invert a value such as 5 passes
    // as well as 1.
    CODESYSTEQWRITER_writeComparisonOperand(3, VK_CO, name, VK_STRING, invert ? "1" : "0");
  } else {
    alwaysTrue();
  }
}

// The first action of type 3 or 4 adds a second requirement to the hide condition: its destination
// must equal "0" for type 3 or "1" for type 4. Without such an action the hide condition stands
// alone.
void CODESYSTEQWRITER_writeInputCondition(const CdsElement* e, const char* name) {
  const CdsAction* entry = nullptr;
  for (const CdsActionNode* n = e->actions.head; n != nullptr && entry == nullptr; n = n->next)
    if (n->action.type == 3 || n->action.type == 4) entry = &n->action;
  const CdsTokenList& hide = e->dynamics[CDS_PROP_HIDE];
  if (entry == nullptr) {
    CODESYSTEQWRITER_writeListCondition(&hide, name, 0);
    return;
  }
  // Node code 1, the one logicNodeOp gives for ';', takes two conditions. Exactly two must follow,
  // which is why an empty hide list still writes the always-true one.
  v(3), v(1);
  if (hide.count == 1 && hide.head != nullptr) {
    const CdsToken& t = hide.head->token;
    CODESYSTEQWRITER_writeComparisonOperand(1, VK_STRING, negatedKind(t.kind) ? "0" : "1",
                                            CDSCONV_operandKind(t.kind), t.text);
  } else if (hide.count > 1 && name != nullptr) {
    CODESYSTEQWRITER_writeComparisonOperand(3, VK_CO, name, VK_STRING, "0");
  } else {
    alwaysTrue();
  }
  CODESYSTEQWRITER_writeComparisonOperand(1, VK_PPO, entry->destination, VK_STRING, entry->type == 3 ? "0" : "1");
}

// Opens an event of 30 by 20 and writes its action count. The caller must follow with exactly that
// many actions and then two zeros. Nothing here checks for counting, so it must stay outside a
// counted program.
void CODESYSTEQWRITER_emitEventP(int32_t actionCount, int32_t x, int32_t y, int32_t id) {
  int16_t page[2];
  CODESYSTEQWRITER_getPageSize(page);
  if (x < 0) x = 0;
  // Moves the box back inside the page: on a page 800 wide, x 790 becomes 770. A page narrower
  // than 30 gives 0 instead of a negative position.
  if (x + 30 > page[0]) x = page[0] < 30 ? 0 : page[0] - 30;
  if (y < 0) y = 0;
  if (y + 20 > page[1]) y = page[1] < 20 ? 0 : page[1] - 20;
  if (TRACE_on(trace::ConverterStage)) {
    LOG_print(0, "  CODESYSTEQWRITER: emit EventP\n");
    LOG_printInt(0, "                    x: %d", x);
    LOG_printInt(0, "    y: %d\n", y);
    LOG_printInt(0, "                    number of actions: %d\n", actionCount);
  }
  CODESYSTEQWRITER_writeObjectHeader(6, 27, static_cast<int16_t>(x), static_cast<int16_t>(y), 30, 20, id);
  v(8), v(0), v(actionCount);
}

// ---------------------------------------------------------------- expressions

namespace {

struct Tok {
  int32_t kind;
  std::string text;
};

int valueKind(const Tok& t) { return CDSCONV_operandKind(t.kind); }

// How many operands an operator takes off the stack. Integers 1 to 7 are comparisons, while
// characters such as '3' are functions, so 3 and '3' are different codes. Operators that accept a
// longer operand list carry its length in parentheses: a text ending in "(4)" takes 4, and one
// without a positive number takes 2.
int arityOf(int code, const char* text) {
  const char* paren = std::strchr(text, '(');
  int n = paren != nullptr ? std::atoi(paren + 1) : 0;
  switch (code) {
    case 0: return 0;
    case 1: case 3: case 4: case 5: case 6: case 7: return 2;
    case '4': case '5': return 1;
    case '8': case '9': return 3;
    case ':': return CDSCONV_functionArgCount(text);
    case '3': case '6': case '7': case ';': case '<': case '=': case '>': case '?': case '@':
      return n > 0 ? n : 2;
    default: return 2;
  }
}

// Cuts the operand count off, since the action needs the bare operator name.
std::string operationText(const char* text) {
  std::string s = text;
  size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  return s;
}

class Compiler {
 public:
  Compiler(int trigger) : trigger_(trigger) {}
  int tmp = 0;

  // Two operands of one operator into result.
  void pair(int code, const std::string& opText, const Tok& a, const Tok& b, const Tok& r) {
    const int rk = valueKind(r);
    const char* R = r.text.c_str();
    switch (code) {
      case '3':
        CODESYSTEQWRITER_writeOperationAction(opText.c_str(), R, rk, a.text.c_str(), valueKind(a), b.text.c_str(),
                                              valueKind(b), trigger_);
        break;
      case '6':  // MAX
        // The two conditions, a > b and a <= b, exclude each other and cover both outcomes, so
        // exactly one write happens. Equal values take the second one. MIN works the same way with
        // < and >=.
        cw(4, a, r, a, b);
        cw(7, b, r, a, b);
        break;
      case '7':  // MIN
        cw(6, a, r, a, b);
        cw(5, b, r, a, b);
        break;
      default:
        if (isLogic(code)) {
          // Clear first, then set on condition: the conditional write alone would leave a former
          // "1" in place when the condition no longer holds.
          CODESYSTEQWRITER_writeWriteAction("0", VK_STRING, R, rk, trigger_);
          CODESYSTEQWRITER_writeSetOnCondition(code, R, rk, a.text.c_str(), valueKind(a), negatedKind(a.kind),
                                               b.text.c_str(), valueKind(b), negatedKind(b.kind), trigger_);
        } else {  // comparisons
          CODESYSTEQWRITER_writeWriteAction("0", VK_STRING, R, rk, trigger_);
          CODESYSTEQWRITER_writeSetOnCondition(code, R, rk, a.text.c_str(), valueKind(a), 0, b.text.c_str(),
                                               valueKind(b), 0, trigger_);
        }
    }
  }

  // result := source when left op right.
  void cw(int code, const Tok& source, const Tok& r, const Tok& left, const Tok& right, int trigger = -1) {
    CODESYSTEQWRITER_writeConditionalWrite(code, source.text.c_str(), valueKind(source), r.text.c_str(), valueKind(r),
                                           left.text.c_str(), valueKind(left), right.text.c_str(), valueKind(right),
                                           trigger < 0 ? trigger_ : trigger);
  }

  // Numbers only go up within one compilation, so a step never clears a temporary that it still
  // has to read. Each new Compiler starts at 0 again, so the temporaries do not outlive the next
  // program.
  Tok nextTemp() { return {CDS_TOKEN_CO, numbered("$BS24_tmp%i", tmp++)}; }

  void apply(int code, const char* text, const std::vector<Tok>& in, const Tok& r) {
    const std::string opText = operationText(text);
    const Tok empty{CDS_TOKEN_CONST, ""};
    // Missing operands read as an empty constant, so a short stack cannot cause an access past the
    // end.
    auto at = [&](size_t i) -> const Tok& { return i < in.size() ? in[i] : empty; };
    const int rk = valueKind(r);
    switch (code) {
      case '4':
        CODESYSTEQWRITER_writeOperationAction(opText.c_str(), r.text.c_str(), rk, at(0).text.c_str(),
                                              valueKind(at(0)), "", VK_STRING, trigger_);
        return;
      case '5': {  // NOT
        const Tok one{CDS_TOKEN_CONST, "1"}, zero{CDS_TOKEN_CONST, "0"};
        cw(1, one, r, at(0), zero);
        cw(3, zero, r, at(0), zero);
        return;
      }
      case '8': {  // SEL (G, IN0, IN1)
        const Tok one{CDS_TOKEN_CONST, "1"};
        // Any G other than "1" selects IN0, not just "0".
        cw(3, at(1), r, at(0), one);
        cw(1, at(2), r, at(0), one);
        return;
      }
      case '9': {  // LIMIT (MN, IN, MX)
        // The input is written unconditionally and then overwritten if it lies outside. Both tests
        // look at the input itself, not at the result. With limits 0 and 100, an input of 150 is
        // written, passes the lower test and is replaced by 100.
        CODESYSTEQWRITER_writeWriteAction(at(1).text.c_str(), valueKind(at(1)), r.text.c_str(), rk, trigger_);
        cw(6, at(0), r, at(1), at(0));
        cw(4, at(2), r, at(1), at(2));
        return;
      }
      case ':': {  // MUX (K, IN0 .. INn-1)
        // One conditional write per choice: in[1] is taken when K is 0, in[2] when K is 1. A K
        // that matches no choice writes nothing, so the result keeps its earlier value. These
        // writes use trigger 2 and not the compiler's own.
        for (size_t i = 1; i < in.size(); ++i) cw(1, in[i], r, in[0], Tok{CDS_TOKEN_CONST, num(long(i - 1))}, 2);
        return;
      }
      default:
        break;
    }
    if (isLogic(code) && in.size() < 2) {
      CODESYSTEQWRITER_writeWriteAction("0", VK_STRING, r.text.c_str(), rk, trigger_);
      return;
    }
    if (code == 1 || code == 3 || (code >= 4 && code <= 7)) {
      // A comparison without both sides yields "0".
      if (in.size() < 2) {
        CODESYSTEQWRITER_writeWriteAction("0", VK_STRING, r.text.c_str(), rk, trigger_);
        return;
      }
    }
    // Two or more operands: a chain of two-operand steps through temporaries.
    Tok acc = at(0);
    // At least one step always runs, with an empty second operand if only one is there. Operands
    // a, b, c give temp = a op b and then result = temp op c, so evaluation goes left to right and
    // only the last step touches the result.
    size_t n = in.size() < 2 ? 2 : in.size();
    for (size_t i = 1; i < n; ++i) {
      Tok step = i + 1 == n ? r : nextTemp();
      pair(code, opText, acc, at(i), step);
      acc = step;
    }
  }

 private:
  int trigger_;
};

// Copies the texts, so the compiler can move them about without touching the caller's list. The
// walk stops at the count or at the end of the chain, whichever comes first, and a null text
// becomes an empty one.
std::vector<Tok> toVector(const CdsTokenList* list) {
  std::vector<Tok> out;
  int32_t i = 0;
  for (const CdsTokenNode* n = list != nullptr ? list->head : nullptr; n != nullptr && i < list->count;
       n = n->next, ++i)
    out.push_back({n->token.kind, n->token.text != nullptr ? n->token.text : ""});
  return out;
}

}  // namespace

// Compiles a list in postfix order: operands come before their operator. Returns 1 only when the
// last token is an operator that used up the whole stack, which is when the destination was
// addressed. A list without operators writes no action and returns 0.
int32_t CODESYSTEQWRITER_compileExpression(CdsTokenList* list, const char* destination, int destinationKind,
                                           int trigger, int inPlace) {
  std::vector<Tok> toks = toVector(list);
  Compiler c(trigger);
  int32_t final = 0;
  // A stack of the operands not yet taken: each operator takes its operands off
  // the top and leaves its result there, so the time grows with the length only.
  std::vector<Tok> stack;
  stack.reserve(toks.size());
  std::vector<Tok> operands;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != CDS_TOKEN_OP) {
      stack.push_back(std::move(toks[i]));
      continue;
    }
    const std::string& text = toks[i].text;
    const int code = CDSCONV_classifyOperator(text.c_str());
    const size_t arity = static_cast<size_t>(arityOf(code, text.c_str()));
    // With too few operands on the stack the operator takes what is there; apply fills the gap or
    // writes "0".
    const size_t first = stack.size() >= arity ? stack.size() - arity : 0;
    operands.assign(std::make_move_iterator(stack.begin() + static_cast<long>(first)),
                    std::make_move_iterator(stack.end()));
    stack.resize(first);
    const bool last = i + 1 == toks.size() && first == 0;
    // The result's temporary is reserved before apply asks for its own. A three-operand operator
    // in mid-expression therefore gets tmp0 as its result, computes its first step into tmp1 and
    // the second from tmp1 into tmp0.
    Tok result = last ? Tok{CDS_TOKEN_CO, destination != nullptr ? destination : ""} : c.nextTemp();
    if (last) final = 1;
    // The destination's own kind decides how it is written.
    if (last && destinationKind != VK_CO) result.kind = destinationKind == VK_PPO ? CDS_TOKEN_VAR : destinationKind;
    if (code != 0) c.apply(code, text.c_str(), operands, result);
    stack.push_back(Tok{CDS_TOKEN_CO, std::move(result.text)});
  }
  // Replaces the caller's list by what is left on the stack: one token naming the destination
  // after a return of 1, otherwise the operands and temporaries not yet combined.
  if (inPlace && list != nullptr) {
    CdsTokenList rebuilt{};
    for (const Tok& t : stack) CDSCONV_appendToken(&rebuilt, t.text.c_str(), t.kind);
    *list = rebuilt;
  }
  return final;
}

// The program may write only through the action writers; anything it writes directly would reach
// the page during the count.
int32_t CODESYSTEQWRITER_countActionsOf(void (*program)(void* context), void* context) {
  return countOf([&] { program(context); });
}

int32_t CODESYSTEQWRITER_expressionActionCount(const CdsTokenList* list) {
  // An empty destination and trigger 2 are enough, as neither changes the number of actions. With
  // inPlace 0 the list stays as it is, which is what makes casting away const acceptable.
  return countOf([&] { CODESYSTEQWRITER_compileExpression(const_cast<CdsTokenList*>(list), "", VK_CO, 2, 0); });
}

// Returns the number of actions whether or not it writes, so a caller can ask with write 0 to fill
// an event header and repeat the call with write 1. A single token needs no compilation and is one
// plain write.
int32_t CODESYSTEQWRITER_writeAssignment(const CdsTokenList* expression, const char* destination,
                                         int destinationKind, int write) {
  if (expression->count == 1 && expression->head != nullptr) {
    const CdsToken& t = expression->head->token;
    if (write != 0)
      CODESYSTEQWRITER_writeWriteAction(t.text, CDSCONV_operandKind(t.kind), destination, destinationKind, 1);
    return 1;
  }
  const int32_t n = CODESYSTEQWRITER_expressionActionCount(expression);
  if (write != 0)
    CODESYSTEQWRITER_compileExpression(const_cast<CdsTokenList*>(expression), destination, destinationKind, 1, 0);
  return n;
}

// ---------------------------------------------------------------- fixed programs

namespace {

constexpr int R2 = CDS_TRIGGER_REPAINT;

struct Val {
  std::string text;
  int kind;
};

// Supplies an operand for a dynamic property without compiling anything: no tokens give the
// constant "0", a single token stands for itself, and a longer list is read from its numbered
// result variable. That variable must already have been written by the compiled expression when
// these actions run.
Val valueOf(const CdsTokenList& list, const char* format, int32_t n, bool* present) {
  *present = list.count > 0;
  if (list.count == 1 && list.head != nullptr)
    return {list.head->token.text, CDSCONV_operandKind(list.head->token.kind)};
  if (list.count == 0) return {"0", VK_STRING};
  return {numbered(format, n), VK_CO};
}

void operation(const char* opText, const std::string& d, const Val& a, const Val& b) {
  CODESYSTEQWRITER_writeOperationAction(opText, d.c_str(), VK_CO, a.text.c_str(), a.kind, b.text.c_str(), b.kind, R2);
}
Val co(const std::string& name) { return {name, VK_CO}; }
Val str(const std::string& text) { return {text, VK_STRING}; }

// Caps at hi first and at lo second, both tested on the current value of d, so lo would win if the
// two ever crossed.
void limit(const std::string& d, long hi, long lo) {
  const std::string h = num(hi), l = num(lo);
  CODESYSTEQWRITER_writeConditionalWrite(5, h.c_str(), VK_STRING, d.c_str(), VK_CO, d.c_str(), VK_CO, h.c_str(),
                                         VK_STRING, R2);
  CODESYSTEQWRITER_writeConditionalWrite(7, l.c_str(), VK_STRING, d.c_str(), VK_CO, d.c_str(), VK_CO, l.c_str(),
                                         VK_STRING, R2);
}

// Scales are in thousandths: 1500 gives "1.5000". No frame means a factor of 1.
std::string frameFactor(const CdsFrame* f, bool yAxis) {
  if (f == nullptr) return "1.0";
  return fmt("%3.4f", (yAxis ? f->scaleY : f->scaleX) / 1000.0);
}

// Computes an element's runtime changes: W and H are changes of size (right minus left, bottom
// minus top), X and Y changes of position. The order matters: clip limits first, then the frame
// factor, then the element's own scale, and last the rotation centre, which reads the finished W
// and H.
void elementOffsets(const CdsElement* e) {
  const int32_t n = e->dynamicIndex;
  bool hasL, hasR, hasT, hasB, hasS;
  const Val L = valueOf(e->dynamics[CDS_PROP_LEFT], "$BS12_leftRes.%i", n, &hasL);
  const Val R = valueOf(e->dynamics[CDS_PROP_RIGHT], "$BS12_rightRes.%i", n, &hasR);
  const Val T = valueOf(e->dynamics[CDS_PROP_TOP], "$BS12_topRes.%i", n, &hasT);
  const Val B = valueOf(e->dynamics[CDS_PROP_BOTTOM], "$BS12_bottomRes.%i", n, &hasB);
  const Val S = valueOf(e->dynamics[CDS_PROP_SCALE], "$BS12_scaleRes.%i", n, &hasS);
  const std::string W = numbered("$BS12_WOffset.%i", n), X = numbered("$BS12_XOffset.%i", n),
                    H = numbered("$BS12_HOffset.%i", n), Y = numbered("$BS12_YOffset.%i", n);
  const CdsFrame* f = e->frame;
  const bool limited = e->shapeKind == CDS_SHAPE_RECTANGLE && f != nullptr && f->clip != 0;
  const long x = e->x, y = e->y, w = e->width, h = e->height;

  operation("-", W, R, L);
  long hiX = 0, loX = 0;
  if (limited && (hasL || hasR)) {
    // A scale of 0 is taken as 1000, which keeps the divisions below defined.
    const long sx = f->scaleX != 0 ? f->scaleX : 1000;
    if (hasR) {
      // The free room inside the frame divided by its scale, with half the divisor added to round.
      // For a frame at 0 of width 400 and scale 2000 and an element at 100 of width 50, hiX is
      // 251000 / 2000 = 125 and loX is -75. Multiplied by the factor 2 later, 125 is the 250 left
      // on the right.
      hiX = ((f->x + f->width - x - w) * 1000 + (sx + 1) / 2) / sx;
      loX = -(((x + w - f->x) * 1000 + (sx + 1) / 2) / sx);
    } else {
      hiX = ((x - f->x) * 1000 + (sx + 1) / 2) / sx;
      loX = -(((f->x + f->width - x) * 1000 + (sx + 1) / 2) / sx);
    }
    // Has to come before the multiplication by the frame factor, because the limits are in
    // unscaled units.
    limit(W, hiX, loX);
  }
  CODESYSTEQWRITER_writeWriteAction(L.text.c_str(), L.kind, X.c_str(), VK_CO, R2);
  if (limited && hasL) limit(X, hiX, loX);
  operation("-", H, B, T);
  if (limited && (hasT || hasB)) {
    const long sy = f->scaleY != 0 ? f->scaleY : 1000;
    long hi, lo;
    if (hasT) {
      hi = ((y - f->y) * 1000 + sy / 2) / sy;
      lo = -(((f->y + f->height - y) * 1000 + sy / 2) / sy);
    } else {
      hi = ((f->y + f->height - h - y) * 1000 + sy / 2) / sy;
      lo = -(((h + y - f->y) * 1000 + sy / 2) / sy);
    }
    limit(H, hi, lo);
    CODESYSTEQWRITER_writeWriteAction(T.text.c_str(), T.kind, Y.c_str(), VK_CO, R2);
    if (hasT) limit(Y, hi, lo);
  } else {
    CODESYSTEQWRITER_writeWriteAction(T.text.c_str(), T.kind, Y.c_str(), VK_CO, R2);
  }
  const bool always = (e->style & CDS_STYLE_ALWAYS_IN_VIEW) != 0;
  // The always-in-view style affects only the X and Y offset products at the end; W, X, H and Y
  // are still multiplied by the frame's factor.
  const std::string fx = always ? "1.0" : frameFactor(f, false), fy = always ? "1.0" : frameFactor(f, true);
  if (f != nullptr) {
    operation("*", W, co(W), str(frameFactor(f, false)));
    operation("*", X, co(X), str(frameFactor(f, false)));
    operation("*", H, co(H), str(frameFactor(f, true)));
    operation("*", Y, co(Y), str(frameFactor(f, true)));
  }
  const Val t0 = co("$BS24_tmp0"), t1 = co("$BS24_tmp1"), t2 = co("$BS24_tmp2");
  if (hasS) {
    // tmp0 keeps the scale factor for the rotation centre further down, while tmp1 holds the
    // factor minus 1. A scale of 1500 on a width of 200 gives 1.5 and 0.5, so W grows by 100.
    operation("/", t0.text, S, str("1000"));
    operation("-", t1.text, t0, str("1"));
    operation("*", t2.text, t1, str(num(w)));
    operation("+", W, co(W), t2);
    operation("*", t2.text, t1, str(num(h)));
    operation("+", H, co(H), t2);
    // Shifts the element so that it grows around its centre: with width 200, centerX 0 and scale
    // 1500 the shift is -100 * 0.5 = -50, half of the added width.
    operation("*", t2.text, t1, str(num(w / -2 - e->centerX)));
    operation("+", X, co(X), t2);
    operation("*", t2.text, t1, str(num(h / -2 - e->centerY)));
    operation("+", Y, co(Y), t2);
  }
  if (e->dynamics[CDS_PROP_ANGLE].count > 0) {
    // The factor is written here: without a scale nothing else sets it.
    if (!hasS) CODESYSTEQWRITER_writeWriteAction("1.0", VK_STRING, t0.text.c_str(), VK_CO, R2);
    operation("/", t2.text, co(W), str("2"));
    // The bracket is 0.5 for an odd width and 0 for an even one, making up for the integer half:
    // width 51 and centerX 10 give 9.5. Half of the width change is then added to it.
    operation("*", t1.text, t0, str(fmt("%f", e->centerX - (w * 0.5 - static_cast<double>(w / 2)))));
    operation("+", numbered("$BS12_CXOffset.%i", n), t1, t2);
    operation("/", t2.text, co(H), str("2"));
    operation("*", t1.text, t0, str(fmt("%f", e->centerY - (h * 0.5 - static_cast<double>(h / 2)))));
    operation("+", numbered("$BS12_CYOffset.%i", n), t1, t2);
  }
  // The offset steps overwrite tmp0, so they may run only after the rotation centre has used the
  // scale factor in it.
  if (e->dynamics[CDS_PROP_X_OFFSET].count > 0 && e->dynamics[CDS_PROP_X_OFFSET].head != nullptr) {
    const CdsToken& t = e->dynamics[CDS_PROP_X_OFFSET].head->token;
    operation("*", t0.text, Val{t.text, CDSCONV_operandKind(t.kind)}, str(fx));
    CODESYSTEQWRITER_writeWriteAction(t0.text.c_str(), VK_CO, numbered("$BS12_xOffRes.%i", n).c_str(), VK_CO, R2);
  }
  if (e->dynamics[CDS_PROP_Y_OFFSET].count > 0 && e->dynamics[CDS_PROP_Y_OFFSET].head != nullptr) {
    const CdsToken& t = e->dynamics[CDS_PROP_Y_OFFSET].head->token;
    operation("*", t0.text, Val{t.text, CDSCONV_operandKind(t.kind)}, str(fy));
    CODESYSTEQWRITER_writeWriteAction(t0.text.c_str(), VK_CO, numbered("$BS12_yOffRes.%i", n).c_str(), VK_CO, R2);
  }
}

}  // namespace

// Counts by running the very program that writes, so the two cannot drift apart when steps are
// added or skipped.
int32_t CODESYSTEQWRITER_elementOffsetActionCount(const CdsElement* e) {
  return countOf([&] { elementOffsets(e); });
}

void CODESYSTEQWRITER_emitElementOffsets(const CdsElement* e) {
  CODESYSTEQWRITER_emitEventP(CODESYSTEQWRITER_elementOffsetActionCount(e), e->x, e->y, 0);
  elementOffsets(e);
  v(0), v(0);
}

// Computes how a group's scale and position change, in units of the parent frame. XScale is a
// change and not the full factor: for a width of 400 with left 20 and right 100 it is 80 / 400 =
// 0.2, and XOffset is 20, both then times the parent's factor.
void CODESYSTEQWRITER_emitFrameOffsets(const CdsFrame* f, int32_t id) {
  const int32_t n = f->index;
  bool hasL, hasR, hasT, hasB, hasS;
  const Val L = valueOf(f->dynamics[CDS_GROUP_LEFT], "$BS12_g_leftRes.%i", n, &hasL);
  const Val R = valueOf(f->dynamics[CDS_GROUP_RIGHT], "$BS12_g_rightRes.%i", n, &hasR);
  const Val T = valueOf(f->dynamics[CDS_GROUP_TOP], "$BS12_g_topRes.%i", n, &hasT);
  const Val B = valueOf(f->dynamics[CDS_GROUP_BOTTOM], "$BS12_g_bottomRes.%i", n, &hasB);
  const Val S = valueOf(f->dynamics[CDS_GROUP_SCALE], "$BS12_g_scaleRes.%i", n, &hasS);
  const std::string px = frameFactor(f->parent, false), py = frameFactor(f->parent, true);
  const std::string XS = numbered("$BS12_g_XScale.%i", n), XO = numbered("$BS12_g_XOffset.%i", n),
                    YS = numbered("$BS12_g_YScale.%i", n), YO = numbered("$BS12_g_YOffset.%i", n);
  const Val t0 = co("$BS24_tmp0"), t1 = co("$BS24_tmp1"), t2 = co("$BS24_tmp2");
  // The counts are fixed by hand: eight operations below, and eight more with a scale. A step
  // added or removed here needs the same change in these numbers.
  CODESYSTEQWRITER_emitEventP(hasS ? 16 : 8, f->x, f->y, id);
  operation("-", t0.text, R, L);
  operation("/", t1.text, t0, str(num(f->width)));
  operation("*", XS, t1, str(px));
  operation("*", XO, L, str(px));
  operation("-", t0.text, B, T);
  operation("/", t1.text, t0, str(num(f->height)));
  operation("*", YS, t1, str(py));
  operation("*", YO, T, str(py));
  if (hasS) {
    const long cx = f->x + f->width / 2, cy = f->y + f->height / 2;
    operation("/", t0.text, S, str("1000"));
    operation("-", t1.text, t0, str("1"));
    operation("+", XS, co(XS), t1);
    operation("+", YS, co(YS), t1);
    operation("*", t2.text, t1, str(num(f->width / -2 - cx)));
    operation("+", XO, co(XO), t2);
    operation("*", t2.text, t1, str(num(f->height / -2 - cy)));
    operation("+", YO, co(YO), t2);
  }
  v(0), v(0);
}

// Writes the shift that turns a rotation about the origin into one about (x, y): xResult = (1 -
// cos) * x + sin * y and yResult = (1 - cos) * y - sin * x. For 90 degrees about (100, 50) that is
// 150 and -50. The result names must differ from the temporaries used here, since tmp1 and tmp2
// are read again after xResult is written.
void CODESYSTEQWRITER_writeRotation(const char* angle, int angleKind, int32_t x, int32_t y, const char* xResult,
                                    const char* yResult) {
  const Val t0 = co("$BS24_tmp0"), t1 = co("$BS24_tmp1"), t2 = co("$BS24_tmp2"), t3 = co("$BS24_tmp3"),
            t4 = co("$BS24_tmp4");
  const Val X = str(num(x)), Y = str(num(y));
  operation("*", t0.text, Val{angle != nullptr ? angle : "", angleKind}, str("0.017453"));
  CODESYSTEQWRITER_writeOperationAction("SIN", t1.text.c_str(), VK_CO, t0.text.c_str(), VK_CO, "", 0, R2);
  CODESYSTEQWRITER_writeOperationAction("COS", t3.text.c_str(), VK_CO, t0.text.c_str(), VK_CO, "", 0, R2);
  // From here on tmp2 stands for 1 - cos, which frees tmp3 for the products.
  operation("-", t2.text, str("1"), t3);
  operation("*", t3.text, t2, X);
  operation("*", t4.text, t1, Y);
  operation("+", xResult, t3, t4);
  operation("*", t3.text, t2, Y);
  operation("*", t4.text, t1, X);
  operation("-", yResult, t3, t4);
}

// Assembles "name,style,size" in result by appending, so the order of the actions is the order of
// the text. An empty name is replaced by defaultName.
void CODESYSTEQWRITER_writeFontText(const char* result, const char* name, int nameKind, const char* style,
                                    int styleKind, const char* size, int sizeKind, const char* defaultName,
                                    const CdsFrame* frame) {
  const char* t0 = "$BS24_tmp0";
  const char* t1 = "$BS24_tmp1";
  CODESYSTEQWRITER_writeWriteAction(name, nameKind, result, VK_CO, R2);
  CODESYSTEQWRITER_writeConditionalWrite(1, defaultName, VK_STRING, result, VK_CO, name, nameKind, "", VK_STRING, R2);
  CODESYSTEQWRITER_writeAppendAction(",", VK_STRING, result, R2);
  CODESYSTEQWRITER_writeWriteAction(style, styleKind, t0, VK_CO, R2);
  // Styles 1 and 2 change places and anything above 3 becomes 0. The tests read the original style
  // and not tmp0; otherwise a 2 turned into 1 would be turned back by the next action.
  CODESYSTEQWRITER_writeConditionalWrite(1, "1", VK_STRING, t0, VK_CO, style, styleKind, "2", VK_STRING, R2);
  CODESYSTEQWRITER_writeConditionalWrite(1, "2", VK_STRING, t0, VK_CO, style, styleKind, "1", VK_STRING, R2);
  CODESYSTEQWRITER_writeConditionalWrite(4, "0", VK_STRING, t0, VK_CO, style, styleKind, "3", VK_STRING, R2);
  CODESYSTEQWRITER_writeAppendAction(t0, VK_CO, result, R2);
  CODESYSTEQWRITER_writeAppendAction(",", VK_STRING, result, R2);
  CODESYSTEQWRITER_writeWriteAction(size, sizeKind, t1, VK_CO, R2);
  // The sign of the size is dropped before the frame's vertical scale is applied: -12 in a frame
  // of scale 1500 becomes 12 * 1.5 = 18.
  CODESYSTEQWRITER_writeAbsTmp1();
  const std::string fy = frame != nullptr ? fmt("%lG", frame->scaleY / 1000.0) : "1.0";
  CODESYSTEQWRITER_writeOperationAction("*", t1, VK_CO, t1, VK_CO, fy.c_str(), VK_STRING, R2);
  CODESYSTEQWRITER_writeAppendAction(t1, VK_CO, result, R2);
}

void CODESYSTEQWRITER_writeTextAlignment(int32_t number, const char* variable) {
  const char* t0 = "$BS24_tmp0";
  // Masks one bit of the variable into tmp0 and writes value to target when the outcome is above
  // 0. A clear bit writes nothing, so if no bit of a group is set the alignment keeps its earlier
  // value.
  auto bit = [&](const std::string& target, const char* mask, const char* value) {
    CODESYSTEQWRITER_writeWriteAction("0", VK_STRING, t0, VK_CO, R2);
    CODESYSTEQWRITER_writeOperationAction("AND", t0, VK_CO, variable, VK_PPO, mask, VK_STRING, R2);
    CODESYSTEQWRITER_writeConditionalWrite(4, value, VK_STRING, target.c_str(), VK_CO, t0, VK_CO, "0", VK_STRING, R2);
  };
  const std::string hor = numbered("$BS12_txtAlHor.%d", number), ver = numbered("$BS12_txtAlVer.%d", number);
  // Within each group of three the last set bit wins. A variable of 34, which is 32 + 2, gives
  // horizontal "2" and vertical "1".
  bit(hor, "1", "0");
  bit(hor, "2", "2");
  bit(hor, "4", "1");
  bit(ver, "8", "0");
  bit(ver, "16", "2");
  bit(ver, "32", "1");
}
