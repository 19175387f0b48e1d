// Gestures on the manual clock: the swipe limit of a page, a drag writing its
// variable with scale and limits, swipe thresholds and their direction.
#include "page/gestures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_fixture.h"
#include "page/pointer_input.h"
#include "view_test_support.h"

namespace {

// Borrows the pointer without copying the text, so the caller's string must live as long as the
// value is used; the tests pass string literals. The const_cast is needed only because the field
// is not const.
ValueSource text(const char* t, uint8_t kind = VK_STRING) {
  ValueSource v{};
  v.kind = kind;
  v.value.text = const_cast<char*>(t);
  return v;
}

// What the objects saw; a gesture object forwards its drag events as the event area does.
std::vector<std::pair<int16_t, int16_t>> seen;
// Indexed by object id, so the ids a test creates must stay below 16.
DragState* dragOf[16];
// The answer the objects give to NE_GESTURE_CLAIM. With true a press is held back until it is
// known whether a swipe follows.
bool claims = false;

// Records the event before acting on it, so events that are answered with 0 are seen too. The
// begin, update, end and inertia events are passed on to the drag state registered for the object,
// which is how the drag code gets to run.
int16_t notify(int16_t id, int16_t event, int32_t argument, void* pointer) {
  seen.emplace_back(id, event);
  // Valid as a sample in the begin, update and end events alone; the default case passes the
  // untouched pointer on.
  auto* sample = static_cast<GestureSample*>(pointer);
  switch (event) {
    case NE_PRESS: return 0;
    case NE_RELEASE: return 0;
    case NE_GESTURE_CLAIM: return claims ? 1 : 0;
    case NE_GESTURE_BEGIN: MH_dragStart(dragOf[id], sample); return id;
    case NE_GESTURE_UPDATE: MH_dragMove(dragOf[id], sample); return id;
    case NE_GESTURE_END: MH_dragRelease(dragOf[id], sample); return id;
    // Inertia carries its number in the argument and no sample.
    case NE_GESTURE_INERTIA: MH_dragInertia(dragOf[id], static_cast<uint32_t>(argument)); return id;
    default: return OB_defaultNotify(id, event, pointer);
  }
}

// The header has to come first, because the same memory is used as a TeqObject and as a Painted.
// Action and parameters sit in the same block, so the pointers between them live as long as the
// object.
struct Painted {
  TeqObject header;
  MPainter painter;
  ActionRecord action;
  ValueSource params[5];
};

// An object over (0, 0, 800, 600) with one gesture action.
int16_t addGestureObject(uint16_t code, const char* destination, std::vector<const char*> params) {
  int16_t id = -1;
  // The table allocates room for the whole Painted and returns the new id through the second
  // argument.
  auto* o = static_cast<Painted*>(static_cast<void*>(OB_LoadObj(sizeof(Painted), &id)));
  o->header.notify = notify;
  o->header.w = 800;
  o->header.h = 600;
  // Painter and action are assigned from value-initialised objects, so the fields not set below
  // start at zero.
  o->painter = MPainter{};
  o->painter.nActions = 1;
  o->painter.actions = &o->action;
  o->action = ActionRecord{};
  o->action.code = code;
  o->action.trigger = TRIG_SWIPE_UP_EVENT;
  o->action.destination = text(destination, VK_CO);
  o->action.nParams = static_cast<uint16_t>(params.size());
  // At most five parameters fit into Painted; a longer list would write past the array.
  for (size_t i = 0; i < params.size(); ++i) o->params[i] = text(params[i]);
  o->action.params = o->params;
  // Registered last, when the action and its parameters are complete. The returned drag state is
  // stored under the id where notify looks for it.
  dragOf[id] = MH_registerGestures(&o->header, &o->painter);
  return id;
}

// Searches the events recorded since the last clear, without regard to their order or number.
bool saw(int16_t id, int16_t event) {
  for (auto& s : seen)
    if (s.first == id && s.second == event) return true;
  return false;
}

// The tests post pointer events, advance the manual clock and drain the queue, then look at the
// recorded events and at the written variable. No real time passes.
class Gestures : public ::testing::Test {
 protected:
  void SetUp() override {
    IN_reset();
    IN_resetHooks();
    MH_initGestures();
    MH_resetGestureHooks();
    seen.clear();
    claims = false;
    // A movement later than 150 ms after the press no longer counts as a swipe.
    cfg.swipe_detection_delay_ms = 150;
    cfg.return_to_config_page_sec = 0;
    TEQ_pageScale().pageWidth = 800;
    TEQ_pageScale().pageHeight = 600;
    // Destinations are COs; constants stay constants.
    MP_hooks().valueTextCopy = [](const ValueSource* v, char* out, int size) {
      const char* t = v->kind == VK_CO    ? CO_getValue(v->value.text)
                      : v->kind == VK_PPO ? PPO_getValue(v->value.text)
                                          : v->value.text;
      // Always leaves a terminated text in the buffer: a variable without a value becomes an empty
      // string, and a long one is cut to the size.
      std::snprintf(out, static_cast<size_t>(size), "%s", t != nullptr ? t : "");
      return 1;
    };
  }
  void TearDown() override {
    IN_reset();
    MH_initGestures();
  }
  // Runs until the pump reports nothing left to do, so events that were queued while handling
  // others are processed as well.
  void pumpAll() {
    while (IN_pump() != 0) {
    }
  }
  viewtest::ViewEnv env_;
};

// limit = 800 * 13 / 1000 = 10: the movement must exceed it.
struct SwipeCase {
  int dx;
  bool swipe;
};
// Found by GoogleTest through the type of its argument; it names the failing case in the output.
void PrintTo(const SwipeCase& c, std::ostream* os) { *os << "dx " << c.dx; }
class SwipeLimit : public Gestures, public ::testing::WithParamInterface<SwipeCase> {};

// The press is held while the object claims gestures. Then exactly one of two things happens: the
// movement becomes a swipe and the object sees no press, or it is too short and the press is
// handed over after all.
TEST_P(SwipeLimit, OnAnEightHundredPixelPage) {
  int16_t area = addGestureObject(GESTURE_ACTION_SWIPE, "Unused", {"0", "5"});
  claims = true;  // the object claims gestures: the press waits for a swipe
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 100, 100, 0);
  IN_postPointerMove(100 + GetParam().dx, 100, 0);
  pumpAll();
  EXPECT_EQ(MH_gestureRunning(0), GetParam().swipe);
  EXPECT_EQ(saw(area, NE_PRESS), !GetParam().swipe) << "no swipe: the press reaches the object";
  EXPECT_TRUE(MH_isSwipe(GetParam().dx, 0, 0) == GetParam().swipe);
  EXPECT_FALSE(MH_isSwipe(GetParam().dx + 5, 0, 150)) << "too late for a swipe";
}

