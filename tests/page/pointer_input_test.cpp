// Pointer input: the queue between the window thread and the worker, presses and
// releases through the object table, moves, the wake-up press and the long press.
#include "page/pointer_input.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "page/keyboard.h"
#include "view_test_support.h"

namespace {

// What each object saw, and what it answers.
struct Seen {
  int16_t id, event;
  int16_t x, y;
};
std::vector<Seen> seen;
std::map<int16_t, int16_t> pressAnswer;  // answer to 216 per id (default -1: not taken)
std::map<int16_t, int32_t> recordAnswer;  // value written into the press record
std::map<int16_t, bool> wantsMoves;

int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) {
  if (event == NE_PRESS || event == NE_RELEASE) {
    auto* r = static_cast<PressRecord*>(pointer);
    seen.push_back({id, event, r->x, r->y});
    if (event == NE_PRESS) {
      if (recordAnswer.count(id)) r->answer = recordAnswer[id];
      if (wantsMoves[id]) r->move->wantMoves = 1;
      return pressAnswer.count(id) ? pressAnswer[id] : -1;
    }
    return 0;
  }
  if (event == NE_HIT_TEST || event == NE_SHOW_TOOLTIP) {
    auto* point = static_cast<ObPoint*>(pointer);
    seen.push_back({id, event, point->x, point->y});
    return event == NE_HIT_TEST ? OB_defaultNotify(id, event, pointer) : id;
  }
  if (event == NE_MOVE || event == NE_SLOT_RELEASED) {
    auto* m = static_cast<MoveRecord*>(pointer);
    seen.push_back({id, event, m->dx, m->dy});
    return 1;
  }
  return OB_defaultNotify(id, event, pointer);
}

// Objects share the box (0, 0, 100, 100): the press search is by id, highest first.
int16_t addObject() {
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = notify;
  object->w = object->h = 100;
  return id;
}

class PointerInput : public ::testing::Test {
 protected:
  void SetUp() override {
    IN_reset();
    IN_resetHooks();
    seen.clear();
    pressAnswer.clear();
    recordAnswer.clear();
    wantsMoves.clear();
    cfg.return_to_config_page_sec = 0;
  }
  void TearDown() override { IN_reset(); }
  void pumpAll() {
    while (IN_pump() != 0) {
    }
  }
  viewtest::ViewEnv env_;
};

// Each test runs in a process of its own: this one sees the slots as the program starts.
TEST(PointerSlots, StartFreeBeforeAnyReset) {
  for (uint32_t s = 0; s < IN_SLOT_COUNT; ++s) {
    EXPECT_EQ(MH_slot(s).holder, -1) << "slot " << s;
    EXPECT_EQ(MH_slot(s).moveTarget, -1) << "slot " << s;
    EXPECT_EQ(MH_slot(s).pressed, 0) << "slot " << s;
  }
}

// The queue's bound guards memory only: an input past it is dropped, the rest arrive in order.
TEST_F(PointerInput, AnInputPastTheQueuesBoundIsDroppedAndTheRestArriveInOrder) {
  int16_t id = addObject();
  for (int i = 0; i < IN_QUEUE_SIZE + 1; ++i) IN_postPointerEvent(id, NE_KEY, i, 0, 0);
  std::vector<int32_t> order;
  InputEvent e;
  while (IN_popEvent(&e)) order.push_back(e.x);
  ASSERT_EQ(order.size(), static_cast<size_t>(IN_QUEUE_SIZE));
  for (int i = 0; i < IN_QUEUE_SIZE; ++i) EXPECT_EQ(order[i], i);
  // The queue works again once drained.
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 5, 5, 0), IN_PRESS);
  EXPECT_EQ(IN_popEvent(&e), 1);
}

// While the worker is held, taps wait in the queue: a press finds room only while
// its release will, the release of every press taken goes through, and a press
// refused takes its release along, with a line for what was dropped.
TEST_F(PointerInput, TapsWhileTheWorkerIsHeldKeepTheirPairsAndTheDropIsSaid) {
  int16_t keys = addObject();
  int16_t target = addObject();
  pressAnswer[target] = 0;
  for (int i = 0; i < IN_QUEUE_SIZE - 1; ++i) IN_postPointerEvent(keys, NE_KEY, i, 0, 0);
  for (int tap = 0; tap < 4; ++tap) {
    IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10 + tap, 10, 0);
    IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10 + tap, 10, 0);
  }
  pumpAll();
  std::vector<std::pair<int16_t, int16_t>> taps;
  for (const Seen& e : seen)
    if (e.id == target) taps.emplace_back(e.event, e.x);
  const std::vector<std::pair<int16_t, int16_t>> expected{{NE_PRESS, 10}, {NE_RELEASE, 10}};
  EXPECT_EQ(taps, expected) << "the first tap whole, the three after it dropped";
  EXPECT_EQ(MH_slot(0).pressed, 0) << "no press is left held";
  EXPECT_NE(env_.log().find("Input: 3 input(s) dropped: the worker was busy and 256 were waiting"), std::string::npos)
      << env_.log();
}

