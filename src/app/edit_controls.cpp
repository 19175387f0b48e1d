/*
 * Lays a single-line and a multi-line Qt text control over the page and turns what is typed there
 * into field texts and object events. TF_createEditControls must run first; TF_showEditControl
 * then attaches a field record, places the control and types the keys that were waiting. Key
 * presses pass through routeKeyPress to OnKeyDown and OnChar, which hand the text over and post
 * events through the replaceable hooks. A non-null `request` means that input is open: committing
 * or escaping clears it, and later keys go to the view instead.
 */
#include "app/edit_controls.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTextCursor>
#include <algorithm>
#include <cstring>

#include "app/app_main.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/trace.h"
#include "platform/gfx_font.h"
#include "platform/qt_keys.h"
#include "platform/virtual_keys.h"

namespace {

// Posted with the object's id: kKeyEvent after a change while input goes on, kEditCommit when the
// text is final, kEndInput when Escape ends the input.
constexpr int16_t kEditCommit = 214;
constexpr int16_t kKeyEvent = 215;
constexpr int16_t kEndInput = 255;
// Function keys report press and release separately; keys that are passed on only once, such as
// TAB, use kBoth, which is 1 + 2.
constexpr int32_t kPress = 1, kRelease = 2, kBoth = 3;

void noEvent(int16_t, int16_t, int32_t, uint32_t) {}
void noKey(const char*, int32_t) {}
void noChar(int32_t) {}
void noVirtualKey(int32_t) {}
void nothing() {}
int noWaitingKey(int32_t*, char*, int32_t*) { return 0; }
bool noInputWaiting() { return false; }
int32_t noHeldKey() { return 0; }

// The initialiser is positional and must follow the member order of EditControlHooks. With a
// do-nothing function in every place, the code below calls hooks without testing for null.
constexpr EditControlHooks kDefaults{noEvent,      noKey,   noChar,         noVirtualKey, noVirtualKey, nothing, nothing,
                                     noWaitingKey, noInputWaiting, noChar,       noHeldKey};
EditControlHooks hooks = kDefaults;

// QPointer turns null when Qt deletes the widget, for instance together with its parent view,
// which is why the functions below test both before use.
QPointer<CMyEdit> single;
QPointer<CMyEditMulti> multi;

bool traceKeys() { return TRACE_on(trace::KeyEvents); }

const char* functionKeyName(int32_t vk) {
  static const char* const names[12] = {"FKEY_1", "FKEY_2", "FKEY_3", "FKEY_4",  "FKEY_5",  "FKEY_6",
                                        "FKEY_7", "FKEY_8", "FKEY_9", "FKEY_10", "FKEY_11", "FKEY_12"};
  return vk >= VK_F1 && vk <= VK_F12 ? names[vk - VK_F1] : nullptr;
}

const char* keyName(int32_t vk) {
  switch (vk) {
    case VK_UP: return "UP";
    case VK_DOWN: return "DOWN";
    case VK_LEFT: return "LEFT";
    case VK_RIGHT: return "RIGHT";
    default: return functionKeyName(vk);
  }
}

bool isModifier(int32_t vk) { return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU; }

// The character a key press types, 0 for keys without one.
int32_t characterOf(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    // Delete counts as a key without a character, so routeKeyPress lets the control remove the
    // text before OnKeyDown hands it over.
    case Qt::Key_Delete: return 0;
    default: break;
  }
  const QList<uint> text = event->text().toUcs4();
  // A reader that ends its code with a line feed means RETURN.
  if (!text.isEmpty() && (text[0] == '\n' || text[0] == '\r')) return 13;
  // Only the first code point counts. Control codes give 0, so Ctrl+A, whose text is code 1, is
  // treated as a key without a character.
  return text.isEmpty() || text[0] < 32 || text[0] == 127 ? 0 : static_cast<int32_t>(text[0]);
}

EditControlLogic* visibleControl() {
  if (single && single->isVisible()) return single.data();
  if (multi && multi->isVisible()) return multi.data();
  return nullptr;
}