// 10 equals the limit and is not enough, 11 is the first distance that counts, and -11 shows that
// the direction does not matter here.
INSTANTIATE_TEST_SUITE_P(Cases, SwipeLimit, ::testing::Values(SwipeCase{10, false}, SwipeCase{11, true}, SwipeCase{-11, true}));

TEST_F(Gestures, ADragFromZeroMovedThreeHundredPixelsWritesTheMaximum) {
  CO_setValue("Pos", "0");
  // The second parameter is the maximum, the fourth the scale from pixels to value and the fifth
  // the deceleration; 0 there means no coasting after the release.
  int16_t id = addGestureObject(GESTURE_ACTION_DRAG, "Pos", {"0", "100", "0", "0.5", "0"});
  ASSERT_NE(dragOf[id], nullptr);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 100, 100, 0);
  pumpAll();
  ASSERT_TRUE(saw(id, NE_GESTURE_BEGIN));
  EXPECT_FALSE(saw(id, NE_PRESS)) << "the drag owns the pointer";

  // The clock moves between press and movement so that the two samples have different times.
  CLK_advanceMs(10);
  IN_postPointerMove(140, 100, 0);
  pumpAll();
  EXPECT_STREQ(CO_getValue("Pos"), "20") << "40 pixels at 0.5";

  CLK_advanceMs(10);
  IN_postPointerMove(400, 100, 0);
  pumpAll();
  // 300 pixels at 0.5 would give 150, which the maximum cuts to 100.
  EXPECT_STREQ(CO_getValue("Pos"), "100") << "clamped to the maximum";

  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 400, 100, 0);
  pumpAll();
  EXPECT_TRUE(saw(id, NE_GESTURE_END));
  EXPECT_EQ(dragOf[id]->state, 0u) << "no deceleration: it stops at once";
  EXPECT_FALSE(MH_gestureRunning(0));
}

