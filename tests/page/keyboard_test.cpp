// Keys from the window-thread handlers through the queue, the bindings and the
// objects; the keyboard focus and its geometric search.
#include "page/keyboard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "page/pointer_input.h"
#include "view_test_support.h"

namespace {

std::vector<std::string> offered;  // key names objects were asked to own (224)
std::map<int16_t, std::vector<int16_t>> events;
std::map<int16_t, bool> focusable;
int16_t keyOwner = -1;  // object that owns every key offered

int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) {
  events[id].push_back(event);
  switch (event) {
    case NE_FOCUSABLE: return focusable[id] ? 1 : 0;
    case NE_OWNS_KEY:
      offered.emplace_back(static_cast<const char*>(pointer));
      return id == keyOwner ? 1 : 0;
    case NE_TAB_INDEX: return id;
    case NE_PRESS: return -1;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

int16_t addObject(int16_t x, int16_t y, bool canFocus = true) {
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = notify;
  object->x = x;
  object->y = y;
  object->w = object->h = 20;
  focusable[id] = canFocus;
  return id;
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    KB_reset();
    KB_resetHooks();
    IN_reset();
    IN_resetHooks();
    offered.clear();
    events.clear();
    focusable.clear();
    keyOwner = -1;
    cfg.show_selection = 0;
    KB_hooks().pageSize = [](int32_t* w, int32_t* h) {
      *w = 800;
      *h = 600;
    };
  }
  void TearDown() override { KB_reset(); }
  struct Popped {
    int32_t code;
    std::string name;
    int32_t kind, mods;
  };
  std::vector<Popped> drainRaw() {
    std::vector<Popped> out;
    char name[KB_NAME_SIZE];
    int32_t kind, mods, code;
    while ((code = KB_popKey(name, &kind, &mods)) >= 0) out.push_back({code, name, kind, mods});
    return out;
  }
  viewtest::ViewEnv env_;
};

TEST_F(Keyboard, ShiftF5QueuesPressAndReleaseAndPublishesTheNameTwice) {
  keyOwner = addObject(0, 0);
  LV_OnKeyDown(VK_SHIFT);
  LV_OnKeyDown(VK_F1 + 4);
  LV_OnKeyUp(VK_F1 + 4);
  LV_OnKeyUp(VK_SHIFT);
  EXPECT_EQ(KB_dispatchQueue(), 2);
  EXPECT_EQ(offered, (std::vector<std::string>{"SHIFT-FKEY_5", "SHIFT-FKEY_5"}));
  EXPECT_STREQ(CO_getValue("@LV_FKEY_EVENT"), "SHIFT-FKEY_5");

  LV_OnKeyDown(VK_F1 + 4);
  LV_OnKeyUp(VK_F1 + 4);
  auto raw = drainRaw();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].name, "FKEY_5");
  EXPECT_EQ(raw[0].kind, KB_PRESS);
  EXPECT_EQ(raw[1].kind, KB_RELEASE);
  EXPECT_EQ(raw[1].mods, 0);  // shift was released
}

TEST_F(Keyboard, WindowThreadTranslation) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int32_t>> steps;  // 'd' down, 'u' up, 'c' char
    int32_t code;
    const char* key;
    int32_t kind, mods;
  };
  const Case cases[] = {
      {"ctrl letter is the key down in lower case", {{'d', VK_CONTROL}, {'d', 'A'}, {'c', 1}}, 'a', "", 3, KB_CTRL},
      {"altgr is no ctrl", {{'d', VK_CONTROL}, {'d', VK_MENU}, {'c', '@'}}, '@', "", 3, 0},
      {"tab", {{'c', '\t'}}, 0, "TAB", 3, 0},
      {"carriage return", {{'c', '\r'}}, 0, "ENTER", 3, 0},
      {"meta alone is ctrl esc", {{'d', VK_LWIN}}, 0, "ESC", 3, KB_CTRL},
      {"arrow as one event on release", {{'d', VK_RIGHT}, {'u', VK_RIGHT}}, 0, "RIGHT", 3, 0},
  };
  for (const Case& c : cases) {
    KB_reset();
    for (auto [what, value] : c.steps) {
      if (what == 'd') LV_OnKeyDown(value);
      if (what == 'u') LV_OnKeyUp(value);
      if (what == 'c') LV_OnChar(value);
    }
    auto raw = drainRaw();
    ASSERT_EQ(raw.size(), 1u) << c.name;
    EXPECT_EQ(raw[0].code, c.code) << c.name;
    EXPECT_EQ(raw[0].name, c.key) << c.name;
    EXPECT_EQ(raw[0].kind, c.kind) << c.name;
    EXPECT_EQ(raw[0].mods, c.mods) << c.name;
  }
}

