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

struct FuzzObject {
  TeqObject header;
  MPainter mp;
};

int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) { return OB_defaultNotify(id, event, pointer); }

int loader(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id;
  auto* o = reinterpret_cast<FuzzObject*>(OB_LoadObj(sizeof(FuzzObject), &id));
  if (o == nullptr) {
    teq_errno = -2;
    return -2;
  }
  TEQ_applyAttributes(&o->header, attrs);
  o->header.notify = notify;
  int result = MP_loadMPainter(s, &o->header, &o->mp);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
  }
  return result;
}

// Polygons and polylines carry their points after the painter record.
int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = loader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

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
  for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
  TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
  RD_reset();
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_reset();
  CDSCONV_createSession();
  CDSCONV_wireFrames();
  CDSCONV_wirePass();
  put("visu.xml", data, size);
  put("ref.xml", kReferenced, std::strlen(kReferenced));
  char name[64] = "visu";
  if (CDSCONV_convertPage(name, sizeof name) != 0) return 0;
  OB_reset();
  MU_clearHeap1();
  FileHandle h = FS_open("visu.teq", "rb");
  if (h <= 0) std::abort();
  int result;
  {
    TeqFileSource s(h);
    result = teqFileReader(s);
  }
  FS_close(h);
  if (result != 0) std::abort();
  return 0;
}
