// The built-in dialogs of converted pages. Each dialog is a group of ordinary
// objects hidden by its own CO; the button whose INTERN command asks for it sets
// that CO to "0", the dialog's buttons set it back to "1". Password checks,
// language switching and watch-list transfers run in the written actions.
#include "codesys/cdsconv_dialogs.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsconv_element.h"
#include "codesys/codesys_teq_actions.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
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

// The converter's element record reset afresh; `e` is that record.
void freshElement(CdsElement* e) {
  CDSCONV_resetElement(1);
  if (CdsElement* current = CDSCONV_element(); current != nullptr && current != e) *e = *current;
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

// ---------------------------------------------------------------- controls

namespace {

// The actions of the next control: each step writes exactly one action record,
// so the common record can announce their number before writing them.
class Program {
 public:
  using Step = std::function<void()>;
  Program& add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // Hands the steps to the common record of the next element written.
  void attach() {
    CdsCommonExtras& x = CODESYSTEQWRITER_commonExtras();
    x.actions = static_cast<int32_t>(steps_.size());
    x.writeActions = [](void* context) {
      for (const Step& step : static_cast<Program*>(context)->steps_) step();
    };
    x.context = this;
  }
  int32_t size() const { return static_cast<int32_t>(steps_.size()); }
  void writeAll() const {
    for (const Step& step : steps_) step();
  }

 private:
  std::vector<Step> steps_;
};

struct Operand {
  int kind;
  std::string text;
};
Operand co(const char* name) { return {VK_CO, name}; }
Operand pwco(const char* name) { return {VK_PWCO, name}; }
Operand ppo(const char* name) { return {VK_PPO, name}; }
Operand pwppo(const char* name) { return {VK_PWPPO, name}; }
Operand str(const char* text) { return {VK_STRING, text}; }

struct Compare {
  int op;  // 1 equal, 3 not equal, 11 equal ignoring case
  Operand left, right;
};

constexpr int EQUAL = 1, NOT_EQUAL = 3, EQUAL_NO_CASE = 11;
constexpr int NODE_AND = 1, NODE_OR = 2;
constexpr int WRITE = 2;

void operand(const Operand& o) { CODESYSTEQWRITER_writeOperand(o.kind, o.text.c_str()); }
void comparison(const Compare& c) {
  CODESYSTEQWRITER_writeComparisonOperand(c.op, c.left.kind, c.left.text.c_str(), c.right.kind, c.right.text.c_str());
}

Program::Step write(int trigger, Operand destination, Operand source) {
  return [=] {
    CODESYSTEQWRITER_writeWriteAction(source.text.c_str(), source.kind, destination.text.c_str(), destination.kind,
                                      trigger);
  };
}
Program::Step writeIf(int trigger, Operand destination, Operand source, Compare when) {
  return [=] {
    v(7), v(trigger), v(WRITE);
    operand(destination), operand(source);
    v(0);
    v(3), v(0);
    comparison(when);
  };
}
// Written when both (NODE_AND) or either (NODE_OR) of two comparisons hold.
Program::Step writeIf2(int trigger, Operand destination, Operand source, int node, Compare a, Compare b) {
  return [=] {
    v(7), v(trigger), v(WRITE);
    operand(destination), operand(source);
    v(0);
    v(3), v(node);
    comparison(a);
    comparison(b);
  };
}
Program::Step increment(int trigger, Operand destination, Operand by) {
  return [=] {
    CODESYSTEQWRITER_writeIncrementAction(by.text.c_str(), by.kind, destination.text.c_str(), destination.kind,
                                          trigger);
  };
}
Program::Step append(int trigger, const char* destination, Operand text) {
  std::string d = destination;
  return [=] { CODESYSTEQWRITER_writeAppendAction(text.text.c_str(), text.kind, d.c_str(), trigger); };
}
// An action of a code with empty operands or one destination, and parameters.
// An element outside the view writes no common record: the extras it was given
// must not reach the next element.
void withExtras(int) { CODESYSTEQWRITER_commonExtras() = CdsCommonExtras{}; }

// The dialog's top left: the controls are placed relative to it.
struct Origin {
  int32_t x, y;
};

void place(CdsElement* e, const Origin& o, int32_t x, int32_t y, int32_t w, int32_t h) {
  CDSCONV_resetDialogElement(e);
  setBox(e, o.x + x, o.y + y, w, h);
}

void button(CdsElement* e, const Origin& o, int32_t x, int32_t y, int32_t w, const char* caption, Program& program) {
  place(e, o, x, y, w, 24);
  e->shapeKind = CDS_SHAPE_BUTTON;
  e->style |= CDS_STYLE_BUTTON | 1u | 0x4u;
  e->fillColor = {200, 200, 200};
  e->textKind = CDS_TEXT_CONSTANT;
  e->textAlignment = 3;
  STR_copy(e->text, caption, sizeof e->text);
  program.attach();
  withExtras(CODESYSTEQWRITER_emitButton(e));
}

// A white text field bound to a CO; a password field shows stars and its CO is
// a password CO.
void input(CdsElement* e, const Origin& o, int32_t x, int32_t y, int32_t w, const char* variable, bool password) {
  place(e, o, x, y, w, 24);
  e->shapeKind = 5;
  e->style |= 1u | 0x4u | ((password ? 2u : 1u) << 10);
  e->fillColor = {255, 255, 255};
  e->textKind = CDS_TEXT_INTERNAL;
  STR_copy(e->text, variable, sizeof e->text);
  if (password) CO_markPassword(variable);
  CODESYSTEQWRITER_emitTextfield(e);
}

void label(CdsElement* e, const Origin& o, int32_t x, int32_t y, const char* text) {
  place(e, o, x, y, 160, 24);
  e->shapeKind = 5;
  e->textKind = CDS_TEXT_CONSTANT;
  STR_copy(e->text, text, sizeof e->text);
  CODESYSTEQWRITER_emitTextfield(e);
}

// The red "wrong password" text, hidden while `flag` is "1" (as well as with the dialog).
void wrongPassword(CdsElement* e, const Origin& o, int32_t x, int32_t y, const char* flag) {
  place(e, o, x, y, 160, 24);
  e->shapeKind = 5;
  e->style |= CDS_STYLE_FONT_COLOR;
  e->fontColor = {255, 0, 0};
  e->textKind = CDS_TEXT_CONSTANT;
  STR_copy(e->text, "wrong password", sizeof e->text);
  CdsCommonExtras& extras = CODESYSTEQWRITER_commonExtras();
  static std::string hiddenBy;
  hiddenBy = flag;
  extras.repaints = 1;
  extras.writeRepaints = [](void*) {
    v(11), v(2);
    CODESYSTEQWRITER_writeOperand(VK_STRING, "");
    v(3), v(0);
    CODESYSTEQWRITER_writeComparisonOperand(EQUAL, VK_CO, hiddenBy.c_str(), VK_STRING, "1");
  };
  withExtras(CODESYSTEQWRITER_emitTextfield(e));
}

// A drop-down list over `items` (lines separated by the two characters '\' 'n')
// whose chosen line index goes into `indexVariable` and, when given, its text
// into `textVariable`.
void dropDown(CdsElement* e, const Origin& o, int32_t x, int32_t y, int32_t w, int32_t h, const char* items,
              const char* indexVariable, const char* textVariable) {
  place(e, o, x, y, w, h);
  e->style |= 1u | 0x4u;
  e->fillColor = {255, 255, 255};
  e->textKind = CDS_TEXT_INTERNAL;
  STR_copy(e->text, indexVariable, sizeof e->text);
  e->itemList = items;
  if (textVariable != nullptr) STR_copy(e->selectVariable, textVariable, sizeof e->selectVariable);
  CODESYSTEQWRITER_emitDropdown(e);
}

// The symbol of the chosen level's password, and the level the drop-down starts at.
void registerLevelPassword() {
  char name[] = "currentpasswords[@CO_$BS12_tmpUserLvl@]";
  TCR_addEntry(name, name, "");
  CO_setValue("$BS12_tmpUserLvl", "0");
}

const char* const LEVELS = "Level 0\\nLevel 1\\nLevel 2\\nLevel 3\\nLevel 4\\nLevel 5\\nLevel 6\\nLevel 7";
const char* const LEVEL_PASSWORD = "currentpasswords[@CO_$BS12_tmpUserLvl@]";

// Page open: the level from the controller the first time only, and the eight
// passwords made part of the page's variables.
void levelEventPainter(const Origin& o, int32_t id, const char* counter) {
  Program p;
  p.add(increment(TRIG_GAINED_FOCUS, co(counter), str("1")));
  p.add(writeIf(TRIG_GAINED_FOCUS, co("$BS12_tmpUserLvl"), ppo("currentuserlevel"), {EQUAL, co(counter), str("1")}));
  for (int i = 0; i < 8; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "currentpasswords[%d]", i);
    p.add(write(TRIG_GAINED_FOCUS, pwco("$BS40_dummy"), pwppo(name)));
  }
  p.add(write(TRIG_GAINED_FOCUS, pwco("$BS40_dummy"), str("")));
  CODESYSTEQWRITER_emitEventP(p.size(), o.x, o.y, id);
  p.writeAll();
  v(0), v(0);
}

void hideButton(CdsElement* e, const Origin& o, int32_t x, int32_t y, int32_t w, const char* caption,
                const char* hide) {
  Program p;
  p.add(write(TRIG_MOUSE_UP, co(hide), str("1")));
  button(e, o, x, y, w, caption, p);
}

Origin frame(CdsElement* e, int16_t w, int16_t h, const char* hide, int32_t id, const char* title) {
  CdsDialogBox box{0, 0, w, h};
  CDSCONV_emitDialogFrame(e, &box, hide, id);
  CDSCONV_emitDialogTitle(e, title);
  return {box.x, box.y};
}

// The start both level dialogs share: the frame, the title and the page-open
// painter; answers the dialog's top left.
Origin levelDialog(CdsElement* e, int16_t height, const char* hide, int32_t id, const char* title,
                   const char* counter) {
  registerLevelPassword();
  const Origin o = frame(e, 180, height, hide, id, title);
  levelEventPainter(o, 0, counter);
  return o;
}

// "$BS24_tmp0" := "1" when the typed password is the chosen level's, letter case
// aside, or that password is a single blank (which accepts anything).
Program::Step acceptPassword(const char* typed) {
  return writeIf2(TRIG_MOUSE_UP, co("$BS24_tmp0"), str("1"), NODE_OR, {EQUAL_NO_CASE, pwco(typed), pwppo(LEVEL_PASSWORD)},
                  {EQUAL, pwppo(LEVEL_PASSWORD), str(" ")});
}

void endDialog() {
  CODESYSTEQWRITER_writeVarint(21);  // group end
  hideVariable[0] = '\0';
}

}  // namespace

