/*
 * Points eight slots of the drawing layer's decoder table at this library's functions: one per
 * picture format, plus a separate one for SVG sizes.
 */
#include "imaging/img_decoders.h"

#include "draw/draw_image_cache.h"
#include "imaging/bmp_reader.h"
#include "imaging/gif_loader.h"
#include "imaging/jpeg_image.h"
#include "imaging/png_decoder.h"
#include "imaging/rle_picture.h"
#include "imaging/svg_render.h"
#include "imaging/xbm_reader.h"

void IMG_registerDecoders() {
  ImageDecoderTable& d = IMG_decoders();
  d.svg = SVG_convertImage;
  d.bmp = BMP_loadImage;
  d.gif = GIF_loadImage;
  d.jpeg = JPEG_loadImage;
  d.rle = RLE_loadImage;
  d.png = PNG_loadImage;
  d.xbm = XBM_loadImage;
  d.svgSize = SVG_getImageSize;
}