// The queue's bound guards memory only: a key past it is dropped whole, the ones in it kept.
TEST_F(Keyboard, AKeyPastTheQueuesBoundIsDropped) {
  for (int i = 0; i < KB_QUEUE_SIZE; ++i) EXPECT_EQ(KB_pushChar(0, 'a' + i % 26), 0);
  EXPECT_EQ(KB_pushChar(0, 'z'), -1);
  auto raw = drainRaw();
  ASSERT_EQ(raw.size(), static_cast<size_t>(KB_QUEUE_SIZE));
  EXPECT_EQ(raw[KB_QUEUE_SIZE - 1].code, 'a' + (KB_QUEUE_SIZE - 1) % 26);
}

// While the worker is held, function keys wait in the queue: a press finds room only
// while its release will, and a press refused takes its release along, with a line for
// what was dropped (a VNC server would see the key held down for ever).
TEST_F(Keyboard, KeysWhileTheWorkerIsHeldKeepTheirPairsAndTheDropIsSaid) {
  static std::vector<std::pair<int32_t, std::string>> vnc;  // down, key name
  vnc.clear();
  KB_hooks().vncKey = [](int32_t flags, int32_t, const char* name) {
    vnc.emplace_back(flags >> 7 & 1, name != nullptr ? name : "");
  };
  LV_OnChar('a');
  for (int i = 0; i < KB_QUEUE_SIZE; ++i) {
    LV_OnKeyDown(VK_F1 + 1);
    LV_OnKeyUp(VK_F1 + 1);
  }
  while (KB_dispatchQueue() != 0) {
  }
  int down = 0, up = 0;
  for (const auto& [isDown, name] : vnc)
    if (name == "FKEY_2") (isDown ? down : up) += 1;
  EXPECT_EQ(down, up) << "every press that went has its release";
  EXPECT_GT(down, 0);
  EXPECT_LT(down, KB_QUEUE_SIZE);
  EXPECT_NE(env_.log().find("key(s) dropped: the worker was busy"), std::string::npos) << env_.log();
}

// Two keys held down while the queue is full: each press refused takes its own
// release along, whichever key is let go first.
TEST_F(Keyboard, TwoKeysRefusedTogetherEachTakeTheirReleaseAlong) {
  for (int i = 0; i < KB_QUEUE_SIZE; ++i) KB_pushChar(0, 'a');
  EXPECT_EQ(KB_pushNamedKey("FKEY_1", KB_PRESS), -1);
  EXPECT_EQ(KB_pushNamedKey("FKEY_2", KB_PRESS), -1);
  EXPECT_EQ(KB_pushNamedKey("FKEY_1", KB_RELEASE), -1);
  EXPECT_EQ(KB_pushNamedKey("FKEY_2", KB_RELEASE), -1);
  for (const Popped& p : drainRaw()) EXPECT_EQ(p.name, "") << "a release without its press";
  // The queue drained, the same keys go whole.
  EXPECT_EQ(KB_pushNamedKey("FKEY_1", KB_PRESS), 0);
  EXPECT_EQ(KB_pushNamedKey("FKEY_1", KB_RELEASE), 0);
  EXPECT_EQ(drainRaw().size(), 2u);
}

TEST_F(Keyboard, AKeyPressedWhileAFingerIsDownIsDroppedWithItsRelease) {
  keyOwner = addObject(0, 0);
  static int pressed;
  pressed = 1;
  KB_hooks().pressedPointers = [] { return pressed; };
  KB_pushNamedKey("FKEY_2", KB_PRESS);
  EXPECT_EQ(KB_dispatchQueue(), 0);
  pressed = 0;
  KB_pushNamedKey("FKEY_2", KB_RELEASE);
  KB_pushNamedKey("FKEY_3", KB_BOTH);
  EXPECT_EQ(KB_dispatchQueue(), 0);  // the release ends this round
  EXPECT_EQ(KB_dispatchQueue(), 1);
  EXPECT_EQ(offered, (std::vector<std::string>{"FKEY_3"}));
  EXPECT_NE(env_.log().find("Keys: FKEY_2 dropped: a pointer is held on the screen"), std::string::npos)
      << env_.log();
}

