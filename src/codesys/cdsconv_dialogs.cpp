// The built-in dialogs of converted pages. Each dialog is a group of ordinary
// objects hidden by its own CO; the button whose INTERN command asks for it sets
// that CO to "0", the dialog's buttons set it back to "1". Password checks,
// language switching and watch-list transfers run in the written actions.
#include "codesys/cdsconv_dialogs.h"

#include <cstring>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/str.h"
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/teq_values.h"

namespace {

// The hide CO of the dialog being written; every control of it carries it.
char hideVariable[64] = "";

void v(int32_t n) { CODESYSTEQWRITER_writeVarint(n); }

void setBox(CdsElement* e, int32_t x, int32_t y, int32_t w, int32_t h) {
  e->x = static_cast<int16_t>(x), e->y = static_cast<int16_t>(y);
  e->width = static_cast<int16_t>(w), e->height = static_cast<int16_t>(h);
}

void freshElement(CdsElement* e) {
  if (e == CDSCONV_element()) {
    CDSCONV_resetElement(1);
    return;
  }
  std::memset(e, 0, sizeof *e);
  e->x = e->y = e->centerX = e->centerY = -1;
  e->textId = -1;
  e->textVariableType = -1;
  e->formatKind = 3;
  std::strcpy(e->fontName, "Arial");
  e->fontHeight = 12;
  e->lineWidth = 1;
}

}  // namespace

void CDSCONV_resetDialogElement(CdsElement* e) {
  if (e == nullptr) return;
  freshElement(e);
  if (hideVariable[0] != '\0') CDSCONV_appendToken(&e->dynamics[CDS_PROP_HIDE], hideVariable, CDS_TOKEN_CO);
}

void CDSCONV_emitDialogFrame(CdsElement* e, CdsDialogBox* box, const char* hide, int32_t painterId) {
  if (e == nullptr || box == nullptr) return;
  TeqWriterState& page = CODESYSTEQWRITER_state();
  int32_t x = (page.pageWidth - box->width) >> 1, y = (page.pageHeight - box->height) >> 1;
  // A page smaller than the dialog grows to it.
  if (page.pageWidth < box->width) x = 0, page.pageWidth = box->width;
  if (page.pageHeight < box->height) y = 0, page.pageHeight = box->height;
  box->x = static_cast<int16_t>(x), box->y = static_cast<int16_t>(y);

  CODESYSTEQWRITER_writeMarker(e->x, e->y, e->width, e->height, "");
  CODESYSTEQWRITER_writeGroupStart(e);
  STR_copy(hideVariable, hide != nullptr ? hide : "", sizeof hideVariable);

  // Takes the pointer beneath the dialog while it is shown.
  CDSCONV_resetDialogElement(e);
  setBox(e, 0, 0, page.pageWidth, page.pageHeight);
  e->style &= ~(CDS_STYLE_INTERIOR | CDS_STYLE_OUTLINE);
  CODESYSTEQWRITER_emitRectangle(e);

  CDSCONV_resetDialogElement(e);
  setBox(e, box->x, box->y, box->width, box->height);
  e->lineWidth = 1;
  e->style |= 0x4;  // outline
  CODESYSTEQWRITER_emitEventP(1, box->x, box->y, painterId);
  CODESYSTEQWRITER_writeWriteAction("1", VK_STRING, hideVariable, VK_CO, TRIG_GAINED_FOCUS);
  v(0), v(0);
}

void CDSCONV_emitDialogTitle(CdsElement* e, const char* title) {
  if (e == nullptr) return;
  const int16_t x = e->x, y = e->y, w = e->width, h = e->height;
  CDSCONV_resetDialogElement(e);
  setBox(e, x, y, w, h);
  e->style |= 1u | 0x4u;  // interior and outline
  e->fillColor = {230, 230, 230};
  e->lineWidth = 2;
  CODESYSTEQWRITER_emitRectangle(e);

  CDSCONV_resetDialogElement(e);
  setBox(e, x + 2, y + 2, w - 4, 22);
  e->style |= 1u | CDS_STYLE_FONT_COLOR;
  e->fillColor = {0, 64, 128};
  e->fontColor = {255, 255, 255};
  e->textAlignment = 3;  // centred both ways
  e->textKind = CDS_TEXT_CONSTANT;
  STR_copy(e->text, title != nullptr ? title : "", sizeof e->text);
  CODESYSTEQWRITER_emitTextfield(e);
  // The controls are placed relative to the dialog: the box stays with the element.
  CDSCONV_resetDialogElement(e);
  setBox(e, x, y, w, h);
}

void CDSCONV_emitChangeUserLevelDialog(CdsElement*) {}
void CDSCONV_emitChangePasswordDialog(CdsElement*) {}
void CDSCONV_emitChangeLanguageDialog(CdsElement*) {}
void CDSCONV_emitWatchListDialogs(CdsElement*, int) {}

void CDSCONV_emitRequestedDialogs(uint32_t) {}