void CDSCONV_emitChangeUserLevelDialog(CdsElement* e) {
  if (e == nullptr) return;
  const char* hide = "$BS12_HideChangeLevelDlg";
  const Origin o = levelDialog(e, 170, hide, 13, "User Level", "$BS12_changeleveldlg_init");

  Program ok;
  ok.add(write(TRIG_MOUSE_UP, co("$BS24_tmp0"), str("0")));
  ok.add(acceptPassword("$BS32_tmpChgLvlPwd"));
  ok.add(writeIf(TRIG_MOUSE_UP, ppo("currentuserlevel"), co("$BS12_tmpUserLvl"), {EQUAL, co("$BS24_tmp0"), str("1")}));
  ok.add(writeIf(TRIG_MOUSE_UP, co("$BS12_wrongPWD"), str("0"), {EQUAL, co("$BS24_tmp0"), str("0")}));
  ok.add(writeIf(TRIG_MOUSE_UP, co(hide), str("1"), {EQUAL, co("$BS24_tmp0"), str("1")}));
  button(e, o, 10, 135, 70, "OK", ok);
  hideButton(e, o, 95, 135, 70, "Cancel", hide);
  input(e, o, 20, 85, 140, "$BS32_tmpChgLvlPwd", true);
  dropDown(e, o, 20, 35, 140, 24, LEVELS, "$BS12_tmpUserLvl", nullptr);
  label(e, o, 10, 65, "Password:");
  wrongPassword(e, o, 25, 110, "$BS12_wrongPWD");
  endDialog();
}

