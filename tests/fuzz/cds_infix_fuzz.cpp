// Arbitrary bytes as a variable's enumeration address text and an infix
// condition of a CoDeSys element ("|~|" between them): the enumeration texts are
// collected and looked up, the condition becomes postfix tokens, and those are
// counted and compiled into an event painter of a page in memory. Every token
// has a text, counts are never negative and the compiler ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/codesys_teq_actions.h"
#include "core/heap.h"
#include "fuzz_support.h"
#include "page/codesys_teq_writer.h"

namespace {

class NullSink final : public TeqSink {
 public:
  void put(uint8_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram();
    CODESYSTEQWRITER_hooks().openOutput = [](const char*) -> std::unique_ptr<TeqSink> {
      return std::make_unique<NullSink>();
    };
    return true;
  }();
  (void)started;
  if (size > 8192) return 0;
  std::vector<std::string> parts = fuzzsupport::pieces(data, size, 2);
  const std::string address = parts.size() > 0 ? parts[0] : "";
  const std::string infix = parts.size() > 1 ? parts[1] : "";
  MU_clearHeap3();
  CDSCONV_clearEnums();
  std::strcpy(CDSCONV_currentVariableName(), "plc_prg.v");
  const int32_t cut = CDSCONV_collectEnumTexts(address.c_str());
  if (cut < 0 || static_cast<size_t>(cut) > address.size()) std::abort();
  CdsTokenList list{};
  CDSCONV_currentExpression() = &list;
  CDSCONV_parseInfixExpression(infix.c_str());
  CDSCONV_currentExpression() = nullptr;
  int32_t i = 0;
  for (const CdsTokenNode* n = list.head; n != nullptr && i < list.count; n = n->next, ++i) {
    if (n->token.text == nullptr) std::abort();
    CDSCONV_findEnumValue(n->token.text);
  }
  if (i != list.count) std::abort();
  if (CDSCONV_countActions(&list) < 0) std::abort();
  CODESYSTEQWRITER_openTeq("f.teq");
  TeqPageHeader header{};
  header.pageWidth = 800, header.pageHeight = 600;
  CODESYSTEQWRITER_emitTeqHeader(&header);
  const int32_t actions = CODESYSTEQWRITER_expressionActionCount(&list);
  if (actions < 0) std::abort();
  CODESYSTEQWRITER_emitEventP(actions, 0, 0, 0);
  CODESYSTEQWRITER_compileExpression(&list, "$BS12_d", 5, 2, 1);
  CDSCONV_emitEnumTexts();
  CODESYSTEQWRITER_closeTeq();
  return 0;
}
