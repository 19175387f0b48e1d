// Feeds bytes to the page-file reader as a page, a layer page or a dialog, with
// loaders like the painter classes' and the same bytes as layer pages; then runs
// every object's actions and repaint evaluations. The painters of rectangles,
// gradients, event areas, lines, ovals and polygons load their own records and
// paint into a small back buffer, twice (full paint and update), are hit-tested
// and, when the mode byte asks, pressed and released at that point. A hostile file
// must end with teq_errno set, never with a crash, a hang or a table out of order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/pointer_input.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "widgets/event_area.h"
#include "widgets/idegrade_hp.h"
#include "widgets/xdegrade_vp.h"
#include "widgets/xline.h"
#include "widgets/xoval.h"
#include "widgets/xpolygon.h"
#include "widgets/xrectangle.h"
#include "widgets/default_text.h"
#include "widgets/text_field.h"

namespace {

struct FuzzObject {
  TeqObject header;
  MPainter mp;
};

const uint8_t* input = nullptr;
size_t inputSize = 0;
std::map<std::string, std::string> cos;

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

// Every layer page is the input again.
int loadLayer(const char*) {
  TeqMemorySource s(input, inputSize);
  return teqFileReader(s);
}

const char* valueText(const ValueSource* v) {
  if (v->kind == VK_COLOR || v->kind == VK_FONT || v->value.text == nullptr) return nullptr;
  if (v->kind == VK_CO) {
    auto it = cos.find(v->value.text);
    return it == cos.end() ? nullptr : it->second.c_str();
  }
  return v->value.text;
}

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  cfg.mem_heap1_kb = 16384;
  for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
  XRECT_register();
  EVENTP_register();
  IDEGRADEHP_register();
  XDEGRADEVP_register();
  XLINE_register();
  XOVAL_register();
  XPOLYGON_register();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 200;
  c.height = 150;
  c.pageWidth = 200;
  c.pageHeight = 150;
  GW_CreateVirtualHDC();
  // The painter classes that read their own bodies.
  TEXTFIELD_register();
  DEFAULTTEXT_register();
  TEQ_hooks().loadTeqFile = loadLayer;
  MP_hooks().valueText = valueText;
  MP_hooks().writeCo = [](const char* name, const char* text) {
    cos[name] = text;
    return 1;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  if (size < 2) return 0;
  // The first byte chooses how the page is read.
  const uint8_t mode = data[0];
  input = data + 1;
  inputSize = size - 1;

  MU_clearHeap1();
  OB_reset();
  TEQ_resetReader();
  TEQ_resetScale();
  TEQ_resetLayers();
  cos.clear();
  cos["i"] = "0";
  static const float scaleModes[] = {1.0f, 0.0f, -1.0f, 2.5f};
  cfg.scaleMode = scaleModes[mode & 3];
  TEQ_hooks().setPageSize(800, 600);
  TeqReader& r = TEQ_reader();
  r.loadMode = (mode & 0x0C) == 0x04 ? 1 : (mode & 0x0C) == 0x08 ? 255 : 0;
  r.dialogKind = (mode & 0x10) ? 102 : 0;
  r.containerInit = (mode & 0x20) ? 1 : 0;
  std::strcpy(r.pageName, "fuzz.teq");

  TeqMemorySource s(input, inputSize);
  teqFileReader(s);
  if (r.loadMode == 0) TEQ_loadLayers();
  OB_fitDialogToView();

  const ObjectTable& t = OB_table();
  if (t.count < 0 || t.count > OB_MAX_OBJECTS) std::abort();
  for (int id = 0; id < t.count; ++id) {
    auto* o = reinterpret_cast<FuzzObject*>(t.slots[id]);
    if (o == nullptr) continue;
    if (o->header.id != id) std::abort();
    // The old static text has no common part; a text field's follows its header as here.
    if (o->header.notify == DefaultTextP_notify) continue;
    if (o->header.notify == TextFieldP_notify)
      for (int16_t event : {NE_TAB_INDEX, NE_FOCUSABLE, NE_CLASS, NE_RESCALED}) OB_notify(id, event, 0, nullptr);
    if (o->header.notify != notify) {
      // A painter of its own class.
      OB_notify(id, NE_PAINT, 0, nullptr);
      OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
      ObPoint point{static_cast<int16_t>(o->header.x + 3), static_cast<int16_t>(o->header.y + 3)};
      OB_notify(id, NE_HIT_TEST, 0, &point);
      if ((mode & 0x40) != 0) {
        MoveRecord move{};
        PressRecord press{point.x, point.y, 1, 0, 0, &move};
        OB_notify(id, NE_PRESS, 0, &press);
        OB_notify(id, NE_RELEASE, 0, &press);
      }
      continue;
    }
    for (int trigger = 0; trigger < 10; ++trigger) MP_runActions(&o->header, &o->mp, trigger, nullptr);
    int longPress;
    MP_isPressable(&o->mp, 0, &longPress);
    MP_evalRepaintConditions(&o->header, o->mp.repaints, o->mp.nRepaints);
    int isStatic;
    MP_staticText(&isStatic, &o->mp);
    for (int i = 0; i < o->mp.nRepaints; ++i) {
      MpBox box{o->header.x, o->header.y, o->header.w, o->header.h};
      MP_applyBoxOffset(&o->mp.repaints[i], &box);
    }
    if (o->mp.nRepaints >= 4) {
      MpBox box{o->header.x, o->header.y, o->header.w, o->header.h};
      MP_applyVerticalFill(o->mp.repaints, 0, 1, 2, 3, &box);
      int16_t x, y;
      MP_referencePoint(&x, &y, &o->mp, 0, 1, 2, 3, 5, 5);
    }
  }
  OB_focusNext();
  OB_objectAt(10, 10);
  return 0;
}