QString fromField(const EditFieldRecord* request) {
  return QString::fromUtf8(request->text != nullptr ? request->text : "");
}

}  // namespace

EditControlHooks& EDIT_controlHooks() { return hooks; }
void EDIT_resetControlHooks() { hooks = kDefaults; }

int32_t KB_serviceKeyCode(int32_t vk) {
  switch (vk) {
    case VK_DOWN: return 1;
    case VK_UP: return 2;
    case VK_LEFT: return 3;
    case VK_RIGHT: return 4;
    default: break;
  }
  // F7 to F12 repeat the codes of F1 to F6: F2 gives 17 + 1 = 18, and F8 gives 17 + 7 % 6 = 18 as
  // well.
  if (vk >= VK_F1 && vk <= VK_F12) return 17 + (vk - VK_F1) % 6;
  return 0;
}

// ---------------------------------------------------------------- keys

void EditControlLogic::attach(const EditFieldRecord* record) {
  // Copied while the worker waits for the request: the record is not read again.
  request = record;
  objectId = record->objectId;
  maxLength = record->maxLength;
  // A copy of the text as first shown; TF_commitEditField compares against it to find changes that
  // no key handler noticed.
  shownText = QByteArray(record->text != nullptr ? record->text : "");
}

void EditControlLogic::routeKeyPress(QKeyEvent* event) {
  // A modifier key is the keyboard's state, not a key typed.
  if (request == nullptr || (!isModifier(PLAT_virtualKey(event->key())) && hooks.inputWaiting())) {
    forwardKeyPress(event);
    return;
  }
  int32_t vk = PLAT_virtualKey(event->key());
  int32_t character = characterOf(event);
  // Kept for OnChar, which decides whether the control gets the event at all: Return, Tab and
  // Escape must not reach its own key handling. It is valid only during this call.
  pending_ = event;
  if (character == 0) {
    // Keys without a character: the control moves its caret or deletes first.
    processKey(event);
    OnKeyDown(vk);
  } else {
    OnKeyDown(vk);
    OnChar(character);
  }
  pending_ = nullptr;
}

void EditControlLogic::OnKeyDown(int32_t vk) {
  // Recorded even without a request; TF_editKeyUp clears it just as unconditionally.
  keyDown = vk;
  if (traceKeys()) LOG_print(0, "OnKeyDown(0x%x, nRepCnt: %d, nFlags: 0x%x)\n", static_cast<unsigned>(vk), 1, 0u);
  if (request == nullptr) return;
  if (isModifier(vk)) {
    hooks.modifierDown(vk);
    return;
  }
  if (vk == VK_DELETE) {
    changed = true;
    // processKey has already removed the text in routeKeyPress, so the text handed over here is
    // the shortened one.
    CommitText(VK_DELETE, 0);
    return;
  }
  if (const char* name = functionKeyName(vk); name != nullptr) hooks.pushNamedKey(name, kPress);
}

void EditControlLogic::OnChar(int32_t ch) {
  if (traceKeys()) LOG_print(0, "   OnChar(0x%x, nRepCnt: %d, nFlags: 0x%x\n", static_cast<unsigned>(ch), 1, 0u);
  if (request == nullptr) return;
  hooks.clearViewKey();
  if (widget()->isVisible()) {
    if (ch == 13 || ch == 9) {
      // Clears `request`, so the matching key release ends early in TF_editKeyUp and does not
      // commit a second time.
      CommitText(VK_RETURN, ch == 13 ? 13 : 0);
    } else if (ch == 27) {
      escape = true;
    } else {
      changed = true;
    }
  } else {
    hooks.pushChar(ch);
  }
  if (ch == 27) {
    // Escape ends the input without handing over text; what earlier keys handed over is not taken
    // back here.
    if (request != nullptr && objectId >= 0) {
      EDIT_setEntryConfirmed(false);
      hooks.postObjectEvent(objectId, kEndInput, 0, 0);
      request = nullptr;
    }
  } else if (ch == 9) {
    hooks.pushNamedKey("TAB", kBoth);
  } else if (ch != 13) {
    // The control must take the character before CommitText reads its text, otherwise the field
    // would lag one character behind the typing.
    if (pending_ != nullptr) processKey(pending_);
    CommitText(ch, 0);
  }
}

