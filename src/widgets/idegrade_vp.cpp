#include "widgets/idegrade_vp.h"

#include "page/painter_factory.h"
#include "widgets/xdegrade_vp.h"

int IDegradeVP_load(TeqSource&, TeqAttrs* attrs, int) {
  int16_t id = -1;
  auto* object = reinterpret_cast<XDegradeVPObject*>(OB_LoadObj(sizeof(XDegradeVPObject), &id));
  if (object == nullptr) return 0;
  TEQ_applyAttributes(&object->header, attrs);
  object->mpainter = nullptr;
  object->header.notify = XDegradeVP_notify;
  return 0;
}
