// Arbitrary bytes as a CoDeSys visualization in the RAM disk, preparsed and its
// frames composed, beside a referenced visualization that refers back to it and
// to itself: the preparse ends, frames only ever have earlier frames as parents,
// no reference chain is left open, and the conversion pass meets every frame once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kReferenced =
    "<?xml version=\"1.0\"?><visualisation>"
    "<element type=\"reference\"><rect>0,0,50,50</rect><name>visu</name></element>"
    "<element type=\"group\"><rect>1,1,9,9</rect><element type=\"simple\"><rect>0,0,90,90</rect>"
    "<variable name=\".PLC_PRG.x\">4,0,2,2,0:a,1:b</variable></element></element>"
    "<element type=\"reference\"><rect>0,0,5,5</rect><name>Ref</name></element>"
    "</visualisation>";

void put(const char* name, const void* data, size_t size) {
  int32_t handle = RD_createForWrite(name);
  if (handle < 0) return;
  RD_write(handle, data, static_cast<int32_t>(size));
  RD_closeHandle(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  if (size > 65536) return 0;
  RD_reset();
  MU_clearHeap3();
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_wireFrames();
  put("visu.xml", data, size);
  put("ref.xml", kReferenced, std::strlen(kReferenced));
  if (CDSCONV_allocBuffers() != 0) return 0;
  CDSCONV_resetParseState();
  ParseXML("visu.xml", 3);
  CdsParseState& s = CDSCONV_parseState();
  if (s.chainLength != 0) std::abort();
  int32_t n = 0;
  for (const CdsFrameNode* node = s.head; node != nullptr; node = node->next, ++n) {
    const CdsFrame* f = node->frame;
    if (f->index != n) std::abort();
    if (f->parent != nullptr && f->parent->index >= f->index) std::abort();
  }
  if (n != s.frameCount) std::abort();
  CDSCONV_composeFrames();
  int32_t met = 0;
  while (CDSCONV_nextFrame() != nullptr) ++met;
  if (met != n) std::abort();
  CDSCONV_releaseBuffers();
  return 0;
}
