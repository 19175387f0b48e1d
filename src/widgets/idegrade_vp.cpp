/*
 * Opens the object without a painter record and hands its events to the handler shared with
 * XDegradeVP.
 */
#include "widgets/idegrade_vp.h"

#include "page/painter_factory.h"
#include "widgets/painter_common.h"
#include "widgets/xdegrade_vp.h"

int IDegradeVP_load(TeqSource& s, TeqAttrs* attrs, int) {
  auto* object = PAINTER_openObject<XDegradeVPObject>(s, attrs, false);
  if (object == nullptr) return 0;
  object->header.notify = XDegradeVP_notify;
  return 0;
}