void EditControlLogic::OnKeyUp(int32_t vk) {
  if (traceKeys()) LOG_print(0, "OnKeyUp(0x%x, nRepCnt: %d, nFlags: 0x%x)\n", static_cast<unsigned>(vk), 1, 0u);
  TF_editKeyUp(this, vk);
}

void TF_editKeyUp(EditControlLogic* control, int32_t vk) {
  control->keyDown = 0;
  if (control->request == nullptr) return;
  // Function keys return here with their release, so they do not reach LeaveOnKey from this
  // function.
  if (const char* name = functionKeyName(vk); name != nullptr) {
    hooks.pushNamedKey(name, kRelease);
    return;
  }
  if (isModifier(vk)) {
    hooks.modifierUp(vk);
    return;
  }
  int32_t code = KB_serviceKeyCode(vk);
  // Only a key that leaves the control moves on in the page; in the multi-line
  // control UP and DOWN stay with the caret.
  if (control->widget()->isVisible() && (code == 1 || code == 2) && control->LeaveOnKey(vk, code))
    hooks.pushNamedKey(keyName(vk), kBoth);
}

// Answers 1 when the key ended the input, after committing the text; otherwise it marks the text
// changed and answers 0. UP (code 2) in the single-line control commits with argument 2, while in
// the multi-line control it only moves the caret and gives 0.
int EditControlLogic::LeaveOnKey(int32_t vk, int32_t code) {
  bool leaves = vk == VK_RETURN || vk == VK_TAB || (code >= 17 && code <= 22) || ((code == 1 || code == 2) && !multiLine());
  if (vk == VK_ESCAPE) escape = true;
  if (!leaves) {
    changed = true;
    return 0;
  }
  CommitText(VK_RETURN, vk == VK_RETURN ? 13 : code);
  return 1;
}

void EditControlLogic::handOverText(bool showCut) {
  QByteArray utf8 = controlText().toUtf8();
  // A maxLength from 1 to EDIT_TEXT_SIZE - 1 is used as it is; zero, negative or larger values
  // fall back to EDIT_TEXT_SIZE - 1. The cut is made in UTF-8 bytes, not characters, so a letter
  // such as "ä" uses up two.
  int limit = maxLength >= 1 && maxLength < EDIT_TEXT_SIZE ? maxLength : EDIT_TEXT_SIZE - 1;
  int length = EDIT_fitUtf8(utf8.constData(), limit);
  if (length < utf8.size()) {
    utf8.truncate(length);
    // The field keeps no more than it can take: show what it took.
    if (showCut) {
      setControlText(QString::fromUtf8(utf8));
      caretToEnd();
    }
  }
  EDIT_handOverText(objectId, utf8.constData());
}

// Hands the text over before posting the event, so that the receiver finds it in place. VK_RETURN
// closes the input; any other key leaves `request` standing for more typing. Without a request or
// with a negative id nothing happens.
void EditControlLogic::CommitText(int32_t key, int32_t argument) {
  if (request == nullptr || objectId < 0) return;
  const int16_t id = objectId;
  // Keys above 31 show a cut text in the control at once; Backspace, which arrives as 8, does not
  // rewrite it.
  handOverText(key > 31);
  if (key == VK_RETURN) {
    EDIT_setEntryConfirmed(true);
    // The argument tells what ended the input: 13 for Return, 0 for Tab, or the service code that
    // LeaveOnKey passed.
    hooks.postObjectEvent(id, kEditCommit, 0, static_cast<uint32_t>(argument));
    request = nullptr;
  } else {
    hooks.postObjectEvent(id, kKeyEvent, 0, 0);
  }
}

