#pragma once
// The page benchmarks' stand-in painter: every object is read as its common
// painter record only, and a polygon or polyline also with its points.
#include <cstdint>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "widgets/xpolygon.h"

namespace benchpage {

struct BenchObject {
  TeqObject header;
  MPainter mp;
};

inline int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) {
  return OB_defaultNotify(id, event, pointer);
}

// As every painter class does: the page release sends each object its delete.
inline int loader(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id;
  auto* o = reinterpret_cast<BenchObject*>(OB_LoadObj(sizeof(BenchObject), &id));
  if (o == nullptr) return -2;
  TEQ_applyAttributes(&o->header, attrs);
  int result = MP_loadMPainter(s, &o->header, &o->mp);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
  }
  o->header.notify = notify;
  return result;
}

inline int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = loader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

// Fresh heaps, object table, RAM disk and page writer for a converted page, with
// the stand-in painter for every painter class.
inline void resetPageMemory(uint32_t heap3Kb) {
  cfg.mem_heap1_kb = 262144;
  cfg.mem_heap3_kb = heap3Kb;
  cfg.mem_ramdisk_kb = 262144;
  cfg.scaleMode = 1.0f;
  OB_reset();
  MU_resetAll();
  RD_reset();
  CODESYSTEQWRITER_reset();
  for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
}

// The page file `name` of the RAM disk read in place of the current page: true
// when it read without an error into at least `objects` objects.
inline bool readRamPage(const char* name, int32_t objects) {
  OB_deletePageObjects();
  MU_clearHeap1();
  FileHandle h = FS_open(name, "rb");
  if (h <= 0) return false;
  int result;
  {
    TeqFileSource s(h);
    result = teqFileReader(s);
  }
  FS_close(h);
  return result == 0 && OB_table().count >= objects;
}

}  // namespace benchpage