// The dragged value is written whole, as every number an operator's input writes.
TEST_F(Gestures, ADraggedValueOfSevenDigitsIsWrittenWhole) {
  // 1000000 + 40 pixels at scale 1 gives 1000040. A format with six significant digits would turn
  // this into 1.00004e+06 and lose the exact value.
  CO_setValue("Pos", "1000000");
  int16_t id = addGestureObject(GESTURE_ACTION_DRAG, "Pos", {"0", "2000000", "0", "1", "0"});
  ASSERT_NE(dragOf[id], nullptr);
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 100, 100, 0);
  pumpAll();
  CLK_advanceMs(10);
  IN_postPointerMove(140, 100, 0);
  pumpAll();
  EXPECT_STREQ(CO_getValue("Pos"), "1000040");
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 140, 100, 0);
  pumpAll();
}

// Each value a drag reaches goes to the controller once, and is then its value.
TEST_F(Gestures, ADraggedControllerVariableIsWrittenOncePerValue) {
  acttest::useRecordingController();
  std::vector<std::string>& writes = acttest::controllerWrites;
  PPO_registerName("Plc.Pos");
  PPO_storeValue(PPO_find("Plc.Pos"), nullptr, "0");
  // The axis is built by hand and applied directly, so the writing is checked without pointer
  // events or registration in between.
  DragAxis axis{0, 0, 100, 1, 0, 0, VK_PPO, "Plc.Pos"};
  // Drops whatever the preparation may have recorded, so the list below holds the two drag steps
  // alone.
  writes.clear();
  EXPECT_EQ(MH_dragApply(&axis, 40), 40);
  EXPECT_EQ(MH_dragApply(&axis, 41), 41);
  EXPECT_EQ(writes, (std::vector<std::string>{"Plc.Pos=40", "Plc.Pos=41"}));
  // The new value can be read back although no reply of the controller has arrived since the
  // write.
  EXPECT_STREQ(PPO_getValue("Plc.Pos"), "41");
}

// A drag moves a value on from where it is: on a variable no reply carried (read as
// 0) it would write a value of its own. It does not start, with a line; once a read
// carries the value again it drags from there.
TEST_F(Gestures, ADragOnAValueNoReplyCarriedWritesNothing) {
  acttest::useRecordingController();
  PPO_registerName("Plc.Pos");
  PPO_storeValue(PPO_find("Plc.Pos"), nullptr, "60");
  // The value 60 was stored first and is then marked as failed, so the refusal rests on the mark
  // and not on a variable that was never filled.
  PPO_markFailed(PPO_find("Plc.Pos"));
  int16_t id = addGestureObject(GESTURE_ACTION_DRAG, "Plc.Pos", {"0", "100", "0", "0.5", "0"});
  auto* o = static_cast<Painted*>(static_cast<void*>(OB_get(id)));
  // The helper builds a CO destination; it is switched to a controller variable here, before the
  // first press.
  o->action.destination.kind = VK_PPO;
  const auto drag = [&](int from, int to) {
    IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, from, 100, 0);
    pumpAll();
    CLK_advanceMs(10);
    IN_postPointerMove(to, 100, 0);
    pumpAll();
    IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, to, 100, 0);
    pumpAll();
    // Puts a second between the two drags, so the later press is clearly a new gesture.
    CLK_advanceMs(1000);
  };
  drag(100, 140);
  EXPECT_EQ(acttest::controllerWrites, std::vector<std::string>{});
  EXPECT_NE(env_.log().find("PPO \"Plc.Pos\" holds no value the controller gave"), std::string::npos) << env_.log();
  PPO_storeValue(PPO_find("Plc.Pos"), nullptr, "60");
  drag(100, 140);
  // Needed before the loop, which would pass on an empty list without checking anything.
  ASSERT_FALSE(acttest::controllerWrites.empty());
  // 60 + 40 pixels * 0.5 = 80. The number of writes is left open, but each must carry this value.
  for (const std::string& w : acttest::controllerWrites) EXPECT_EQ(w, "Plc.Pos=80");
}