void EditControlLogic::forwardKeyPress(QKeyEvent* event) {
  // Repeats are not recorded, so each held key has one entry and its one real release removes it.
  if (!event->isAutoRepeat()) forwardedKeys_.push_back(event->key());
  if (const int32_t vk = PLAT_virtualKey(event->key()); vk != 0) hooks.modifierDown(vk);
  for (char32_t ch : event->text().toUcs4()) hooks.viewCharacter(static_cast<int32_t>(ch));
}

// Answers true when the release belongs to the view and the control must not see it. The key is
// looked up in the list filled by forwardKeyPress, so a release follows its press even if the
// request changed in between.
bool EditControlLogic::forwardKeyRelease(QKeyEvent* event) {
  const auto at = std::find(forwardedKeys_.begin(), forwardedKeys_.end(), event->key());
  if (at == forwardedKeys_.end()) {
    // A key pressed on the view before the control came up: its release is the view's,
    // or the view would hold it down for ever (and take no tap).
    const int32_t vk = PLAT_virtualKey(event->key());
    if (vk == 0 || event->isAutoRepeat() || vk != hooks.viewHeldKey()) return false;
    hooks.modifierUp(vk);
    return true;
  }
  // A repeat's release is swallowed but leaves the entry, because the key is still down.
  if (!event->isAutoRepeat()) {
    forwardedKeys_.erase(at);
    if (const int32_t vk = PLAT_virtualKey(event->key()); vk != 0) hooks.modifierUp(vk);
  }
  return true;
}

bool EditControlLogic::forwardMouse(QMouseEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (!press) return forwardingMouse_;  // the rest of a press that went to the view
  // Decided at the press and kept until the next one, so moves and the release go the same way as
  // their press.
  forwardingMouse_ = request == nullptr || hooks.inputWaiting();
  QWidget* view = widget()->parentWidget();
  // Without a parent nobody can take the tap; the flag is cleared so that the control keeps the
  // whole click.
  if (!forwardingMouse_ || view == nullptr) return forwardingMouse_ = false;
  // The view takes it as a tap, press and release: it hides this control as it takes
  // the press, and the control's own release would reach neither. Posted, so that the
  // view takes it after what it is handling now.
  const QPointF at = widget()->mapToParent(event->position());
  // Qt's event queue owns the posted events and deletes them. A double click is passed on as an
  // ordinary press and release too, and the release carries no held button, as Qt expects.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(view, new QMouseEvent(type, at, event->scenePosition(), event->globalPosition(),
                                                      event->button(),
                                                      type == QEvent::MouseButtonPress ? event->button() : Qt::NoButton,
                                                      event->modifiers()));
  return true;
}

// Answers 1 when a visible control with an open request took charge of the queue, even if no key
// was waiting, and 0 otherwise.
int TF_typeWaitingKeysIntoControl() {
  EditControlLogic* control = visibleControl();
  if (control == nullptr || control->request == nullptr) return 0;
  control->typeWaitingKeys();
  return 1;
}

namespace {

// The key press the control would have had for a key from the page's queue.
QKeyEvent waitingKeyEvent(int32_t code, const char* name, int32_t modifiers) {
  const Qt::KeyboardModifiers shift = (modifiers & 1) != 0 ? Qt::ShiftModifier : Qt::NoModifier;
  // The control recognises Backspace by its key, not by a typed character 8, so it needs an event
  // of its own.
  if (code == 8) return QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, shift);
  if (code != 0) {
    const char32_t ch = static_cast<char32_t>(code);
    return QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, shift, QString::fromUcs4(&ch, 1));
  }
  static constexpr struct {
    const char* name;
    Qt::Key key;
  } named[] = {{"LEFT", Qt::Key_Left}, {"RIGHT", Qt::Key_Right}, {"HOME", Qt::Key_Home},
               {"END", Qt::Key_End},   {"DELETE", Qt::Key_Delete}};
  for (const auto& n : named)
    if (std::strcmp(n.name, name) == 0) return QKeyEvent(QEvent::KeyPress, n.key, shift);
  // A name outside the table gives an event without text, which types nothing.
  return QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
}

}  // namespace

