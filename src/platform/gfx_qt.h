#pragma once
// The one door from the drawing layer's surfaces to Qt, for the window-shell
// classes that put a finished frame on the screen. Nothing else needs it.
#include "platform/gfx_surface.h"

class QImage;

namespace pgfx {

// A top-down copy of the surface (or of `part` of it) as a QImage, taken under
// the surface's lock when it is shared. A null image for a null surface.
QImage toQImage(const Surface& surface);
QImage toQImage(const Surface& surface, const Rect& part);

}  // namespace pgfx