TEST_F(Keyboard, TabTurnsTheFramesOnAndEscTurnsThemOffWithTheFocus) {
  int16_t a = addObject(0, 0);
  int16_t b = addObject(100, 0);
  KB_pushNamedKey("TAB", KB_BOTH);
  KB_dispatchQueue();
  EXPECT_EQ(cfg.show_selection, 2);
  EXPECT_EQ(OB_table().focusId, a);
  KB_pushNamedKey("TAB", KB_BOTH);
  KB_dispatchQueue();
  EXPECT_EQ(OB_table().focusId, b);
  KB_pushNamedKey("ESC", KB_BOTH);
  KB_dispatchQueue();
  EXPECT_EQ(cfg.show_selection, 0);
  EXPECT_EQ(OB_table().focusId, -1);
  ASSERT_FALSE(events[b].empty());
  EXPECT_EQ(events[b].back(), NE_FOCUS_LOST);
}

TEST_F(Keyboard, ArrowsPickTheNeighbourInTheirDirection) {
  // A cross around the centre object, and a second, farther object to the right.
  struct Case {
    const char* key;
    int expect;  // index into ids
  };
  const Case cases[] = {{"RIGHT", 1}, {"LEFT", 2}, {"UP", 3}, {"DOWN", 4}};
  for (bool sized : {true, false}) {
    for (const Case& c : cases) {
      OB_reset();
      if (!sized) KB_hooks().pageSize = [](int32_t* w, int32_t* h) { *w = *h = 0; };
      std::vector<int16_t> ids = {addObject(300, 300), addObject(400, 300), addObject(200, 300),
                                  addObject(300, 200), addObject(300, 400), addObject(600, 300)};
      OB_setFocus(ids[0], 0);
      KB_pushNamedKey(c.key, KB_BOTH);
      KB_dispatchQueue();
      EXPECT_EQ(OB_table().focusId, ids[c.expect]) << c.key << (sized ? "" : " without a page size");
    }
  }
}

// A line from (110, 110) to (510, 510) whose property-47 text is `link`.
struct Line {
  TeqObject header;
  MPainter painter;
  MpRepaint repaint;
};
int readLink(const char* link, ObPoint a, ObPoint b, int16_t* lineId) {
  auto* line = static_cast<Line*>(static_cast<void*>(OB_LoadObj(sizeof(Line), lineId)));
  line->header.notify = notify;
  line->painter = MPainter{};
  line->repaint = MpRepaint{};
  line->repaint.property = 47;
  line->repaint.value.kind = VK_STRING;
  line->repaint.value.value.text = const_cast<char*>(link);
  line->painter.nRepaints = 1;
  line->painter.repaints = &line->repaint;
  return KB_readFocusLinks(&line->header, &line->painter, a, b);
}

TEST_F(Keyboard, AFocusLinkLineLeadsTheArrowElsewhere) {
  struct Case {
    const char* text;
    int mask;
    int from, to;  // indexes into ids: DOWN from `from` ends on `to`
  };
  // Objects: 0 top left, 1 straight below it (the geometric choice), 2 far down right.
  const Case cases[] = {{"0,down", 2, 0, 2}, {"1,DOWN", 2, 2, 0}, {"0,sideways", 0, 0, 1}};
  for (const Case& c : cases) {
    OB_reset();
    KB_clearFocusLinks();
    std::vector<int16_t> ids = {addObject(100, 100), addObject(100, 200), addObject(500, 500)};
    int16_t line = -1;
    // The end points given right to left: the link still starts at the left end.
    EXPECT_EQ(readLink(c.text, ObPoint{510, 510}, ObPoint{110, 110}, &line), c.mask) << c.text;
    EXPECT_EQ(OB_get(line) == nullptr, c.mask != 0) << "a link is no longer a page object";
    OB_setFocus(ids[c.from], 0);
    KB_pushNamedKey("DOWN", KB_BOTH);
    KB_dispatchQueue();
    EXPECT_EQ(OB_table().focusId, ids[c.to]) << c.text;
  }
  KB_clearFocusLinks();
}

