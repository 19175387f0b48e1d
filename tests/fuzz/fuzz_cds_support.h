#pragma once
// What the CoDeSys converter's fuzz targets share: RAM-disk files for the
// converter to read, painter loaders that take every object of a written page as
// a plain painter record (polygons and polylines with their points), and the
// read-back of a converted page, which must never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "widgets/xpolygon.h"

namespace fuzzcds {

struct FuzzObject {
  TeqObject header;
  MPainter mp;
};

inline int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) { return OB_defaultNotify(id, event, pointer); }

inline int loader(TeqSource& s, TeqAttrs* attrs, int) {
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
inline int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = loader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

inline void useLoaders() {
  for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
  TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
}

inline void put(const char* name, const void* data, size_t size) {
  int32_t handle = RD_createForWrite(name);
  if (handle < 0) return;
  RD_write(handle, data, static_cast<int32_t>(size));
  RD_closeHandle(handle);
}

// Reads a page the converter wrote into the RAM disk; aborts when it does not read.
inline void readWrittenPage(const char* name) {
  OB_reset();
  MU_clearHeap1();
  FileHandle h = FS_open(name, "rb");
  if (h <= 0) std::abort();
  int result;
  {
    TeqFileSource s(h);
    result = teqFileReader(s);
  }
  FS_close(h);
  if (result != 0) std::abort();
}

}  // namespace fuzzcds