// However long the worker was held, a tap it takes late acts whole, and the tap
// after it too: nothing is dropped for its age. Tried below, at and far above the
// 2 s an earlier rule dropped a press at.
TEST_F(PointerInput, ATapTakenLateActsWholeWhateverItsAge) {
  const int16_t target = addObject();
  pressAnswer[target] = 0;
  for (uint32_t late : {1900u, 2000u, 2001u, 6000u, 60000u}) {
    SCOPED_TRACE(late);
    lvtest::ManualClock clock;
    seen.clear();
    IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 10, 0);
    IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10, 10, 0);
    clock.advanceMs(late);
    IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 20, 10, 0);
    IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 20, 10, 0);
    clock.advanceMs(late);
    pumpAll();
    std::vector<std::pair<int16_t, int16_t>> got;
    for (const Seen& e : seen) got.emplace_back(e.event, e.x);
    EXPECT_EQ(got, (std::vector<std::pair<int16_t, int16_t>>{{NE_PRESS, 10}, {NE_RELEASE, 10}, {NE_PRESS, 20},
                                                              {NE_RELEASE, 20}}));
    EXPECT_EQ(env_.log().find("dropped"), std::string::npos) << env_.log();
  }
}

// Two quick taps at A and B, all made before the worker pumps: a server's view
// (VNC) gets each press, move and release once and in the operator's order, never
// the move to B with A's button still held.
TEST_F(PointerInput, TwoQuickTapsReachAServersViewInOrder) {
  static std::vector<std::array<int32_t, 3>> vnc;
  vnc.clear();
  IN_hooks().vncPointer = [](int32_t mask, int32_t x, int32_t y) { vnc.push_back({mask, x, y}); };
  IN_postPointerMove(10, 10, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 10, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10, 10, 0);
  IN_postPointerMove(300, 200, 0);
  IN_postPointerMove(400, 300, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 400, 300, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 400, 300, 0);
  pumpAll();
  const std::vector<std::array<int32_t, 3>> expected{
      {0, 10, 10}, {1, 10, 10}, {0, 10, 10}, {0, 400, 300}, {1, 400, 300}, {0, 400, 300}};
  EXPECT_EQ(vnc, expected);
}

