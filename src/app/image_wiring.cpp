// The image cache and front end into the modules that draw pictures: the
// loading box, the painters, the system COs and the shutdown.
#include "app/program_wiring.h"

#include "app/app_main.h"
#include "data/sys_co.h"
#include "draw/draw_context.h"
#include "draw/draw_image_cache.h"
#include "imaging/img_decoders.h"
#include "net/file_fetch.h"
#include "net/http_types.h"
#include "page/object_table.h"
#include "page/view_state.h"
#include "widgets/painter_services.h"

void PROGRAM_wireImages() {
  GW_registerImageHooks();
  IMG_registerDecoders();
  ImageHooks& image = IMG_hooks();
  image.lastHttpStatus = [] { return lastReplyInfo.status; };
  image.resetHttpStatus = [] { lastReplyInfo.status = 0; };
  // A page change loads its pictures (the project preload) in one go, as before; a
  // running page's come across cycles.
  image.pictureComing = [](const char* name) {
    return VM_state().changeInProgress == 0 && FETCH_coming(name, FetchFor::Picture);
  };

  DrawHooks& draw = DRAW_hooks();
  // A page is being loaded from its request until its first draw.
  draw.pageLoadInProgress = [] {
    int32_t state = VM_state().state;
    return state == VS_REQUESTED || state == VS_LOADED;
  };
  draw.painterCount = [] {
    const ObjectTable& t = OB_table();
    return static_cast<int32_t>(t.count - t.firstOfPage);
  };

  PainterServiceHooks& painters = PAINTER_services();
  painters.drawImage = [](const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode, int32_t cx,
                          int32_t cy, double angle) {
    DRAW_image(name, x, y, w, h, static_cast<uint8_t>(mode != 0), cx, cy, angle);
  };
  painters.drawImagePart = [](const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t drawnW,
                              int32_t drawnH, int32_t cx, int32_t cy, double angle) {
    DRAW_imagePart(name, x, y, w, h, drawnW, drawnH, cx, cy, angle);
  };
  painters.setImageTransparentColor = [](int32_t colour) { DRAW_ctx().imageTransparentColor = colour; };
  painters.imageSize = [](const char* name, int32_t* width, int32_t* height) {
    int16_t size[2] = {0, 0};
    if (GW_GetImageSize(name, size) == 0) return 0;
    *width = size[0];
    *height = size[1];
    return 1;
  };
  painters.uncacheImage = [](const char* name) { GW_UncacheImage(name); };

  APP_hooks().clearImageCache = GW_ClearImageCache;
  SysCoHooks& sysco = SYSCO_hooks();
  sysco.imageCacheUsage = [] { return static_cast<size_t>(GW_ImageCacheTotal()); };
  sysco.imageCacheMax = [] { return static_cast<size_t>(GW_ImageCacheLimit()); };
}
