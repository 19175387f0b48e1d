// Arbitrary bytes as a CoDeSys visualization in the RAM disk beside a referenced
// visualization that refers back to it and to itself, converted whole (preparse,
// conversion pass, page writer) and the page it wrote read back by the page
// reader: every conversion ends, and every page it writes reads without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"
#include "fuzz_cds_support.h"
#include "fuzz_support.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "widgets/xpolygon.h"

namespace {

constexpr const char* kReferenced =
    "<?xml version=\"1.0\"?><visualisation><size>300,200</size>"
    "<element type=\"reference\"><rect>0,0,50,50</rect><name>visu</name>"
    "<placeholderentry placeholder=\"V\" replacement=\"$V$.x\"/></element>"
    "<element type=\"button\"><rect>1,1,9,9</rect><text-format>%s $V$</text-format>"
    "<expr-zoom><expr><placeholder>ref(a: $V$)</placeholder></expr></expr-zoom></element>"
    "<element type=\"reference\"><rect>0,0,5,5</rect><name>Ref</name><master-layer>true</master-layer></element>"
    "</visualisation>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  if (size > 65536) return 0;
  fuzzcds::useLoaders();
  RD_reset();
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_reset();
  CDSCONV_createSession();
  CDSCONV_wireFrames();
  CDSCONV_wirePass();
  fuzzcds::put("visu.xml", data, size);
  fuzzcds::put("ref.xml", kReferenced, std::strlen(kReferenced));
  char name[64] = "visu";
  if (CDSCONV_convertPage(name, sizeof name) != 0) return 0;
  fuzzcds::readWrittenPage("visu.teq");
  return 0;
}
