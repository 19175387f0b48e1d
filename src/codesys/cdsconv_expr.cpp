// Expression tokens, operator classes, action counts, enumeration texts and the
// small text rules every converter module shares.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/codesys_teq_actions.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/ppo_store.h"
#include "net/opc_xmlda.h"
#include "page/codesys_teq_writer.h"

namespace {

// Builds the token, action and point lists of the converter and applies the text rules used to
// fill them. Texts are copied into heap 3 and nodes are added at the tail, so a list keeps the
// order of the calls. The infix reader writes postfix tokens into the current list, which must be
// set beforehand; the action count later walks such a list and adds up what each operator costs.
// Enumeration texts are collected under the current variable name and written out together
// afterwards. These lists and names are shared state, cleared by resetExpressions.
char* heapCopy(const char* text) {
  // A null text is stored as an empty one, so a null result can only mean that the allocation
  // failed.
  if (text == nullptr) text = "";
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MU_allocHeap3(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

struct EnumText {
  int32_t value;
  std::string text;
};
struct EnumEntry {
  std::string variable;
  std::vector<EnumText> texts;
};
// Holds one entry per collected enumeration until cleared. Entries for the same variable are not
// merged.
std::vector<EnumEntry> enums;
// Borrowed, not owned: callers set it through CDSCONV_currentExpression, and parsing does nothing
// while it is null.
CdsTokenList* currentList = nullptr;
// Callers write here directly through CDSCONV_currentVariableName, so a name may have at most 249
// characters plus the terminator.
char currentVariable[250];

// The number after the first '(' (atoi rule), 0 when there is none.
int argumentAfterParen(const char* text) {
  const char* paren = std::strchr(text, '(');
  return paren != nullptr ? std::atoi(paren + 1) : 0;
}

// Appends a node to one of the heap-3 lists {count, head, tail}.
template <typename List, typename Node>
void appendNode(List* list, Node* node) {
  node->next = nullptr;
  // A count of 0 means empty whatever the pointers hold. With a positive count and a head, tail
  // must point at the last node.
  if (list->count == 0 || list->head == nullptr)
    list->head = node;
  else
    list->tail->next = node;
  list->tail = node;
  ++list->count;
}

bool isNegatedOperand(int32_t kind) { return kind == CDS_TOKEN_NOT_CONST || kind == CDS_TOKEN_NOT_VAR; }

}  // namespace

bool CDSCONV_isBeckhoff() { return PPO_link().serverLetter == 'g'; }

// Stores its own copy of the text, so the caller may reuse its buffer. If either allocation fails
// it returns -2 and leaves the list unchanged.
int32_t CDSCONV_appendToken(CdsTokenList* list, const char* text, int32_t kind) {
  char* copy = heapCopy(text);
  auto* node = static_cast<CdsTokenNode*>(MU_allocHeap3(sizeof(CdsTokenNode)));
  if (copy == nullptr || node == nullptr) return -2;
  node->token = {kind, copy};
  appendNode(list, node);
  return 0;
}

int32_t CDSCONV_appendTokenMod(CdsTokenList* list, const char* text, int32_t kind) {
  // classifyOperator knows the remainder only as "%", so a MOD in any letter case is replaced
  // before it enters the list.
  if (kind == CDS_TOKEN_OP && text != nullptr && strncasecmp(text, "MOD", 3) == 0) text = "%";
  return CDSCONV_appendToken(list, text, kind);
}

// Success returns the new length of the list, not 0 as appendToken and appendPoint do; a failed
// allocation gives -2 and adds nothing.
int32_t CDSCONV_addAction(CdsActionList* list, int32_t type, int32_t destinationKind, const char* destination,
                          int32_t sourceKind, const char* source) {
  auto* node = static_cast<CdsActionNode*>(MU_allocHeap3(sizeof(CdsActionNode)));
  char* d = heapCopy(destination);
  char* s = heapCopy(source);
  if (node == nullptr || d == nullptr || s == nullptr) return -2;
  // Zeroes the fields not set below.
  node->action = CdsAction{};
  node->action.type = type;
  node->action.destination = d;
  node->action.source = s;
  node->action.destinationKind = destinationKind;
  node->action.sourceKind = sourceKind;
  node->action.trigger = 1;  // MOUSE_UP
  appendNode(list, node);
  return list->count;
}

int32_t CDSCONV_appendPoint(CdsPointList* list, int16_t x, int16_t y) {
  auto* node = static_cast<CdsPointNode*>(MU_allocHeap3(sizeof(CdsPointNode)));
  if (node == nullptr) return -2;
  *node = {x, y, nullptr};
  appendNode(list, node);
  return 0;
}

// Plain and negated tokens map to the same operand kind, so the negation is lost here and must be
// handled by the caller. Kinds outside the cases pass through unchanged.
int32_t CDSCONV_operandKind(int32_t kind) {
  switch (kind) {
    case CDS_TOKEN_CONST:
    case CDS_TOKEN_NOT_CONST:
      return 3;
    case CDS_TOKEN_VAR:
    case CDS_TOKEN_NOT_VAR:
      return 1;
    case CDS_TOKEN_CO:
    case CDS_TOKEN_NOT_CO:
      return 5;
    case CDS_TOKEN_TEXT:
      return 2;
    default:
      return kind;
  }
}

int32_t CDSCONV_classifyOperator(const char* text) {
  if (text == nullptr) text = "";
  static constexpr struct {
    const char* text;
    int32_t code;
    // Word operators ignore letter case; signs are compared exactly.
    bool word;
  } TABLE[] = {{"=", 1, false},     {"<>", 3, false},   {">=", 5, false},   {"&gt;=", 5, false}, {"<=", 7, false},
               {"<", 6, false},     {">", 4, false},    {"&gt;", 4, false}, {"AND", ';', true},  {"OR", '<', true},
               {"XOR", '=', true},  {"XNOR", '>', true}, {"NAND", '?', true}, {"NOR", '@', true}, {"NOT", '5', true},
               {"MAX", '6', true},  {"MIN", '7', true}, {"SEL", '8', true}, {"LIMIT", '9', true}, {"MUX", ':', true},
               {"+", '3', false},   {"-", '3', false},  {"/", '3', false},  {"*", '3', false},   {"%", '3', false},
               {"SIN", '4', true},  {"COS", '4', true}, {"TAN", '4', true}, {"ASIN", '4', true}, {"ACOS", '4', true},
               {"ATAN", '4', true}};
  for (const auto& row : TABLE) {
    size_t n = std::strlen(row.text);
    // Compares only the length of the table entry, so "AND(3)" is found as AND. The first match
    // wins, which is why "<>" and "<=" must stand before "<", and ">=" before ">".
    if (row.word ? strncasecmp(text, row.text, n) == 0 : std::strncmp(text, row.text, n) == 0) return row.code;
  }
  LOG_print(0, "Unknown op [%s]\n", text);
  return 0;
}

int32_t CDSCONV_countActions(const CdsTokenList* list) {
  if (list == nullptr || list->head == nullptr) return 0;
  // A negated operand followed by one more token is counted as a fixed two actions, without
  // looking at the operator.
  if (list->count == 2 && isNegatedOperand(list->head->token.kind)) return 2;
  int32_t count = 0;
  int32_t i = 0;
  for (const CdsTokenNode* node = list->head; node != nullptr && i < list->count; node = node->next, ++i) {
    if (node->token.kind != CDS_TOKEN_OP) continue;
    const char* text = node->token.text;
    switch (int32_t code = CDSCONV_classifyOperator(text)) {
      case '3':
      case '4':
        count += 1;
        break;
      case '5':
      case '6':
      case '7':
      case ';':
      case '<':
      case '=':
      case '>':
      case '?':
      case '@': {
        int n = argumentAfterParen(text);
        // A missing or too small argument count is taken as two operands. Each operand beyond the
        // first costs two actions: plain AND gives 2, AND(3) gives 2 * 3 - 2 = 4.
        if (n <= 1) n = 2;
        count += 2 * n - 2;
        break;
      }
      case '8':
        count += 2;
        break;
      case '9':
        count += 3;
        break;
      case ':':
        // One action less than there are arguments: MUX(4) counts 3, and MUX without a number
        // counts 1.
        count += CDSCONV_functionArgCount(text) - 1;
        break;
      case 0:
        break;
      default:
        (void)code;
        count += 2;  // comparisons
    }
  }
  return count;
}

// Covers comparisons and logic words only; arithmetic signs and functions give 0. Prefixes are
// enough for a match, and since every match returns 1 the order does not matter here.
int32_t CDSCONV_isBinaryOperator(const char* text) {
  if (text == nullptr) return 0;
  for (const char* op : {"<>", "<", ">", ">=", "<=", "="})
    if (std::strncmp(text, op, std::strlen(op)) == 0) return 1;
  for (const char* op : {"AND", "NOR", "XOR", "XNOR", "OR", "NAND"})
    if (strncasecmp(text, op, std::strlen(op)) == 0) return 1;
  return 0;
}

int32_t CDSCONV_functionArgCount(const char* text) {
  // Both a missing count and a count of 0 become 2.
  int n = text != nullptr ? argumentAfterParen(text) : 0;
  return n != 0 ? n : 2;
}

CdsTokenList*& CDSCONV_currentExpression() { return currentList; }

int32_t CDSCONV_parseInfixExpression(const char* text) {
  // A text without a space is no infix expression; the 0 tells the caller that nothing was
  // appended.
  if (text == nullptr || std::strchr(text, ' ') == nullptr || currentList == nullptr) return 0;
  std::vector<std::string> words;
  for (const char* p = text; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (p > start) words.emplace_back(start, p);
  }
  // An operator waits here until its right operand has been appended, which produces postfix
  // order. There is no precedence: "a AND b OR c" becomes a b AND c OR.
  char pendingOperator[10] = "";
  bool pendingNot = false;
  auto operand = [&](std::string word) {
    if (CDSCONV_isAllDigits(word.c_str())) {
      CDSCONV_appendToken(currentList, word.c_str(), CDS_TOKEN_CONST);
    } else {
      // A writable copy, since the name is lowered in place.
      std::vector<char> name(word.begin(), word.end());
      name.push_back('\0');
      CDSCONV_lowerVariableName(name.data());
      const char* v = name.data();
      // The prefix "not." negates just like a separate word "not".
      if (strncasecmp(v, "not.", 4) == 0) {
        v += 4;
        pendingNot = true;
      }
      CDSCONV_appendToken(currentList, v, CDS_TOKEN_VAR);
    }
    // The negation goes before the waiting operator, so it applies to this operand alone: "a AND
    // not b" becomes a b not AND.
    if (pendingNot) {
      CDSCONV_appendToken(currentList, "not", CDS_TOKEN_OP);
      pendingNot = false;
    }
    if (pendingOperator[0] != '\0') {
      CDSCONV_appendTokenMod(currentList, pendingOperator, CDS_TOKEN_OP);
      pendingOperator[0] = '\0';
    }
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The last word is taken as an operand whatever its spelling, as nothing follows that an
    // operator could apply to.
    bool last = i + 1 == words.size();
    if (!last && strcasecmp(word.c_str(), "not") == 0) {
      pendingNot = true;
    } else if (!last && CDSCONV_isBinaryOperator(word.c_str())) {
      STR_copy(pendingOperator, word.c_str(), sizeof pendingOperator);
    } else {
      operand(word);
    }
  }
  return 1;
}

namespace {

// A null range marks a type without numeric bounds. For others the text holds minimum and maximum,
// each ended by a semicolon.
struct TypeRow {
  const char* kind;
  const char* range;
};

TypeRow typeRow(int32_t type) {
  switch (type) {
    case 0:
      return {"int", "0;1;"};
    case 1:
      return {"int", "-32768;32767;"};
    case 2:
    case 15:
      return {"int", "0;255;"};
    case 3:
    case 16:
      return {"int", "0;65535;"};
    case 4:
      return {"long", "-2147483648;2147483647;"};
    case 5:
    case 7:
    case 17:
    case 18:
    case 19:
    case 20:
      return {"long", "0;4294967295;"};
    case 6:
      return {"float", " ; ;"};
    case 8:
      return {"string", nullptr};
    case 14:
      return {"int", "-128;127;"};
    default:
      return {"", nullptr};
  }
}

}  // namespace

// The buffer must hold at least 7 bytes, for "string" and its terminator. An unknown type gives an
// empty text.
void CDSCONV_typeToValueKind(char* buffer, int32_t type) { std::strcpy(buffer, typeRow(type).kind); }

void CDSCONV_typeToRangeText(char* buffer, int32_t type, int32_t length) {
  TypeRow row = typeRow(type);
  // Only strings use the length, less one: 81 gives "0;80;String; ". Type 2 gives "0;255;int; "
  // whatever the length.
  if (type == 8)
    std::sprintf(buffer, "0;%d;String; ", length - 1);
  else if (row.range == nullptr)
    std::strcpy(buffer, " ; ; ; ");
  else
    std::sprintf(buffer, "%s%s; ", row.range, row.kind);
}

void CDSCONV_quotedValue(int n, const char* text, char* buffer, size_t size) {
  if (size == 0) return;
  // Emptied first, so each early return below leaves a valid empty text.
  buffer[0] = '\0';
  if (text == nullptr || n < 1) return;
  const char* p = text;
  // The n-th value begins after 2n - 1 quotes: for n = 2 in a="x" b="y" three quotes are passed
  // and the result is y.
  for (int i = 0; i < 2 * n - 1; ++i) {
    p = std::strchr(p, '"');
    if (p == nullptr) return;
    ++p;
  }
  const char* end = std::strchr(p, '"');
  if (end == nullptr) return;
  size_t length = static_cast<size_t>(end - p);
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, p, length);
  buffer[length] = '\0';
}

int32_t CDSCONV_isTrue(const char* text) { return text != nullptr && strncasecmp(text, "true", 4) == 0 ? 1 : 0; }

void CDSCONV_lowerVariableName(char* text) {
  if (text == nullptr) return;
  // On this controller family, names matching the configured item prefix keep their letter case.
  if (CDSCONV_isBeckhoff() && opcItemPrefix[0] != '\0' && STR_startsWithNoCase(opcItemPrefix, text)) return;
  STR_toLower(text);
}

void CDSCONV_stripLeadingDot(char* text) {
  // The length covers the terminator as well, because the text after the dot is one character
  // shorter. Source and destination overlap, hence memmove.
  if (text != nullptr && text[0] == '.') std::memmove(text, text + 1, std::strlen(text));
}

// Signs and decimal points are not digits, so "-5" and "1.5" give 0, as does an empty text.
int32_t CDSCONV_isAllDigits(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  for (; *text != '\0'; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
  return 1;
}

int32_t CDSCONV_readIntegers(const char* text, int32_t* out, int32_t count) {
  if (text == nullptr) return 0;
  const char* p = text;
  int32_t n = 0;
  while (n < count) {
    if (n > 0) {
      // The comma must directly follow the previous number. "1,2,x" returns 2, and entries of out
      // beyond the returned count keep their old values.
      if (*p != ',') break;
      ++p;
    }
    char* end = nullptr;
    // The value of "%d": strtol's, cut to the int it is stored in.
    const long value = std::strtol(p, &end, 10);
    if (end == p) break;
    out[n++] = static_cast<int32_t>(value);
    p = end;
  }
  return n;
}

int32_t CDSCONV_hasTextReference(const char* text) {
  return text != nullptr && std::strstr(text, "%<") != nullptr ? 1 : 0;
}

char* CDSCONV_currentVariableName() { return currentVariable; }

int32_t CDSCONV_collectEnumTexts(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    p = std::strchr(p, ',');
    if (p == nullptr) return 0;
    // The pointer is not moved past the fourth comma, so the position returned is that of the
    // comma itself.
    if (i < 3) ++p;
  }
  int32_t position = static_cast<int32_t>(p - text);
  if (p[1] == '\0') return 0;
  EnumEntry entry;
  // The name is taken as it stands now, so the caller must set the current variable before
  // collecting.
  entry.variable = currentVariable;
  for (const char* item = p + 1; *item != '\0';) {
    const char* end = std::strchr(item, ',');
    std::string pair = end != nullptr ? std::string(item, end) : std::string(item);
    // With "a,b,c,d,0:Off,1:On" the pairs are 0 with Off and 1 with On, and the return value is 7.
    // Items without a colon are skipped.
    size_t colon = pair.find(':');
    if (colon != std::string::npos) {
      std::string value = pair.substr(0, std::min<size_t>(colon, 249));
      std::string label = pair.substr(colon + 1, 249);
      entry.texts.push_back({std::atoi(value.c_str()), label});
    }
    if (end == nullptr) break;
    item = end + 1;
  }
  enums.push_back(std::move(entry));
  return position;
}

int32_t CDSCONV_findEnumValue(const char* text) {
  if (text == nullptr) return -1;
  // Searches all enumerations in the order they were collected, not just one variable's, and the
  // first label that matches wins. A result of -1 can also be a stored value.
  for (const EnumEntry& e : enums)
    for (const EnumText& t : e.texts)
      if (strcasecmp(t.text.c_str(), text) == 0) return t.value;
  return -1;
}

void CDSCONV_emitEnumTexts() {
  for (const EnumEntry& e : enums) {
    // One action for the variable itself plus one per text; the number must match the action calls
    // below.
    CODESYSTEQWRITER_emitEventP(static_cast<int32_t>(e.texts.size()) + 1, 0, 0, 0);
    auto action = [](int c, int kindA, const char* a, int kindB, const char* b) {
      CODESYSTEQWRITER_writeVarint(7);
      CODESYSTEQWRITER_writeVarint(c);
      CODESYSTEQWRITER_writeVarint(2);
      CODESYSTEQWRITER_writeOperand(kindA, a);
      CODESYSTEQWRITER_writeOperand(kindB, b);
      CODESYSTEQWRITER_writeVarint(0);
      CODESYSTEQWRITER_writeVarint(3);
      CODESYSTEQWRITER_writeVarint(4);
    };
    action(2, 5, e.variable.c_str(), 1, e.variable.c_str());
    for (const EnumText& t : e.texts) {
      char name[300];
      // The name that finishElementRecord refers to, with the number in place of the variable:
      // value 1 of plc.mode is stored as "$BS64_enum_plc.mode[1]".
      std::snprintf(name, sizeof name, "$BS64_enum_%s[%d]", e.variable.c_str(), t.value);
      action(4, 5, name, 3, t.text.c_str());
    }
    CODESYSTEQWRITER_writeVarint(0);
    CODESYSTEQWRITER_writeVarint(0);
  }
}

void CDSCONV_clearEnums() { enums.clear(); }
int32_t CDSCONV_enumCount() { return static_cast<int32_t>(enums.size()); }

void CDSCONV_resetExpressions() {
  enums.clear();
  // The list is only forgotten; its nodes are not released here.
  currentList = nullptr;
  currentVariable[0] = '\0';
}