// Keys, taps, moves and an edit control's object events all made before the worker
// pumps (it was held, say by a silent remote screen): each reaches its target in the
// order the operator made it, whatever its kind.
TEST_F(PointerInput, InputsOfEveryKindReachTheirTargetsInTheOrderMade) {
  static std::vector<std::string> got;
  IN_hooks().vncPointer = [](int32_t mask, int32_t x, int32_t y) {
    got.push_back("p" + std::to_string(mask) + "@" + std::to_string(x) + "," + std::to_string(y));
  };
  KB_hooks().vncKey = [](int32_t flags, int32_t code, const char* name) {
    got.push_back("k" + (name != nullptr ? std::string(name) : std::string(1, static_cast<char>(code))) +
                  ((flags & 0x80) != 0 ? "+" : "-"));
  };
  int16_t fieldId = -1;
  TeqObject* field = OB_LoadObj(sizeof(TeqObject), &fieldId);
  field->x = field->y = -1000;
  field->notify = [](int16_t id, int16_t event, int32_t argument, void* pointer) -> int16_t {
    if (event == 300) {
      got.push_back("o" + std::to_string(argument));
      return 0;
    }
    if (event == NE_PRESS || event == NE_RELEASE) return -1;
    return OB_defaultNotify(id, event, pointer);
  };
  struct Case {
    const char* name;
    const char* inputs;  // P press, R release, M move (x = 10 * the digit), a-z a character,
                         // F and f the press and release of FKEY_1, O the field's event
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"TapThenKey", "PRz", {"p1@50,50", "p0@50,50", "kz+", "kz-"}},
      {"KeyThenTap", "zPR", {"kz+", "kz-", "p1@50,50", "p0@50,50"}},
      {"KeysAroundATap", "aPRb", {"ka+", "ka-", "p1@50,50", "p0@50,50", "kb+", "kb-"}},
      {"ANamedKeyHeldOverATap", "FPRf", {"kFKEY_1+", "p1@50,50", "p0@50,50", "kFKEY_1-"}},
      // A move before a key stays where it was made: the key lands where the pointer was.
      {"MovesAroundAKey", "M1aM2", {"p0@10,10", "ka+", "ka-", "p0@20,20"}},
      {"AFieldsEventBetweenKeys", "aOb", {"ka+", "ka-", "o7", "kb+", "kb-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IN_reset();
    KB_reset();
    got.clear();
    for (const char* p = c.inputs; *p != '\0'; ++p) {
      switch (*p) {
        case 'P': IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 50, 50, 0); break;
        case 'R': IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 50, 50, 0); break;
        case 'M':
          ++p;
          IN_postPointerMove((*p - '0') * 10, (*p - '0') * 10, 0);
          break;
        case 'F': KB_pushNamedKey("FKEY_1", KB_PRESS); break;
        case 'f': KB_pushNamedKey("FKEY_1", KB_RELEASE); break;
        case 'O': IN_postPointerEvent(fieldId, 300, 7, 0, 0); break;
        default: KB_pushChar(0, *p); break;
      }
    }
    pumpAll();
    EXPECT_EQ(got, c.expected);
  }
  KB_reset();
  KB_resetHooks();
}

// Keys typed after a tap the worker takes long after it was made go with it, in the
// order made, whatever the wait: none is dropped for its age.
TEST_F(PointerInput, KeysTypedAfterALateTapAllGoInOrder) {
  static std::vector<std::string> got;
  got.clear();
  KB_reset();
  KB_hooks().vncKey = [](int32_t flags, int32_t code, const char* name) {
    got.push_back((name != nullptr ? std::string(name) : std::string(1, static_cast<char>(code))) +
                  ((flags & 0x80) != 0 ? "+" : "-"));
  };
  KB_pushChar(0, 'a');
  CLK_advanceMs(500);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 50, 50, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 50, 50, 0);
  KB_pushChar(0, 'b');
  KB_pushNamedKey("FKEY_1", KB_PRESS);
  CLK_advanceMs(10000);
  pumpAll();
  KB_pushNamedKey("FKEY_1", KB_RELEASE);
  KB_pushChar(0, 'c');
  pumpAll();
  EXPECT_EQ(got, (std::vector<std::string>{"a+", "a-", "b+", "b-", "FKEY_1+", "FKEY_1-", "c+", "c-"}));
  EXPECT_EQ(env_.log().find("dropped"), std::string::npos) << env_.log();
  KB_reset();
  KB_resetHooks();
}

// The object that took a press gets its release with the pointer already up: an edit
// it opens there takes the keys typed after the release, which no finger held back.
TEST_F(PointerInput, AReleaseReachesItsHolderWithThePointerUp) {
  static int heldAtRelease;
  heldAtRelease = -1;
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->w = object->h = 100;
  object->notify = [](int16_t self, int16_t event, int32_t, void* pointer) -> int16_t {
    if (event == NE_PRESS) return self;
    if (event == NE_RELEASE) heldAtRelease = KB_hooks().pressedPointers();
    return OB_defaultNotify(self, event, pointer);
  };
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 10, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10, 10, 0);
  pumpAll();
  EXPECT_EQ(heldAtRelease, 0);
}