void CDSCONV_emitChangePasswordDialog(CdsElement* e) {
  if (e == nullptr) return;
  const char* hide = "$BS12_HideChangePwdDlg";
  const Origin o = levelDialog(e, 280, hide, 12, "Change Password", "$BS12_changepwddlg_init");

  const Compare tmp0is1{EQUAL, co("$BS24_tmp0"), str("1")};
  const Compare tmp1is1{EQUAL, co("$BS24_tmp1"), str("1")};
  Program ok;
  ok.add(write(TRIG_MOUSE_UP, co("$BS24_tmp0"), str("0")));
  ok.add(write(TRIG_MOUSE_UP, co("$BS24_tmp1"), str("0")));
  ok.add(acceptPassword("$BS32_tmpChgPwdOldPwd"));
  ok.add(writeIf2(TRIG_MOUSE_UP, co("$BS24_tmp1"), str("1"), NODE_AND, tmp0is1,
                  {EQUAL, pwco("$BS32_tmpChgPwdNewPwd"), pwco("$BS32_tmpChgPwdNewPwd2")}));
  ok.add(writeIf(TRIG_MOUSE_UP, pwppo(LEVEL_PASSWORD), pwco("$BS32_tmpChgPwdNewPwd"), tmp1is1));
  ok.add(writeIf(TRIG_MOUSE_UP, co("$BS12_wrongPWD"), str("0"), {EQUAL, co("$BS24_tmp0"), str("0")}));
  ok.add(writeIf(TRIG_MOUSE_UP, co("$BS12_wrongPWD"), str("1"), tmp0is1));
  ok.add(writeIf2(TRIG_MOUSE_UP, co("$BS12_wrongPWD2"), str("0"), NODE_AND, tmp0is1,
                  {NOT_EQUAL, co("$BS24_tmp1"), str("1")}));
  ok.add(writeIf(TRIG_MOUSE_UP, co(hide), str("1"), tmp1is1));
  button(e, o, 10, 245, 70, "OK", ok);
  hideButton(e, o, 95, 245, 70, "Cancel", hide);
  input(e, o, 20, 85, 140, "$BS32_tmpChgPwdOldPwd", true);
  input(e, o, 20, 145, 140, "$BS32_tmpChgPwdNewPwd", true);
  input(e, o, 20, 195, 140, "$BS32_tmpChgPwdNewPwd2", true);
  dropDown(e, o, 20, 35, 140, 24, LEVELS, "$BS12_tmpUserLvl", nullptr);
  label(e, o, 10, 65, "Old password:");
  label(e, o, 10, 125, "New password:");
  label(e, o, 10, 175, "Confirm password:");
  wrongPassword(e, o, 25, 110, "$BS12_wrongPWD");
  wrongPassword(e, o, 25, 220, "$BS12_wrongPWD2");
  endDialog();
}

