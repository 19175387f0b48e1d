/*
 * Builds in code a button object with its action and repaint records, taking text, colours and box
 * from the `warn_btn` setting. Comparison nodes allocated in heap 1 tie these records to the count
 * in "MSGBOX_NR". The box is scaled and shifted before the painter record copies it, and the
 * conditions are attached last.
 */
#include "widgets/msgbox_button.h"

#include <cstring>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "draw/gfx_font_cache.h"
#include "page/object_table.h"
#include "page/teq_hooks.h"
#include "page/teq_scale.h"
#include "widgets/ibutton.h"
#include "widgets/painter_common.h"

namespace {

constexpr uint16_t ACTION_WRITE = 2;
constexpr uint16_t COMPARE_EQUAL = 1;
constexpr uint16_t COMPARE_GREATER = 4;
constexpr uint8_t MSGBOX_HEADER_VALUE = 5;

// Null when heap 1 has no room. The condition keeps pointers to its operand texts, so they are
// placed in the same heap as the node.
char* heapCopy(const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MU_allocHeap1(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Axis 0 serves x and width, axis 1 serves y and height. The scaling check numbers them from 1,
// hence the addition.
int16_t scaled(int32_t value, int axis) {
  auto v = static_cast<int16_t>(value);
  if (TEQ_isScaled(axis + 1)) TEQ_scaleShort(&v, axis);
  return v;
}

}  // namespace

int IButtonP_addMsgBoxNr(ConditionNode* condition, uint16_t op) {
  if (condition == nullptr) return 0;
  auto* compare = static_cast<ConditionCompare*>(MU_allocHeap1(sizeof(ConditionCompare)));
  if (compare == nullptr) return 0;
  char* left = heapCopy("MSGBOX_NR");
  char* right = heapCopy("0");
  // The condition is written only once all three allocations have succeeded, so a failure leaves
  // it as it was.
  if (left == nullptr || right == nullptr) return 0;
  compare->op = op;
  compare->leftKind = VK_CO;
  compare->rightKind = VK_STRING;
  compare->left = left;
  compare->right = right;
  condition->op = 0;
  condition->a.kind = 1;
  condition->a.target.compare = compare;
  condition->b.kind = 0;
  condition->b.target.any = nullptr;
  return 1;
}

void IButtonP_createMsgBox() {
  const BoxRecord& setting = cfg.warn_btn;
  if (!setting.flag || MU_getHeapSize(1) == 0) return;
  ObjectTable& table = OB_table();
  if (table.count >= OB_MAX_OBJECTS && OB_get(OB_MAX_OBJECTS - 1) != nullptr) {
    LOG_print(1, "MsgBox: the object table is full, object %d gives way to the message-box button\n",
              OB_MAX_OBJECTS - 1);
    OB_unregister(OB_MAX_OBJECTS - 1);
  }
  // The setting's text may fill its array without a terminator; the extra byte supplies one.
  char text[sizeof setting.text + 1];
  std::memcpy(text, setting.text, sizeof setting.text);
  text[sizeof setting.text] = '\0';
  const char* page = TEQ_hooks().messageBoxPage();
  ButtonObject* button = IButtonP_create(0, 0, 0, 0, 1, 1, ACTION_WRITE, VK_TEQINDEX, "", VK_STRING,
                                         page != nullptr ? page : "MsgBox.teq", 5, 1, VK_LANG, text);
  if (button == nullptr) return;
  TeqObject& hd = button->header;
  hd.flags |= FLAG_FILL | FLAG_OUTLINE;
  ++table.foregroundCount;
  hd.headerValue = MSGBOX_HEADER_VALUE;
  hd.lineStyle = 0;
  hd.lineWidth = 1;
  hd.fillColor = setting.color1;
  hd.lineColor = setting.color2;
  hd.font = GFX_getFont("Arial", 0, 12);
  hd.painterType = 22;
  MpRepaint* records = button->mpainter.repaints;
  MP_setRepaintSource(1, records, 2, VK_UNDEFINED, "");
  MP_setRepaintSource(2, records, 6, VK_UNDEFINED, "");
  MP_setRepaintSource(3, records, 7, VK_UNDEFINED, "");
  MP_setRepaintSource(4, records, 44, VK_UNDEFINED, "");
  hd.x = scaled(setting.box[0], 0);
  hd.y = scaled(setting.box[1], 1);
  hd.w = scaled(setting.box[2], 0);
  hd.h = scaled(setting.box[3], 1);
  // Must follow the scaling and precede PAINTER_copyBox, so that the header and the painter record
  // end up with the same final box.
  OB_applyDialogOffset(&hd.x, &hd.y);
  PAINTER_copyBox(&button->mpainter, &hd);
  ActionRecord& action = button->mpainter.actions[0];
  // The action and the first repaint record share one comparison node. With 3 pending errors both
  // hold; with 0 only the second record, compared for equality, does.
  if (IButtonP_addMsgBoxNr(&action.condition, COMPARE_GREATER)) records[0].condition = action.condition;
  IButtonP_addMsgBoxNr(&records[1].condition, COMPARE_EQUAL);
}
