// The VNC viewer into the start-page loader, the redraw, the dialogs, pointer and
// key input, the keypad, the message box and the keep-alive client's shutdown.
#include "app/program_wiring.h"

#include <strings.h>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "data/keypad_var.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "net/net_hooks.h"
#include "page/dialog.h"
#include "page/html_page.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "remote/vnc_viewer.h"
#include "widgets/msgbox_button.h"
#include "widgets/painter_common.h"
#include "widgets/text_field.h"
// After the other headers: the window headers make "slots" a keyword.
#include "app/platform_callbacks.h"

namespace {

constexpr int32_t kVncController = 14;
constexpr int16_t kFieldWidth = 200;
constexpr int16_t kFieldHeight = 24;

bool vncPage() { return PPO_link().controllerType == kVncController && VNC_session() != nullptr; }

int16_t createPasswordField(int16_t x, int16_t y, const char* name) {
  TextFieldObject* field = TF_createTextField(kFieldWidth, kFieldHeight, name, 0, 1);
  if (field == nullptr) return -1;
  field->header.x = x;
  field->header.y = y;
  // Each paint takes the mask character from the field's records, which a field made
  // here has none of: the value's kind keeps it a password field for the paints and
  // the keypad it opens.
  field->passwordChar = '*';
  field->mpainter.repaints[0].value.kind = VK_PWCO;
  PAINTER_copyBox(&field->mpainter, &field->header);
  return field->header.id;
}

void placePasswordField(int16_t id, int16_t x, int16_t y) {
  TeqObject* object = id >= 0 ? OB_get(id) : nullptr;
  if (object == nullptr || object->painterType != 24) return;
  auto* field = reinterpret_cast<TextFieldObject*>(object);
  field->header.x = x;
  field->header.y = y;
  PAINTER_copyBox(&field->mpainter, &field->header);
}

}  // namespace

void PROGRAM_wireVnc() {
  VncHooks& vnc = VNC_hooks();
  vnc.createPasswordField = createPasswordField;
  vnc.placePasswordField = placePasswordField;
  vnc.createMessageBoxButton = IButtonP_createMsgBox;
  vnc.bell = [] { PL_playTone(1400, 250); };
  vnc.dialogRect = VM_openDialogRect;

  // The page's server is the VNC server, which is asked for nothing over HTTP.
  FS_pageHooks().isVncPage = [] { return strncasecmp(VM_state().pageName, "vnc:", 4) == 0; };
  HTML_hooks().vncOpenPage = [](const char* hostAndRest, const char* firstSlash) {
    return VNC_openPage(hostAndRest, firstSlash) == 0 ? int32_t{1} : int32_t{0};
  };
  NET_hooks().closeVnc = [] {
    const bool open = VNC_session() != nullptr;
    VNC_teardown();
    return open;
  };
  SYSCO_hooks().vncSendKey = [](const char* key, int32_t shift) { return VNC_sendKeypadKey(key, shift) != 0; };
  LOG_hooks().repairAfterMessageBox = [] {
    if (!vncPage()) return;
    const int32_t* box = cfg.warn_btn.box;
    VNC_setViewport(box[0], box[1], box[2], box[3]);
  };
  VM_hooks().vncStep = [] {
    if (PPO_link().controllerType != kVncController) {
      // The page moved on without the viewer's own close.
      if (VNC_session() != nullptr) VNC_teardown();
      return int32_t{-1};
    }
    return VNC_step();
  };
  VM_hooks().vncDialogClosed = [](const int16_t rect[4]) {
    // The keypad's close mode tells an entry left without a value (1).
    if (vncPage()) VNC_onPasswordEntered(rect, SV_keypadCloseMode() == 1 ? 1 : 0);
  };
  IN_hooks().vncPointer = [](int32_t mask, int32_t x, int32_t y) {
    if (vncPage()) VNC_sendPointerEvent(mask, x, y);
  };
  KB_hooks().vncKey = [](int32_t flags, int32_t code, const char* name) {
    if (vncPage()) VNC_sendNamedKey(flags, code, name);
  };
}