// Taps and keys taken late act in the order made, whatever the wait: an operator
// who taps again because the first tap showed nothing gets both taps, and every key
// goes where the inputs before it left the focus.
TEST_F(PointerInput, LateTapsAndTheKeysAfterThemAllActInOrder) {
  static std::string keys;
  struct Row {
    const char* name;
    const char* steps;  // A and B taps at x 10 and 20, +N ms on the clock, "pump",
                        // a lower-case letter a key
    const char* taps;   // the taps the page took
    const char* keys;   // the keys the page took
  };
  const Row rows[] = {
      {"ASecondTapTakenThenKeys", "A +1500 B x y +600 pump", "AB", "xy"},
      {"KeysBeforeTheSecondTap", "A a +1500 B b +600 pump", "AB", "ab"},
      {"BothTapsLate", "A a +500 B b +2100 pump", "AB", "ab"},
      {"AKeyAfterTheWorkerCaughtUp", "A a +2100 pump b pump", "A", "ab"},
      {"ALateTapAfterOneTaken", "A +100 pump B b +2100 pump", "AB", "b"},
      {"AMinuteLate", "A a B b +60000 pump", "AB", "ab"},
  };
  lvtest::ManualClock clock;
  const int16_t target = addObject();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IN_reset();
    KB_reset();
    KB_hooks().vncKey = [](int32_t flags, int32_t code, const char*) {
      if ((flags & 0x80) != 0) keys += static_cast<char>(code);
    };
    seen.clear();
    keys.clear();
    pressAnswer[target] = 0;
    std::istringstream steps(row.steps);
    for (std::string step; steps >> step;) {
      if (step == "A" || step == "B") {
        const int16_t x = step == "A" ? 10 : 20;
        IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, x, 10, 0);
        IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, x, 10, 0);
      } else if (step[0] == '+') {
        clock.advanceMs(std::stoi(step.substr(1)));
      } else if (step == "pump") {
        pumpAll();
      } else {
        KB_pushChar(0, step[0]);
      }
    }
    std::string taps;
    for (const Seen& e : seen)
      if (e.id == target && e.event == NE_PRESS) taps += e.x == 10 ? "A" : "B";
    EXPECT_EQ(taps, row.taps);
    EXPECT_EQ(keys, row.keys);
  }
  KB_reset();
  KB_resetHooks();
}

// A key typed while a pointer is held on the screen is not taken, one typed before
// the press or after the release is: judged where the key stands among the inputs,
// not by whether a finger happens to be down when the held worker gets to it.
TEST_F(PointerInput, AKeyIsDroppedOnlyWhenTypedWhileAPointerWasHeld) {
  static std::vector<std::string> got;
  got.clear();
  KB_reset();
  KB_resetHooks();
  KB_hooks().vncKey = [](int32_t flags, int32_t code, const char*) {
    got.push_back(std::string(1, static_cast<char>(code)) + ((flags & 0x80) != 0 ? "+" : "-"));
  };
  KB_pushChar(0, 'a');
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 50, 50, 0);
  KB_pushChar(0, 'b');
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 50, 50, 0);
  KB_pushChar(0, 'c');
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 50, 50, 0);
  pumpAll();
  EXPECT_EQ(got, (std::vector<std::string>{"a+", "a-", "c+", "c-"}));
  EXPECT_NE(env_.log().find("Keys: character 98 dropped: a pointer is held on the screen"), std::string::npos)
      << env_.log();
  KB_reset();
  KB_resetHooks();
}

// The right and middle buttons of a VNC page keep their pairs as the left one does:
// with the queue at its presses' share, an up still finds room, and a down refused
// takes its up along; the server never sees a button held for ever.
TEST_F(PointerInput, TheOtherButtonsKeepTheirPairsWhileTheWorkerIsHeld) {
  static std::vector<int32_t> masks;
  IN_hooks().vncPointer = [](int32_t mask, int32_t, int32_t) { masks.push_back(mask); };
  const int16_t keys = addObject();
  const std::pair<int16_t, int16_t> buttons[] = {{IN_RIGHT_DOWN, IN_RIGHT_UP}, {IN_MIDDLE_DOWN, IN_MIDDLE_UP}};
  for (const auto& [down, up] : buttons) {
    IN_reset();
    masks.clear();
    for (int i = 0; i < IN_QUEUE_SIZE - 1; ++i) IN_postPointerEvent(keys, NE_KEY, i, 0, 0);
    for (int tap = 0; tap < 2; ++tap) {
      IN_postPointerEvent(IN_POINTER_ID, down, 10, 10, 0);
      IN_postPointerEvent(IN_POINTER_ID, up, 10, 10, 0);
    }
    pumpAll();
    ASSERT_EQ(masks.size(), 2u) << down;
    EXPECT_NE(masks[0], 0) << down;
    EXPECT_EQ(masks[1], 0) << down << ": the button is let go";
  }
}