void CDSCONV_emitChangeLanguageDialog(CdsElement* e) {
  if (e == nullptr) return;
  const char* hide = "$BS12_HideChangeLangDlg";
  const Origin o = frame(e, 180, 110, hide, 14, "Language");

  Program ok;
  ok.add(write(TRIG_MOUSE_DOWN, co("$BS24_tmp0"), co("$BS32_tmpLanguage")));
  ok.add(append(TRIG_MOUSE_DOWN, "$BS24_tmp0", str(".csv")));
  ok.add(write(TRIG_MOUSE_DOWN, co("@LANGUAGE"), co("$BS24_tmp0")));
  ok.add(write(TRIG_MOUSE_UP, co(hide), str("1")));
  const CdsSession* s = CDSCONV_session();
  if (s != nullptr && (s->flags & CDS_FLAG_CURRENT_LANGUAGE) != 0)
    ok.add(write(TRIG_MOUSE_UP, ppo("currentlanguage"), co("$BS32_tmpLanguage")));
  button(e, o, 10, 75, 70, "OK", ok);

  Program cancel;
  cancel.add(write(TRIG_MOUSE_UP, co("$BS12_tmpLanguageIndex"), co("$BS12_tmpLanguageLastIndex")));
  cancel.add(write(TRIG_MOUSE_UP, co(hide), str("1")));
  button(e, o, 95, 75, 70, "Cancel", cancel);

  std::string items;
  if (s != nullptr)
    for (const CdsTextNode* n = s->languages.head; n != nullptr; n = n->next) {
      if (!items.empty()) items += "\\n";
      std::string language = n->data != nullptr ? n->data : "";
      if (language.size() > 4 && strcasecmp(language.c_str() + language.size() - 4, ".csv") == 0)
        language.resize(language.size() - 4);
      items += language;
    }
  dropDown(e, o, 10, 35, 155, 30, items.c_str(), "$BS12_tmpLanguageIndex", "$BS32_tmpLanguage");
  endDialog();
}