TEST_F(Gestures, ReleasedWithSpeedADragCoastsAndStopsAtItsLimit) {
  CO_setValue("Pos", "0");
  int16_t id = addGestureObject(GESTURE_ACTION_DRAG, "Pos", {"0", "1000", "0", "1", "1000"});
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 100, 100, 0);
  pumpAll();
  CLK_advanceMs(100);
  IN_postPointerMove(200, 100, 0);  // 1000 pixels per second
  pumpAll();
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, 200, 100, 0);
  pumpAll();
  // State 2 is a released drag that still moves; 0 is a drag at rest.
  ASSERT_EQ(dragOf[id]->state, 2u) << "coasting";
  // A speed of 1000 against a deceleration of 1000 per second needs 1000 ms to reach zero, and on
  // the way covers 1000 * 1 / 2 = 500.
  EXPECT_EQ(dragOf[id]->xInertiaTime, 1000u);
  EXPECT_EQ(dragOf[id]->xDistance, 500);
  CLK_advanceMs(500);
  pumpAll();
  EXPECT_STREQ(CO_getValue("Pos"), "475") << "100 + 1000 * 0.5 - 0.25 * 1000 / 2";
  // 500 + 600 ms is beyond the 1000 ms of coasting, so the value lands on 100 + 500 = 600. The
  // maximum of 1000 is not reached; the elapsed time ends the movement.
  CLK_advanceMs(600);
  pumpAll();
  EXPECT_STREQ(CO_getValue("Pos"), "600") << "the whole distance once the time is up";
  EXPECT_EQ(dragOf[id]->state, 0u);
}

// The threshold is text because it is passed on as an action parameter; its sign gives the
// direction in which the swipe fires.
struct ThresholdCase {
  const char* threshold;
  int dx;
  bool fires;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << "limit " << c.threshold << " dx " << c.dx; }
class SwipeThreshold : public Gestures, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(SwipeThreshold, FiresOnlyPastTheLimitInItsDirection) {
  TEQ_pageScale().pageWidth = 1000;
  // Static because the hook is a lambda without captures. It survives from one case to the next
  // and is therefore set to 0 before each.
  static int fired;
  fired = 0;
  // Replaces the execution of the action with a counter, so the test sees whether the swipe fired
  // without depending on what the action does.
  MP_hooks().runObjectAction = [](TeqObject*, MPainter*, ActionRecord*, int32_t* result) {
    ++fired;
    *result = 1;
    return 1;
  };
  addGestureObject(GESTURE_ACTION_SWIPE, "Unused", {"0", GetParam().threshold});
  // Nobody claims: the press arms the swipes at once.
  IN_postPointerEvent(IN_POINTER_ID, IN_PRESS, 500, 100, 0);
  pumpAll();
  ASSERT_TRUE(MH_gestureRunning(0));
  // No move is posted; the release itself carries the distance. The points 199, 799 and 801 all
  // stay within the page of 1000 pixels.
  IN_postPointerEvent(IN_POINTER_ID, IN_RELEASE, static_cast<int16_t>(500 + GetParam().dx), 100, 0);
  pumpAll();
  EXPECT_EQ(fired > 0, GetParam().fires);
  EXPECT_FALSE(MH_gestureRunning(0));
}

// A threshold of 30 on a page of 1000 pixels puts the limit at 300: 301 fires and 299 does not.
// With -30 the movement has to go to the left, so 301 to the right does nothing.
INSTANTIATE_TEST_SUITE_P(Cases, SwipeThreshold,
                         ::testing::Values(ThresholdCase{"-30", -301, true}, ThresholdCase{"-30", 301, false},
                                           ThresholdCase{"30", 301, true}, ThresholdCase{"30", 299, false}));

}  // namespace
