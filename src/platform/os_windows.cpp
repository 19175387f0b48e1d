/*
 * Finds windows of other programs over a private X connection, brings them to the front, and reads
 * the keyboard's lock lights. A search walks the top-level windows from front to back; each
 * viewable one is entered in the WindowSearch record, and the record's match callback decides
 * whether to stop. A callback that declines clears the field its caller tests afterwards, so a
 * walk without a hit ends with that field at 0. The functions that talk to the server lock the
 * display's mutex and open the connection first, which also replaces a broken one.
 */
#include "platform/os_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "platform/os_process.h"

namespace {

// xcb allocates its replies with malloc and leaves freeing them to the caller. A failed request
// gives null, so each reply is tested before use.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// One connection of ours to the X server, opened when first needed and again
// after it broke; never Qt's, so the worker can use it while the window thread runs.
struct Display {
  // Recursive because OS_enumWindows holds it during the walk while OS_enumWindowsProc locks it
  // again for each window; a plain mutex would deadlock there.
  std::recursive_mutex mutex;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t clientList = 0, wmName = 0, utf8String = 0, wmPid = 0, activeWindow = 0;
  ~Display() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
  xcb_atom_t atom(const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet, so NONE stands for a
    // failed request.
    auto r = reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  bool open() {
    // An xcb connection with an error never recovers; it has to be closed and replaced. The caller
    // must hold the mutex.
    if (connection != nullptr && xcb_connection_has_error(connection) == 0) return true;
    if (connection != nullptr) xcb_disconnect(connection);
    connection = nullptr;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return false;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
      // xcb_connect answers an object even on failure, and that too must be given back.
      xcb_disconnect(c);
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen named in DISPLAY: ":0.1" gives screenNumber 1 and so one step.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    // Must be set before the atoms are fetched, since atom() sends its requests over it. They are
    // fetched again after a reconnect, because a restarted server may number them differently.
    connection = c;
    root = it.data->root;
    clientList = atom("_NET_CLIENT_LIST_STACKING");
    wmName = atom("_NET_WM_NAME");
    utf8String = atom("UTF8_STRING");
    wmPid = atom("_NET_WM_PID");
    activeWindow = atom("_NET_ACTIVE_WINDOW");
    return true;
  }
  // A property as bytes; empty when the window has none.
  std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    // The length counts 32-bit units, so at most 16384 bytes arrive, or 4096 window ids. If the
    // property has another type than the one asked for, the server sends no data and the result is
    // empty.
    auto r = reply(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 4096),
                                          nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::string();
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
  }
  // Top-level windows, the front one first.
  std::vector<xcb_window_t> topLevels() {
    std::vector<xcb_window_t> windows;
    std::string managed = clientList != XCB_ATOM_NONE ? property(root, clientList, XCB_ATOM_WINDOW) : std::string();
    if (!managed.empty()) {
      windows.resize(managed.size() / sizeof(xcb_window_t));
      std::memcpy(windows.data(), managed.data(), windows.size() * sizeof(xcb_window_t));
    } else {
      // Without a window manager's list the root's direct children are used. They lie inside the
      // reply and are copied before it is freed.
      auto tree = reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
      if (!tree) return windows;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    // Both lists run from the bottom of the stack to the top.
    return std::vector<xcb_window_t>(windows.rbegin(), windows.rend());
  }
};
Display display;

// Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Independent of the locale; bytes outside A to Z must be identical. The final comparison is true
// only if both texts end together, so "edit" does not equal "editor".
bool equalsAsciiNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

// True only says that the windows could be asked for; whether one matched is seen in the record.
bool OS_enumWindows(WindowSearch* search) {
  std::lock_guard lock(display.mutex);
  if (!display.open()) return false;
  for (xcb_window_t window : display.topLevels())
    if (OS_enumWindowsProc(window, search) == 0) break;
  return true;
}

int32_t OS_enumWindowsProc(uint32_t window, WindowSearch* search) {
  std::lock_guard lock(display.mutex);
  if (!display.open()) return 1;
  xcb_connection_t* c = display.connection;
  auto attributes = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // A window may vanish between listing and asking, and then there is no reply. Minimized windows
  // are usually unmapped and are passed over as well.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return 1;
  std::string title = display.property(window, display.wmName, display.utf8String);
  bool unicode = !title.empty();
  if (!unicode) title = latin1ToUtf8(display.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
  // Cut before matching, so a wanted text beyond the first 260 bytes is not found.
  if (title.size() > 260) title.resize(260);
  std::string pidBytes = display.property(window, display.wmPid, XCB_ATOM_CARDINAL);
  uint32_t pid = 0;
  // A missing or short property leaves pid 0, which stands for unknown.
  if (pidBytes.size() >= sizeof pid) std::memcpy(&pid, pidBytes.data(), sizeof pid);
  if (search != nullptr) {
    // The record is reused for each window; without this the previous window's program could be
    // matched again.
    search->exeName[0] = '\0';
    if (pid != 0) OS_getProcessExeName(pid, search->exeName, sizeof search->exeName);
  }
  if (cfg.debug_level >= 2) {
    if (search != nullptr && search->exeName[0] != '\0') LOG_print(0, "- %s\n", search->exeName);
    LOG_print(0, "  pid: %ld, ", static_cast<long>(pid));
    LOG_print(0, "  hWnd: H'0x%X, ", window);
    LOG_print(0, "%s, ", unicode ? "U" : "N");
    LOG_print(0, "\"%s\"\n", title.c_str());
  }
  if (search == nullptr || search->match == nullptr) return 1;
  // Entered before the callback runs, because the callback may clear them again.
  search->processId = pid;
  search->window = window;
  return search->match(search, title.c_str());
}

int32_t OS_matchWindowTitleProc(WindowSearch* search, const char* title) {
  const char* wanted = search->wanted != nullptr ? search->wanted : "";
  // Part of a title is enough, and upper and lower case count as different.
  if (title != nullptr && std::strstr(title, wanted) != nullptr) return 0;
  search->window = 0;
  return 1;
}

int32_t OS_matchProcessWindowProc(WindowSearch* search, const char*) {
  const char* wanted = search->wanted != nullptr ? search->wanted : "";
  if (search->exeName[0] != '\0' && equalsAsciiNoCase(search->exeName, wanted)) return 0;
  // Only the process id is cleared; window still holds the last one looked at, so the process id
  // is what tells a hit from a miss.
  search->processId = 0;
  return 1;
}

void OS_setForegroundWindow(uint32_t window) {
  if (cfg.debug_level >= 2) LOG_print(1, "SetForegroundWindow(0x%X)\n", window);
  std::lock_guard lock(display.mutex);
  if (!display.open()) return;
  xcb_connection_t* c = display.connection;
  // A window manager moves the focus when asked for the active window; without
  // one the window is raised and focused directly.
  if (display.activeWindow != XCB_ATOM_NONE) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = display.activeWindow;
    event.data.data32[0] = 2;  // from a pager-like tool: honoured without a time stamp
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message names the wanted window but goes to the root, with the event masks under which a
    // window manager listens there.
    xcb_send_event(c, 0, display.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // If the window disappears, the focus falls back to its parent. These requests are only queued;
  // the round trip that follows sends them off and waits until the server has dealt with them, so
  // their errors have arrived when the loop collects them.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  // Errors (a window that went away) come back as events nobody reads: drop them.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* pending = xcb_poll_for_event(c)) free(pending);
}

bool OS_bringForeignWindowToTop(const char* title) {
  WindowSearch search;
  search.wanted = title;
  search.match = OS_matchWindowTitleProc;
  // The window's handle is what OS_matchWindowTitleProc clears on a miss, so 0 means that no title
  // matched.
  if (!OS_enumWindows(&search) || search.window == 0) return false;
  OS_setForegroundWindow(search.window);
  return true;
}

int32_t OS_bringExeToTop(const char* name) {
  if (name == nullptr) return 0;
  if (cfg.debug_level >= 2) LOG_print(1, "\nBring Exe to Top:\n");
  WindowSearch search;
  search.wanted = name;
  search.match = OS_matchProcessWindowProc;
  // The result needs no test: if the server cannot be reached, the record keeps its zeros and the
  // check below fails.
  OS_enumWindows(&search);
  if (search.processId != 0 && search.window != 0) {
    OS_setForegroundWindow(search.window);
    LOG_print(1, "Bring Exe to Top \"%s\" done.\n\n", name);
    return 1;
  }
  LOG_print(1, "Bring Exe to Top \"%s\" failed!\n\n", name);
  return 0;
}

void OS_onBringExeToTop(const char* name) { OS_bringExeToTop(name); }

void OS_onExeToTop(const char* name) {
  // Any 0 leads to a start, so a program that runs without a viewable window is started again.
  if (OS_bringExeToTop(name) == 0) OS_startProcess(name);
}

int32_t OS_keyboardLocks() {
  std::lock_guard lock(display.mutex);
  if (!display.open()) return -1;
  xcb_connection_t* c = display.connection;
  auto control = reply(xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr));
  if (!control) return -1;
  // The indicators follow the usual order of keyboard lights: Caps, Num, Scroll.
  int32_t locks = 0;
  // A led_mask of 3 has the first two bits set and gives OS_LOCK_CAPS | OS_LOCK_NUM. With no light
  // on the answer is 0, distinct from the -1 of a failed query.
  if (control->led_mask & 1) locks |= OS_LOCK_CAPS;
  if (control->led_mask & 2) locks |= OS_LOCK_NUM;
  if (control->led_mask & 4) locks |= OS_LOCK_SCROLL;
  return locks;
}