void CDSCONV_emitWatchListDialogs(CdsElement* e, int open) {
  if (e == nullptr) return;
  const char* hide = open != 0 ? "$BS12_HideOpenFileDlg" : "$BS12_HideSaveFileDlg";
  const Origin o = frame(e, 320, 180, hide, 15, open != 0 ? "Open Watchlist (*.wtc)" : "Save Watchlist (*.wtc)");

  place(e, o, 10, 30, 300, 115);
  e->style |= 1u | 0x4u | CDS_STYLE_FONT_COLOR;
  e->fillColor = {255, 255, 255};
  e->fontColor = {0, 0, 0};
  e->textKind = 4;
  STR_copy(e->fileName, "RA://_dirlist_", sizeof e->fileName);
  STR_copy(e->selectVariable, "$BS64_filename", sizeof e->selectVariable);
  CODESYSTEQWRITER_emitFileviewer(e);

  Program ok;
  ok.add(write(TRIG_MOUSE_UP, co("LV_CDS_watch"), str(open != 0 ? "LOADWATCH" : "SAVEWATCH")));
  ok.add(write(TRIG_MOUSE_UP, co(hide), str("1")));
  button(e, o, 180, 150, 60, "OK", ok);
  hideButton(e, o, 250, 150, 60, "Cancel", hide);
  input(e, o, 10, 150, 160, "$BS64_filename", false);
  endDialog();
}

void CDSCONV_emitRequestedDialogs(uint32_t requests) {
  CdsElement* e = CDSCONV_element();
  if (e == nullptr) return;
  const struct {
    uint32_t bit;
    void (*emit)(CdsElement*);
  } order[] = {
      {CDS_DIALOG_CHANGE_LEVEL, CDSCONV_emitChangeUserLevelDialog},
      {CDS_DIALOG_CHANGE_PASSWORD, CDSCONV_emitChangePasswordDialog},
      {CDS_DIALOG_LANGUAGE, CDSCONV_emitChangeLanguageDialog},
      {CDS_DIALOG_ALARM, CDSCONV_emitAlarmMessageDialog},
      {CDS_DIALOG_OPEN_WATCH, [](CdsElement* x) { CDSCONV_emitWatchListDialogs(x, 1); }},
      {CDS_DIALOG_SAVE_WATCH, [](CdsElement* x) { CDSCONV_emitWatchListDialogs(x, 0); }},
  };
  for (const auto& d : order) {
    if ((requests & d.bit) == 0) continue;
    CDSCONV_resetElement(1);
    hideVariable[0] = '\0';
    d.emit(e);
  }
  hideVariable[0] = '\0';
}
