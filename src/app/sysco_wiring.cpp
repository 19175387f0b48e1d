// The system COs into the page, the drawing layer and the HTTP client.
#include "page/dialog.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

#include "app/program_wiring.h"
#include "core/config_record.h"
#include "data/keypad_var.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "draw/draw_capture.h"
#include "draw/draw_context.h"
#include "draw/gfx_color.h"
#include "draw/gfx_font_cache.h"
#include "net/srvr_auth.h"
#include "net/srvr_host.h"
#include "widgets/text_field.h"

#include <cstdio>

namespace {

// The tooltip font as `LV_TooltipFont` set it: a copy of the entry, because the
// font cache may reuse its table.
struct TooltipFont {
  // While this is false the entry holds nothing usable, and both readers, currentTooltipFont and
  // the tooltipFont hook, stop before they touch it.
  bool set = false;
  FontEntry entry{};
};
TooltipFont tooltipFont;

// Searches the cache again on each call, by name, style and size, instead of handing out a kept
// pointer that a reused cache entry would make wrong. Answers nullptr while no tooltip font is
// set.
FontEntry* currentTooltipFont() {
  if (!tooltipFont.set) return nullptr;
  return GFX_getFont(tooltipFont.entry.name, tooltipFont.entry.style, tooltipFont.entry.size);
}

// Integers without a wired owner stay in the system COs' own table.
int32_t (*ownGetInt)(SysInt) = nullptr;
// Filled together with ownGetInt in PROGRAM_wireSystemCos. Both must be set before getInt or
// setInt is called, because their default cases call through these pointers without a check.
void (*ownSetInt)(SysInt, int32_t) = nullptr;

// Reads the value from its live owner at every call, so no copy here can grow stale. A kind
// without a case goes to the saved getter.
int32_t getInt(SysInt which) {
  switch (which) {
    case SysInt::DebugBoxLevel: return DRAW_ctx().statsBox;
    case SysInt::RedrawRequest: return VM_state().redrawRequest.load();
    case SysInt::FocusId: return OB_table().focusId;
    case SysInt::ObjectCount: return OB_table().count;
    case SysInt::PageWidth: return TEQ_pageScale().pageWidth;
    case SysInt::PageHeight: return TEQ_pageScale().pageHeight;
    case SysInt::DisableTouch: return IN_switches().disableTouch;
    case SysInt::TooltipOnTouch: return IN_switches().tooltipOnTouch;
    case SysInt::ShowTooltips: return IN_switches().showTooltips;
    case SysInt::TooltipDurationMs: return cfg.tooltipTimeMs;
    case SysInt::PointerX:
    case SysInt::PointerY: {
      // The position comes as a pair, so both kinds share one read: with the pointer at (120, 45),
      // PointerX answers 120 and PointerY 45.
      int16_t x = 0, y = 0;
      IN_mousePosition(&x, &y);
      return which == SysInt::PointerX ? x : y;
    }
    case SysInt::ControllerType: return PPO_link().controllerType;
    default: return ownGetInt(which);
  }
}

// Takes fewer kinds than getInt: a write to ObjectCount, the page size, the pointer position or
// ControllerType goes to the saved setter, not to the owner getInt reads from.
void setInt(SysInt which, int32_t value) {
  switch (which) {
    case SysInt::DebugBoxLevel: DRAW_ctx().statsBox = value; break;
    case SysInt::RedrawRequest: VM_state().redrawRequest = static_cast<uint8_t>(value); break;
    case SysInt::DisableTouch: IN_switches().disableTouch = value; break;
    case SysInt::TooltipOnTouch: IN_switches().tooltipOnTouch = value; break;
    case SysInt::ShowTooltips: IN_switches().showTooltips = value; break;
    case SysInt::TooltipDurationMs: cfg.tooltipTimeMs = value; break;
    // Stores the id alone. A focus change that has to go through OB_setFocus uses the setFocus
    // hook wired below.
    case SysInt::FocusId: OB_table().focusId = static_cast<int16_t>(value); break;
    default: ownSetInt(which, value); break;
  }
}

}  // namespace

