// Arbitrary bytes as the ILR reply of an IG stream's read: the items' values
// (cut to their buffer) become points, which are written to the stream file and
// appended. Mode byte: the point count (1..64), bit 6 x from an array too, bit 7
// a delta start of half the count.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "fuzz_page_support.h"
#include "history/ig_stream.h"
#include "net/ilr_xml.h"
#include "page/teq_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzpage::startPainters(16, 16);
    // A reply without <body> is throttled on the program clock.
    CLK_useManual(0);
    RD_init();
    CO_setValue("@IG_LOCALSTREAM_INDCO.f", "#r;0;10;0;10;");
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  static char xName[] = "X@CO_IGINDEX@";
  static char yName[] = "R10+@COFF_IGINDEX@";
  ValueSource x{}, y{};
  x.kind = VK_PPO, x.value.text = xName;
  y.kind = VK_PPO, y.value.text = yName;
  IgStream s{};
  s.kind = 'c';
  s.count = (mode & 63) + 1;
  s.start = (mode & 128) != 0 ? s.count / 2 : 0;
  s.xSource = (mode & 64) != 0 ? &x : nullptr;
  s.ySource = &y;
  if (s.xSource != nullptr) IG_expandIndexedNames(&s, s.xSource, s.start);
  IG_expandIndexedNames(&s, s.ySource, s.start);
  ILR_parseReply(reply.c_str(), s.items, IG_onIlrItem, s.items);
  for (PpoNode* n = s.items != nullptr ? s.items->head : nullptr; n != nullptr; n = n->next)
    if (std::strlen(n->data->value) >= static_cast<size_t>(IG_ITEM_VALUE_SIZE)) std::abort();
  if (IG_takeStreamValues(&s) == 0) {
    const int32_t h = RD_open("@IG_LOCALSTREAM_INDCO.f.crv", s.start == 0 ? "w" : "a", 1);
    if (h > 0) {
      if (s.start == 0)
        IG_writeStream(&s, "@IG_LOCALSTREAM_INDCO.f", h);
      else
        IG_appendStream(&s, h);
      FS_fileClose(h);
    }
  }
  IG_freeStreamItems(&s);
  return 0;
}