// Input switched off while a pointer is held: its release still goes (once input is
// on again the worker takes both), or the slot stays pressed and every page change
// waits for it. Presses made while it is off stay refused.
TEST_F(PointerInput, AReleaseAfterInputWasSwitchedOffFollowsItsPress) {
  const int16_t target = addObject();
  pressAnswer[target] = 0;
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 10, 0);
  pumpAll();
  ASSERT_EQ(MH_slot(0).pressed, 1);
  IN_switches().disableTouch = 1;
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10, 10, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 20, 20, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 20, 20, 0);
  IN_switches().disableTouch = 0;
  pumpAll();
  EXPECT_EQ(MH_slot(0).pressed, 0) << "the pointer is let go";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].event, NE_RELEASE);
  EXPECT_EQ(seen[1].x, 10);
}

// A press the full queue refused whose release comes while input is switched off:
// that release is the refused press's, and the next tap keeps its own release.
TEST_F(PointerInput, ARefusedPressReleasedWhileInputIsOffLeavesTheNextTapWhole) {
  const int16_t keys = addObject();
  const int16_t target = addObject();
  pressAnswer[target] = 0;
  for (int i = 0; i < IN_QUEUE_SIZE; ++i) IN_postPointerEvent(keys, NE_KEY, i, 0, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 10, 0);
  IN_switches().disableTouch = 1;
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 10, 10, 0);
  IN_switches().disableTouch = 0;
  pumpAll();
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 20, 20, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 20, 20, 0);
  pumpAll();
  std::vector<std::pair<int16_t, int16_t>> taps;
  for (const Seen& e : seen)
    if (e.id == target) taps.emplace_back(e.event, e.x);
  const std::vector<std::pair<int16_t, int16_t>> expected{{NE_PRESS, 20}, {NE_RELEASE, 20}};
  EXPECT_EQ(taps, expected);
  EXPECT_EQ(MH_slot(0).pressed, 0) << "no press is left held";
}

TEST_F(PointerInput, PressGoesToTheTopmostTakerAndReleaseToTheHolder) {
  int16_t bottom = addObject();
  int16_t top = addObject();
  pressAnswer[bottom] = 0;  // the top one does not take presses
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 10, 20, 0);
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 30, 40, 0);
  pumpAll();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, top);
  EXPECT_EQ(seen[1].id, bottom);
  EXPECT_EQ(seen[1].event, NE_PRESS);
  EXPECT_EQ(seen[2].id, bottom);
  EXPECT_EQ(seen[2].event, NE_RELEASE);
  EXPECT_EQ(seen[2].x, 30);  // answer 0: the release point
  EXPECT_EQ(MH_slot(0).holder, -1);
  EXPECT_EQ(MH_slot(0).pressed, 0);
}

TEST_F(PointerInput, AHolderThatAnsweredGetsThePressPointOnRelease) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  recordAnswer[id] = 7;
  EXPECT_EQ(MH_mouseDown(10, 20, 3), 1);
  EXPECT_EQ(MH_isHeldByPointer(id), 1);
  EXPECT_EQ(MH_mouseUp(60, 70, 3), 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].x, 10);
  EXPECT_EQ(seen[1].y, 20);
  EXPECT_EQ(MH_isHeldByPointer(id), 0);
}

TEST_F(PointerInput, BadSlotsAndDisabledInputReachNothing) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  EXPECT_EQ(MH_mouseDown(1, 1, 10), 0);
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 1, 1, 10), IN_RELEASE);
  IN_hooks().inputDisabled = [] { return true; };
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 1, 1, 0), IN_RELEASE);
  EXPECT_EQ(MH_mouseDown(1, 1, 0), 0);
  InputEvent e;
  EXPECT_EQ(IN_popEvent(&e), 0);
  EXPECT_TRUE(seen.empty());
}

TEST_F(PointerInput, APressThatOnlyWakesTheDisplayReachesNothingNorDoesItsRelease) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  static bool asleep;
  asleep = true;
  IN_hooks().wakeDisplay = [] { return std::exchange(asleep, false); };
  EXPECT_EQ(MH_mouseDown(10, 10, 0), 0);
  EXPECT_EQ(MH_mouseUp(10, 10, 0), 0);
  EXPECT_TRUE(seen.empty());
  // The next press is a real one.
  EXPECT_EQ(MH_mouseDown(10, 10, 0), 1);
}

