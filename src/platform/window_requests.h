#pragma once
// Requests of the worker thread to the window thread (which owns every window).
//
// Each request is synchronous: the sender waits until the window thread has
// handled it. When the window starts closing the channel closes: a sender that
// waits for a request the window thread has not started yet returns at once and
// the request is dropped, and later requests are not sent. So the bounded wait of
// the window's close for the worker never meets a worker blocked here.
// A request sent from the window thread itself is handled at once.
#include <cstdint>
#include <functional>

class QObject;
class QWidget;

// Message numbers of the requests.
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_USER_SHOW_EDIT_FIELD = WM_USER + 6;
constexpr uint32_t WM_USER_HIDE_EDIT_FIELD = WM_USER + 8;
constexpr uint32_t WM_USER_UPDATE_EDIT_FIELD = WM_USER + 9;
constexpr uint32_t WM_USER_WAKE_UP = WM_USER + 10;
constexpr uint32_t WM_USER_BRING_WINDOW_TO_TOP = WM_USER + 11;
constexpr uint32_t WM_USER_ALWAYS_ON_TOP = WM_USER + 13;

// Answer of a request that was not handled (no receiver, or the channel closed).
constexpr intptr_t OS_REQUEST_NOT_SENT = -1;

enum class RequestReceiver { View = 0, MainWindow = 1 };
using WindowRequestHandler = std::function<intptr_t(uint32_t message, uintptr_t wParam, void* lParam)>;

// Window thread: `context` is the receiving window (its thread runs the handler).
// Clearing a receiver drops the requests still queued for it.
void OS_setRequestReceiver(RequestReceiver which, QObject* context, WindowRequestHandler handler);
void OS_clearRequestReceiver(RequestReceiver which);
// The main window that receives requests, or null (window thread).
QWidget* OS_mainWindowWidget();

// Sends to the view, or to the main window while there is no view; answers the
// handler's result, or OS_REQUEST_NOT_SENT.
intptr_t OS_sendToView(uint32_t message, uintptr_t wParam = 0, void* lParam = nullptr);
intptr_t OS_sendToMainWindow(uint32_t message, uintptr_t wParam = 0, void* lParam = nullptr);
// Runs `call` on the window thread and waits for it; false when it did not run.
bool OS_callOnWindowThread(const std::function<void()>& call);

// The window is closing: waiting senders of unstarted requests return, later
// requests are dropped.
void OS_closeWindowRequests();
bool OS_windowRequestsClosed();
// Requests sent from other threads that have not returned yet.
int32_t OS_pendingWindowRequests();
// Opens the channel again (tests).
void OS_reopenWindowRequests();

// ---- The requests of the page logic ----

// Shows the text-entry field of a painter (descriptor owned by the caller).
void OS_showEditField(void* fieldDescriptor);
// Hides the edit controls; stores -1 in *fieldMark when given.
void OS_hideEditField(int16_t* fieldMark);
// Applies the shared text-entry settings to the shown edit field.
void OS_updateEditField(void* settings);
// Wakes the screen (write callback of LV_WakeUp).
void OS_onWakeUp(const char* any);
// Brings the window of that title to the top ("_self": our own), at most 127 characters.
void OS_onBringWindowToTop(const char* title);
// Switches always-on-top by the decimal value of the text (LV_AlwaysOnTop).
void OS_onAlwaysOnTop(const char* text);

// ---- Their effects on the window thread ----

// Two relative pointer moves, (d, d) then (-d, -d): wakes a dimmed display and
// leaves the pointer where it was.
void OS_sendWakeUpInput(int32_t d);
// Brings the window whose title contains the text to the front ("_self" is the
// main window): one of this program's, else another program's; logs the result.
void OS_bringWindowToTop(const char* title);
