#pragma once
// The two in-place edit controls of the view (single-line and multi-line) that
// a text field asks for while the operator types on a hardware keyboard. They
// live on the window thread; what the operator typed goes back to the worker only
// as queued events and the handed-over text (platform/edit_request.h).
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cstdint>
#include <vector>

#include "platform/edit_request.h"

// Where the controls' results go; each slot has a safe default (nothing).
struct EditControlHooks {
  // An object event into the input queue: the id, the event, its argument and its argument record.
  void (*postObjectEvent)(int16_t id, int16_t event, int32_t argument, uint32_t record);
  // A named key (kind 1 press, 2 release, 3 both) with the window's modifier bits.
  void (*pushNamedKey)(const char* name, int32_t kind);
  // A character for the page while the control is hidden.
  void (*pushChar)(int32_t character);
  // The keyboard's window-thread modifier keys and its key that is down.
  void (*modifierDown)(int32_t virtualKey);
  void (*modifierUp)(int32_t virtualKey);
  void (*clearViewKey)();
  // The page redraws in full once the controls are hidden.
  void (*requestFullRedraw)();
  // While a control is shown: the oldest key still waiting for the page that the
  // control is to type (code, or 0 and the name; the modifier bits); 0 none.
  int (*takeWaitingKey)(int32_t* code, char* name, int32_t* modifiers);
  // A key or a tap made before now still waits for the worker.
  bool (*inputWaiting)();
  // A character for the page's queue, as the view takes it.
  void (*viewCharacter)(int32_t character);
  // The virtual key whose press the view took and whose release it waits for, 0 none.
  int32_t (*viewHeldKey)();
};
EditControlHooks& EDIT_controlHooks();
void EDIT_resetControlHooks();

// Service-key codes: DOWN 1, UP 2, LEFT 3, RIGHT 4, F1/F7 17 .. F6/F12 22, else 0.
int32_t KB_serviceKeyCode(int32_t virtualKey);

// What both controls do with keys and texts.
class EditControlLogic {
 public:
  virtual ~EditControlLogic() = default;
  virtual QWidget* widget() = 0;
  virtual bool multiLine() const = 0;
  virtual QString controlText() const = 0;
  virtual void setControlText(const QString& text) = 0;
  virtual void caretToEnd() = 0;
  virtual void selectWholeText() = 0;
  virtual void setPasswordChar(uint8_t passwordChar) = 0;

  // Windows' key-down, character and key-up steps.
  void OnKeyDown(int32_t virtualKey);
  void OnChar(int32_t character);
  void OnKeyUp(int32_t virtualKey);
  // 1 when the key leaves the control (and committed it).
  int LeaveOnKey(int32_t virtualKey, int32_t code);
  void CommitText(int32_t key, int32_t argument);
  // Types the keys that were made before the control was shown and wait behind the
  // input that opened it, and hands the text over without an event: the worker,
  // waiting for the control, takes it at once.
  void typeWaitingKeys();
  // A key typed while inputs made before it still wait goes behind them into the
  // page's queue (as the view takes keys); the control types it when the worker gets
  // to it. Its release goes the same way.
  void forwardKeyPress(QKeyEvent* event);
  bool forwardKeyRelease(QKeyEvent* event);
  // A tap on the control while inputs made before it still wait (or once its entry
  // is done) is the page's: it goes to the view as a tap, which queues it behind them.
  // True when the event (or the press it belongs to) went there.
  bool forwardMouse(QMouseEvent* event);

  // Takes what it needs of the record while the worker waits for the request.
  void attach(const EditFieldRecord* record);

  // The record attached (a mark only: its fields were copied when attached).
  const EditFieldRecord* request = nullptr;
  int16_t objectId = -1;
  uint16_t maxLength = EDIT_TEXT_SIZE - 1;
  QByteArray shownText;
  bool changed = false;
  bool escape = false;
  int32_t keyDown = 0;

 protected:
  // Lets the control itself take a character or key.
  virtual void processKey(QKeyEvent* event) = 0;
  // The routing of one Qt key press through the steps above.
  void routeKeyPress(QKeyEvent* event);
  // The control's text within its length for the field, into the mailbox; with
  // `showCut`, a text cut is shown as the field keeps it.
  void handOverText(bool showCut);
  QKeyEvent* pending_ = nullptr;
  std::vector<int> forwardedKeys_;  // Qt keys whose press went to the page's queue
  bool forwardingMouse_ = false;     // the last press went to the view as a tap
};

class CMyEdit : public QLineEdit, public EditControlLogic {
 public:
  explicit CMyEdit(QWidget* parent);
  QWidget* widget() override { return this; }
  bool multiLine() const override { return false; }
  QString controlText() const override { return text(); }
  void setControlText(const QString& t) override { setText(t); }
  void caretToEnd() override { end(false); }
  void selectWholeText() override { selectAll(); }
  void setPasswordChar(uint8_t passwordChar) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override { routeKeyPress(event); }
  void keyReleaseEvent(QKeyEvent* event) override;
  void processKey(QKeyEvent* event) override { QLineEdit::keyPressEvent(event); }
  void mousePressEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QLineEdit::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QLineEdit::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QLineEdit::mouseDoubleClickEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
};

class CMyEditMulti : public QPlainTextEdit, public EditControlLogic {
 public:
  explicit CMyEditMulti(QWidget* parent);
  QWidget* widget() override { return this; }
  bool multiLine() const override { return true; }
  QString controlText() const override { return toPlainText(); }
  void setControlText(const QString& t) override { setPlainText(t); }
  void caretToEnd() override;
  void selectWholeText() override { selectAll(); }
  void setPasswordChar(uint8_t) override {}

 protected:
  void keyPressEvent(QKeyEvent* event) override { routeKeyPress(event); }
  void keyReleaseEvent(QKeyEvent* event) override;
  void processKey(QKeyEvent* event) override { QPlainTextEdit::keyPressEvent(event); }
  void mousePressEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QPlainTextEdit::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QPlainTextEdit::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (!forwardMouse(event)) QPlainTextEdit::mouseDoubleClickEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
};

// Window thread. Destroys existing controls and makes both, hidden, as children of the view.
void TF_createEditControls(QWidget* view);
// WM_USER+6: shows the control over the field, shifted by the scroll position.
void TF_showEditControl(const EditFieldRecord* request, int32_t scrollX, int32_t scrollY);
// WM_USER+9: the field's text into the shown control, caret at the end.
void TF_updateEditControl(const EditFieldRecord* request);
// WM_USER+8: hides both and gives the focus back to the view; answers `sip`.
int32_t TF_hideEditControls();
void TF_selectEditText(const EditFieldRecord* request, EditControlLogic* control);
void TF_editKeyUp(EditControlLogic* control, int32_t virtualKey);
// A press on the view commits a visible control first (the view's CommitEditField).
void TF_commitEditField();
// Worker's request: the shown control types the keys that wait for it in the page's
// queue (up to the next press); 0 when no control took any.
int TF_typeWaitingKeysIntoControl();
// The controls (tests): 0 single-line, 1 multi-line; null before they exist.
EditControlLogic* TF_editControl(int which);