TEST_F(PointerInput, MovesReachTheMoveTargetWhichIsToldWhenTheSlotIsReleased) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  wantsMoves[id] = true;
  MH_mouseDown(10, 10, 2);
  IN_postPointerMove(25, 5, 2);
  IN_postPointerMove(30, 4, 2);  // only the latest counts
  EXPECT_EQ(MH_pumpPointerMoves(), 1);
  EXPECT_EQ(MH_pumpPointerMoves(), 0);  // the moved flag was consumed
  MH_mouseUp(30, 4, 2);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].event, NE_MOVE);
  EXPECT_EQ(seen[1].x, 20);
  EXPECT_EQ(seen[1].y, -6);
  EXPECT_EQ(seen[2].event, NE_RELEASE);
  EXPECT_EQ(seen[3].event, NE_SLOT_RELEASED);
}

TEST_F(PointerInput, TheDisableTouchSwitchDropsPressesReleasesAndMoves) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  IN_switches().disableTouch = 1;
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 1, 1, 0), IN_RELEASE);
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 1, 1, 0), IN_RELEASE);
  IN_postPointerMove(5, 5, 0);
  InputEvent e;
  EXPECT_EQ(IN_popEvent(&e), 0);
  EXPECT_EQ(IN_lastEventTime(), 0u);
  IN_switches().disableTouch = 0;
  EXPECT_EQ(IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 1, 1, 0), IN_PRESS);
  pumpAll();
  EXPECT_EQ(MH_isHeldByPointer(id), 1);
}

// Tooltip on touch: a press shows the tooltip of the object under it instead of pressing it.
class TooltipOnTouch : public PointerInput {
 protected:
  void SetUp() override {
    PointerInput::SetUp();
    cleared = 0;
    IN_hooks().clearTooltip = [] { ++cleared; };
    cfg.tooltipTimeMs = 4000;
    bottom = addObject();
    top = addObject();
    OB_get(top)->x = 200;  // not under the presses
    pressAnswer[bottom] = pressAnswer[top] = 0;
    IN_switches().tooltipOnTouch = 1;
  }
  static inline int cleared = 0;
  int16_t bottom = -1, top = -1;
};

TEST_F(TooltipOnTouch, APressAsksTheObjectUnderItAndReachesNothingNorDoesItsRelease) {
  EXPECT_EQ(MH_mouseDown(10, 20, 0), 0);
  EXPECT_EQ(MH_mouseUp(10, 20, 0), 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, top);
  EXPECT_EQ(seen[0].event, NE_HIT_TEST);
  EXPECT_EQ(seen[1].id, bottom);
  EXPECT_EQ(seen[1].event, NE_HIT_TEST);
  EXPECT_EQ(seen[2].id, bottom);
  EXPECT_EQ(seen[2].event, NE_SHOW_TOOLTIP);
  EXPECT_EQ(seen[2].x, 10);
  EXPECT_EQ(seen[2].y, 20);
  EXPECT_EQ(cleared, 1) << "the old tooltip is forgotten first";
  EXPECT_NE(IN_tooltipTick(), 0u);
  EXPECT_EQ(MH_isHeldByPointer(bottom), 0);
  // Out of the mode presses reach the page again.
  IN_switches().tooltipOnTouch = 0;
  EXPECT_EQ(MH_mouseDown(10, 20, 0), 1);
}

struct SecondTouch {
  int64_t gapMs;
  bool endsMode;
};

void PrintTo(const SecondTouch& c, std::ostream* os) {
  *os << c.gapMs << " ms later" << (c.endsMode ? ", ends the mode" : ", keeps the mode");
}

class TooltipSecondTouch : public TooltipOnTouch, public ::testing::WithParamInterface<SecondTouch> {};

TEST_P(TooltipSecondTouch, EndsTheModeOnlyWithin300Ms) {
  MH_mouseDown(10, 20, 0);
  MH_mouseUp(10, 20, 0);
  CLK_advanceMs(GetParam().gapMs);
  seen.clear();
  MH_mouseDown(10, 20, 0);
  EXPECT_EQ(IN_switches().tooltipOnTouch.load(), GetParam().endsMode ? 0 : 1);
  EXPECT_EQ(IN_tooltipTick() == 0, GetParam().endsMode);
  // Ending the mode asks no object; another tooltip asks again.
  EXPECT_EQ(seen.empty(), GetParam().endsMode);
}

INSTANTIATE_TEST_SUITE_P(Gaps, TooltipSecondTouch, ::testing::Values(SecondTouch{299, true}, SecondTouch{300, false}));