// Empties the page's queue straight into processKey, past OnKeyDown and OnChar. So no event is
// posted and `request` stays open; the text is handed over once, after the last key.
void EditControlLogic::typeWaitingKeys() {
  if (request == nullptr || objectId < 0) return;
  int32_t code = 0, modifiers = 0;
  // The hook gets no size for this buffer: a name may have at most 31 bytes plus the terminator.
  char name[32] = "";
  bool typed = false;
  while (hooks.takeWaitingKey(&code, name, &modifiers) != 0) {
    QKeyEvent event = waitingKeyEvent(code, name, modifiers);
    processKey(&event);
    typed = true;
  }
  if (!typed) return;
  changed = true;
  handOverText(true);
}

// ---------------------------------------------------------------- the controls

CMyEdit::CMyEdit(QWidget* parent) : QLineEdit(parent) {
  setObjectName("CMyEdit");
  setFrame(true);
  setGeometry(10, 10, 90, 90);
  hide();
}

void CMyEdit::setPasswordChar(uint8_t passwordChar) {
  // Only zero or non-zero matters: the character itself is not used, and Qt draws its own mask.
  setEchoMode(passwordChar != 0 ? QLineEdit::Password : QLineEdit::Normal);
}

void CMyEdit::keyReleaseEvent(QKeyEvent* event) {
  if (forwardKeyRelease(event)) return;
  QLineEdit::keyReleaseEvent(event);
  // Auto-repeat can deliver releases while the key is still down; passing one to OnKeyUp would let
  // a held UP commit the single-line field too early.
  if (!event->isAutoRepeat()) OnKeyUp(PLAT_virtualKey(event->key()));
}

void CMyEdit::focusOutEvent(QFocusEvent* event) {
  if (traceKeys()) LOG_print(0, "OnKillfocus()\n");
  QLineEdit::focusOutEvent(event);
}

CMyEditMulti::CMyEditMulti(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("CMyEditMulti");
  setGeometry(10, 10, 90, 90);
  hide();
}

void CMyEditMulti::caretToEnd() {
  QTextCursor c = textCursor();
  c.movePosition(QTextCursor::End);
  // textCursor() returns a copy, so the move takes effect only when it is set back.
  setTextCursor(c);
  ensureCursorVisible();
}

void CMyEditMulti::focusOutEvent(QFocusEvent* event) {
  if (traceKeys()) LOG_print(0, "OnKillfocus()\n");
  QPlainTextEdit::focusOutEvent(event);
}

void CMyEditMulti::keyReleaseEvent(QKeyEvent* event) {
  if (forwardKeyRelease(event)) return;
  QPlainTextEdit::keyReleaseEvent(event);
  if (!event->isAutoRepeat()) OnKeyUp(PLAT_virtualKey(event->key()));
}

void TF_createEditControls(QWidget* view) {
  // Deleting through the QPointers allows a repeated call: the old pair goes first, and a null
  // pointer is harmless. The view becomes the parent and owner of the new pair.
  delete single.data();
  delete multi.data();
  single = new CMyEdit(view);
  multi = new CMyEditMulti(view);
  if (cfg.debug_level >= 2) {
    LOG_print(0, "EditField created: %d\n", 1);
    LOG_print(0, "EditField created: %d\n", 1);
  }
}

EditControlLogic* TF_editControl(int which) {
  // 0 picks the single-line control and any other number the multi-line one; the answer is null
  // before creation or after the widget's deletion.
  return which == 0 ? static_cast<EditControlLogic*>(single.data()) : static_cast<EditControlLogic*>(multi.data());
}

void TF_selectEditText(const EditFieldRecord* request, EditControlLogic* control) {
  if (request->selectAll)
    control->selectWholeText();
  else
    control->caretToEnd();
}