void PROGRAM_wireSystemCos() {
  SysCoHooks& h = SYSCO_hooks();
  // Saved on the first call only. On a second call h.getInt would already be the getInt above, and
  // saving that would make its default case call itself without end.
  if (ownGetInt == nullptr) {
    ownGetInt = h.getInt;
    ownSetInt = h.setInt;
  }
  h.getInt = getInt;
  h.setInt = setInt;
  // Axis 0 is the x factor; any other number gives the y factor.
  h.scaleFactor = [](int axis) -> double { return axis == 0 ? TEQ_pageScale().xFactor : TEQ_pageScale().yFactor; };
  h.setFocus = [](int16_t id) { OB_setFocus(id, 1); };
  h.focusMoveRunning = OB_focusMoveRunning;
  h.notifyObject = [](int16_t id, int32_t code) {
    // An id without an object is dropped here, and the code is narrowed to 16 bits for OB_notify.
    if (OB_get(id) != nullptr) OB_notify(id, static_cast<int16_t>(code), 0, nullptr);
  };
  h.sessionId = SRVR_sessionCookieText;
  // Goes through the table at call time, so a drawing hook installed after this wiring is the one
  // that runs.
  h.clearImageCache = [] { DRAW_hooks().clearImageCache(); };
  h.reloadPage = VM_reloadPage;
  h.setViewStateLoaded = [] { VM_state().state = VS_LOADED; };
  h.dialogOpen = [] { return VM_state().dialogKind != 0; };
  h.pushKey = [](const char* name) { KB_pushNamedKey(name, KB_BOTH); };
  h.pushChar = [](int32_t character) { KB_pushChar(0, character); };
  h.saveScreenshot = GW_SaveScreenshot;
  h.convertCharset = SRVR_convertCharset;
  h.escapeValue = [](char* text, size_t size) { return SRVR_escapeValue(text, size) != nullptr; };

  // Tooltips: on touch, their font and colours.
  h.tooltipTouch = [] { MH_tooltipTouch(nullptr); };
  // Leaves the buffer untouched and answers false when no font is set. Otherwise a font "Arial"
  // with style 1 and size 14 gives "Arial,1,14"; snprintf cuts a longer text to the buffer's size
  // and the answer is still true.
  h.tooltipFont = [](char* out, size_t size) {
    if (!tooltipFont.set) return false;
    std::snprintf(out, size, "%s,%hd,%hd", tooltipFont.entry.name, static_cast<short>(tooltipFont.entry.style),
                  static_cast<short>(tooltipFont.entry.size));
    return true;
  };
  // A text that GFX_parseFont turns down unsets the tooltip font instead of keeping the former
  // one.
  h.setTooltipFont = [](const char* text) {
    const FontEntry* font = GFX_parseFont(text);
    tooltipFont.set = font != nullptr;
    if (font != nullptr) tooltipFont.entry = *font;
  };
  DRAW_hooks().tooltipFont = currentTooltipFont;
  h.tooltipColor = [](int which, char* out) {
    GFX_formatColor(which == 0 ? cfg.tooltipTextColor : cfg.tooltipBackColor, out);
  };
  h.setTooltipColor = [](int which, const char* text) {
    ColorRef colour = 0;
    // Parsing fills a local first, so a text that cannot be read leaves the configured colour as
    // it was.
    if (GFX_parseColor(text, &colour, nullptr) == 0) return;
    (which == 0 ? cfg.tooltipTextColor : cfg.tooltipBackColor) = colour;
  };

  // Dialogs behind "LV_MBox.", "LV_AUTH.", "LV_LOGIN." and "LV_FileOpenDlg.".
  h.closeMessageBox = VM_closeMBox;
  h.closeNamedDialog = VM_closeNamedDialog;
  h.applyAuthDialog = [](int reload) { VM_applyAuthDialog(reload != 0 ? 1 : 0); };
  h.reloadAfterAuth = [] { return VM_state().reloadAfterAuth != 0; };
  h.submitForm = VM_submitForm;
  h.fileOpenCreate = [] { return DLG_fileOpenCreate() != nullptr; };
  h.fileOpenGet = DLG_fileOpenGet;
  h.fileOpenSet = DLG_fileOpenSet;

  // The keypad page and the text field it edits.
  h.openKeypadView = VM_setKeyPadView;
  h.closeKeypadView = VM_closeKeyPadView;
  h.writeEditedValue = TF_writeValue;
  h.endEdit = TF_endEdit;
  h.postEditedText = TF_postEnterKey;
  h.endTargetInput = [] { KP_endTargetInput(); };
  // Like the DRAW_hooks line above, this fills another layer's table, here with a function the
  // view manager calls.
  VM_hooks().endKeypadInput = SV_endKeypadInput;
}