TEST_F(TooltipOnTouch, EndsHalfASecondAfterItsDurationWithThePump) {
  MH_mouseDown(10, 20, 0);
  CLK_advanceMs(4500);
  IN_pump();
  EXPECT_EQ(IN_switches().tooltipOnTouch.load(), 1);
  CLK_advanceMs(1);
  IN_pump();
  EXPECT_EQ(IN_switches().tooltipOnTouch.load(), 0);
  EXPECT_EQ(IN_tooltipTick(), 0u);
}

TEST_F(TooltipOnTouch, SwitchedOnWithoutAPressItAsksNoObjectButStillTimesOut) {
  MH_tooltipTouch(nullptr);
  EXPECT_TRUE(seen.empty());
  CLK_advanceMs(4501);
  IN_tooltipCheck();
  EXPECT_EQ(IN_switches().tooltipOnTouch.load(), 0);
}

struct LongPressCase {
  const char* name;
  int moveX;         // slot-0 move to this x before the time runs out (-1: none)
  bool secondFinger;
  bool fires;
};

void PrintTo(const LongPressCase& c, std::ostream* os) { *os << c.name; }

class LongPress : public PointerInput, public ::testing::WithParamInterface<LongPressCase> {};

TEST_P(LongPress, OnAnEmptySpot) {
  const LongPressCase& c = GetParam();
  static int fired;
  fired = 0;
  IN_hooks().longPressFired = [] { ++fired; };
  cfg.return_to_config_page_sec = 5;
  MH_mouseDown(100, 100, 0);
  if (c.moveX >= 0) IN_postPointerMove(c.moveX, 100, 0);
  if (c.secondFinger) MH_mouseDown(300, 300, 1);
  MH_pumpPointerMoves();
  CLK_advanceMs(5000);
  IN_pump();
  EXPECT_EQ(fired, 0);  // not before the time has passed
  CLK_advanceMs(1000);
  IN_pump();
  EXPECT_EQ(fired, c.fires ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongPress,
                         ::testing::Values(LongPressCase{"Still", -1, false, true},
                                           LongPressCase{"Moved20", 120, false, true},
                                           LongPressCase{"Moved21", 121, false, false},
                                           LongPressCase{"SecondFinger", -1, true, false}));

// The wall clock set by hand during a press (forward past the time, or back by an
// hour) neither fires the long press early nor holds it back: a press is timed on the
// monotonic clock.
TEST_F(PointerInput, ALongPressIsTimedOnTheMonotonicClockWhateverTheWallClockDoes) {
  static int fired;
  IN_hooks().longPressFired = [] { ++fired; };
  cfg.return_to_config_page_sec = 10;
  for (const int64_t stepMs : {int64_t{15000}, int64_t{-3600000}}) {
    SCOPED_TRACE(stepMs);
    fired = 0;
    MH_mouseDown(100, 100, 0);
    CLK_advanceMs(2000);
    CLK_useManual(CLK_wallMs() + stepMs, CLK_tickMs());
    IN_pump();
    EXPECT_EQ(fired, 0) << "fired after 2 s of a 10 s press";
    CLK_advanceMs(8000);
    IN_pump();
    EXPECT_EQ(fired, 0);
    CLK_advanceMs(1000);
    IN_pump();
    EXPECT_EQ(fired, 1) << "not fired after 11 s";
    MH_mouseUp(100, 100, 0);
  }
}

// The window thread posts at full speed while the worker pumps; run under ThreadSanitizer.
class PointerInputThreads : public PointerInput {};

TEST_F(PointerInputThreads, PostingWhileTheWorkerPumps) {
  int16_t id = addObject();
  pressAnswer[id] = 0;
  wantsMoves[id] = true;
  std::atomic<bool> done{false};
  std::thread window([&] {
    for (int i = 0; i < 20000; ++i) {
      uint32_t slot = static_cast<uint32_t>(i % IN_SLOT_COUNT);
      IN_postPointerEvent(IN_POINTER_ID, (i & 1) ? IN_RELEASE : IN_PRESS, i % 100, i % 100, slot);
      IN_postPointerMove(i % 100, i % 50, slot);
      IN_setMousePosition(static_cast<int16_t>(i % 100), 0);
    }
    done = true;
  });
  int16_t mx, my;
  while (!done) {
    IN_pump();
    IN_lastEventTime();
    IN_takeMouseMove(&mx, &my);
    IN_mousePosition(&mx, &my);
  }
  window.join();
  pumpAll();
  InputEvent e;
  EXPECT_EQ(IN_popEvent(&e), 0);
  EXPECT_FALSE(seen.empty());
}

}  // namespace