void TF_showEditControl(const EditFieldRecord* request, int32_t scrollX, int32_t scrollY) {
  if (!single || !multi || request == nullptr) return;
  EditControlLogic* control = request->multiLine ? static_cast<EditControlLogic*>(multi.data()) : single.data();
  // Attached before the control is shown and focused, because routeKeyPress sends keys to the view
  // while `request` is null.
  control->attach(request);
  control->changed = false;
  control->escape = false;
  QWidget* w = control->widget();
  // The record holds page coordinates and the control sits in the scrolled view: x 300 with
  // scrollX 120 puts it at 180.
  w->setGeometry(request->x - scrollX, request->y - scrollY, request->w, request->h);
  control->setControlText(fromField(request));
  if (request->fontFace[0] != '\0' || request->fontSize > 0) {
    QFont font(QString::fromStdString(pgfx::Font::mapFaceName(request->fontFace)));
    // Pixels, three more than the record's size: 12 becomes 15. In fontStyle 1 is bold, 2 italic
    // and 3 both.
    font.setPixelSize(request->fontSize + 3);
    font.setItalic(request->fontStyle == 2 || request->fontStyle == 3);
    font.setWeight(request->fontStyle == 1 || request->fontStyle == 3 ? QFont::Bold : QFont::Normal);
    w->setFont(font);
  }
  control->setPasswordChar(request->passwordChar);
  w->show();
  w->setFocus();
  if (!request->multiLine) TF_selectEditText(request, control);
  // From here on keys go to the control; the ones typed before, behind the input
  // that opened it, are typed first, as on a panel that showed it at once.
  control->typeWaitingKeys();
}

// Replaces record and text of a control already in use, without moving, showing or focusing it and
// without typing waiting keys.
void TF_updateEditControl(const EditFieldRecord* request) {
  if (!single || !multi || request == nullptr) return;
  EditControlLogic* control = request->multiLine ? static_cast<EditControlLogic*>(multi.data()) : single.data();
  control->attach(request);
  control->changed = false;
  control->escape = false;
  control->setControlText(fromField(request));
  control->caretToEnd();
  // Set so that TF_commitEditField hands this text over even when the user types nothing more; its
  // comparison with shownText alone would find no difference.
  control->changed = true;
}

int32_t TF_hideEditControls() {
  // While the configuration dialog is open the controls stay as they are, and the caller still
  // gets cfg.sip.
  if (appState.configDialogOpen.load() != 0) return cfg.sip;
  if (single) {
    // The view takes the focus before the control hides; otherwise Qt would pass it to the next
    // widget in its focus chain.
    if (QWidget* parent = single->parentWidget(); parent != nullptr) parent->setFocus();
    single->hide();
  }
  if (multi) multi->hide();
  hooks.requestFullRedraw();
  return cfg.sip;
}

// Ends the input from outside the key handling: a changed text is handed over and committed, an
// untouched field posts nothing, and either way the request is closed before the controls hide.
void TF_commitEditField() {
  if (single && single->parentWidget() != nullptr) single->parentWidget()->setFocus();
  EditControlLogic* control = visibleControl();
  if (control == nullptr) return;
  const int16_t id = control->objectId;
  if (control->request != nullptr && id >= 0) {
    QByteArray text = control->controlText().toUtf8();
    // Catches text that changed without passing the key handlers, which are what normally set
    // `changed`.
    if (!control->changed && text != control->shownText) control->changed = true;
    if (control->changed) {
      EDIT_handOverText(id, text.constData());
      // The receiver gets the same order as with typing: first the change, then the commit, here
      // with argument 0 since no key ended the input.
      hooks.postObjectEvent(id, kKeyEvent, 0, 0);
      hooks.postObjectEvent(id, kEditCommit, 0, 0);
    }
  }
  control->request = nullptr;
  control->changed = false;
  TF_hideEditControls();
}