TEST_F(Keyboard, AKeyBoundToAnObjectGoesToItFirst) {
  int16_t target = addObject(0, 0, false);
  int16_t oldEvent = 0, oldObject = 0;
  ASSERT_EQ(KB_rebindKey("UP", 211, target, &oldEvent, &oldObject), 1);
  EXPECT_EQ(oldEvent, 206);
  EXPECT_EQ(oldObject, -1);
  KB_pushNamedKey("UP", KB_BOTH);
  KB_dispatchQueue();
  EXPECT_EQ(events[target].back(), 211);
  EXPECT_EQ(KB_rebindKey("NOPE", 1, 1, nullptr, nullptr), 0);
  KB_rebindKey("CTRL-s", 12, target, nullptr, nullptr);
  KB_resetBindings();
  EXPECT_EQ(KB_binding("UP")->object, -1);
  EXPECT_EQ(KB_binding("CTRL-s")->object, target);  // kept across pages
}

TEST_F(Keyboard, WeightLookupInterpolates) {
  const uint8_t distance[12] = {0, 255, 64, 50, 128, 10, 204, 2, 254, 2, 255, 2};
  const uint8_t angle[12] = {64, 0, 96, 32, 128, 255, 128, 255, 160, 32, 192, 0};
  EXPECT_EQ(KB_weightLookup(distance, 0), 255);
  EXPECT_EQ(KB_weightLookup(distance, 32), 153);
  EXPECT_EQ(KB_weightLookup(distance, 255), 2);
  EXPECT_EQ(KB_weightLookup(angle, 10), 0);
  EXPECT_EQ(KB_weightLookup(angle, 128), 255);
  EXPECT_EQ(KB_weightLookup(angle, 200), 0);
}

}  // namespace

// The keys an edit control types as it is shown: those waiting behind the input that
// opened it, up to the first one the control does not type itself (ENTER, TAB, a Ctrl
// shortcut, a function key) or the next press; none while a pointer is held. The rest
// stay for the worker, in order.
TEST_F(Keyboard, AnEditControlTakesTheTypedKeysWaitingBeforeTheNextPress) {
  struct Row {
    const char* name;
    const char* inputs;  // a character; E ENTER, L LEFT, D DELETE, B BACKSPACE, ^ Ctrl
                         // with the next character, F the press of FKEY_1, P a tap
    const char* taken;   // what the control got ('<' LEFT, '~' DELETE, '#' BACKSPACE)
    const char* left;    // what stays in the queue ('E' ENTER, 'F' FKEY_1, '^' a Ctrl character)
    bool pointerHeld;
  };
  const Row rows[] = {
      {"DigitsThenEnter", "4321E", "4321", "E", false},
      {"CaretAndDeleteKeys", "12LBD9", "12<#~9", "", false},
      {"UpToTheNextTap", "12P34", "12", "34", false},
      {"ACtrlShortcutStops", "1^a2", "1", "^2", false},
      {"AFunctionKeyStops", "1F2", "1", "F2", false},
      {"APointerHeld", "12", "", "12", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KB_reset();
    IN_reset();
    static bool held;
    held = row.pointerHeld;
    KB_hooks().pressedPointers = [] { return held ? 1 : 0; };
    for (const char* p = row.inputs; *p != '\0'; ++p) {
      switch (*p) {
        case 'E': KB_pushNamedKey("ENTER", KB_BOTH); break;
        case 'L': KB_pushNamedKey("LEFT", KB_BOTH); break;
        case 'D': KB_pushNamedKey("DELETE", KB_BOTH); break;
        case 'B': KB_pushChar(0, 8); break;
        case 'F': KB_pushNamedKey("FKEY_1", KB_PRESS); break;
        case '^': KB_pushChar(KB_CTRL, *++p); break;
        case 'P':
          IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 5, 5, 0);
          IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 5, 5, 0);
          break;
        default: KB_pushChar(0, *p); break;
      }
    }
    std::string taken;
    int32_t code = 0, mods = 0;
    char name[KB_NAME_SIZE];
    while (KB_takeKeyForEditControl(&code, name, &mods) != 0)
      taken += code == 8 ? '#' : code != 0 ? static_cast<char>(code) : name == std::string("LEFT") ? '<' : '~';
    std::string left;
    for (const Popped& k : drainRaw())
      left += k.code == 0 ? k.name.substr(0, 1) : (k.mods & KB_CTRL) != 0 ? "^" : std::string(1, static_cast<char>(k.code));
    EXPECT_EQ(taken, row.taken);
    EXPECT_EQ(left, row.left);
  }
  KB_resetHooks();
}
