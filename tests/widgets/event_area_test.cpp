// The event area: actions on repaints and focus changes, drags routed to its
// gesture state, and never a press.
#include "widgets/event_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../page/act_fixture.h"
#include "widgets/painter_input.h"

namespace {

using acttest::action;
using acttest::value;

// Builds an action that adds 1 to the CO `co` whenever `trigger` fires, so a test reads the number
// of runs from the variable: three firings leave "3".
TeqWAction increment(const char* co, uint16_t trigger) {
  return action(trigger, 14, value(VK_CO, co), value(VK_STRING, "1"));
}

// What the gesture side was asked, in order.
std::vector<std::string>& gestures() {
  // The hook lambdas capture nothing, so they all write to this one list. SetUp empties it, or the
  // entries of one test would show up in the next.
  static std::vector<std::string> list;
  return list;
}
// Only its address counts: the registerGestures hook hands it out as the drag state and note()
// recognises it, so a test can tell that the same pointer comes back with every gesture.
int dragToken;

class EventArea : public acttest::ActTest {
 protected:
  // The hooks must be in place before load(), because an object gets its dragState from
  // registerGestures while its page is read.
  void SetUp() override {
    ActTest::SetUp();
    PAINTER_resetInputHooks();
    EVENTP_register();
    gestures().clear();
    PainterInputHooks& h = PAINTER_inputHooks();
    // Like the input side: a drag state only for objects with actions.
    h.registerGestures = [](TeqObject*, MPainter* mp) -> void* { return mp->nActions > 0 ? &dragToken : nullptr; };
    h.dragStart = [](void* s, void* p) { gestures().push_back(note("start", s, p)); };
    h.dragMove = [](void* s, void* p) { gestures().push_back(note("move", s, p)); };
    h.dragRelease = [](void* s, void* p) { gestures().push_back(note("release", s, p)); };
    h.dragInertia = [](void* s, int32_t t) { gestures().push_back(note("inertia", s, nullptr) + std::to_string(t)); };
    h.collectActionFiles = [](const MPainter* mp, uint8_t withActions, uint8_t withRepaints) -> int32_t {
      gestures().push_back("files " + std::to_string(mp->nActions) + " " + std::to_string(withActions) + "," +
                           std::to_string(withRepaints));
      return 0;
    };
  }
  void TearDown() override {
    PAINTER_resetInputHooks();
    ActTest::TearDown();
  }
  // Gives "start drag sample" for the expected state with a sample. A foreign state shows as " ?"
  // and a null sample leaves the last word out, so one string checks both pointers.
  static std::string note(const char* what, void* state, void* sample) {
    return std::string(what) + (state == &dragToken ? " drag" : " ?") + (sample != nullptr ? " sample" : "");
  }
  // Reads a page holding a single painter and returns the table's last object. A failed check here
  // does not stop the test, so callers assert the pointer before using it.
  EventObject* load(std::vector<TeqWAction> actions) {
    TeqWMPainter mp;
    mp.actions = std::move(actions);
    TeqWPainter p;
    p.classNumber = 6;
    p.className = "EventP";
    p.x = 10, p.y = 20, p.w = 30, p.h = 40;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    auto* o = reinterpret_cast<EventObject*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(o != nullptr && o->header.notify == EventP_notify);
    return o;
  }
};

TEST_F(EventArea, RunsRepaintAndFocusActions) {
  // The loop below sends three events that count as repaints, one focus gain and two focus losses,
  // which gives the 3, 1 and 2 expected of the counters.
  EventObject* o = load(
      {increment("paints", TRIG_REPAINT), increment("gained", TRIG_GAINED_FOCUS), increment("lost", TRIG_LOST_FOCUS)});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  for (int16_t event :
       {NE_PAINT, NE_REPAINT_CHANGED, NE_RESERVED238, NE_WINDOW_GAIN_FOCUS, NE_WINDOW_LOST_FOCUS, NE_WINDOW_LOST_FOCUS})
    EXPECT_EQ(OB_notify(id, event, 0, nullptr), id) << event;
  EXPECT_EQ(co("paints"), "3");
  EXPECT_EQ(co("gained"), "1");
  EXPECT_EQ(co("lost"), "2");
}

TEST_F(EventArea, AnswersWithoutActionsAndNeverTakesAPress) {
  EventObject* o = load({});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  EXPECT_EQ(o->dragState, nullptr);
  ObPoint inside{20, 30};
  struct {
    int16_t event;
    int16_t answer;
  } cases[] = {{NE_PAINT, id},    {NE_REPAINT_CHANGED, id}, {NE_WINDOW_GAIN_FOCUS, id}, {NE_CLASS, 107}, {NE_PRESS, -1},
               {NE_RESCALED, id}, {NE_PRELOAD, id}};
  for (auto c : cases) EXPECT_EQ(OB_notify(id, c.event, 0, &inside), c.answer) << c.event;
  // Without a drag state, gestures go to the default handler and run nothing.
  for (int16_t event : {NE_GESTURE_BEGIN, NE_GESTURE_UPDATE, NE_GESTURE_END, NE_GESTURE_INERTIA})
    OB_notify(id, event, 0, nullptr);
  // The one entry comes from loading: no actions, the actions asked for, the repaints not. The
  // four gestures sent above must add nothing to it.
  EXPECT_EQ(gestures(), std::vector<std::string>{"files 0 1,0"}) << "its actions, not its repaint records";
}

TEST_F(EventArea, RescalingMovesTheReferenceBox) {
  EventObject* o = load({});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mpainter.x, o->header.x);
  EXPECT_EQ(o->mpainter.w, o->header.w);
  // The header is changed directly, so the painter's own box stays behind until NE_RESCALED copies
  // the new values over.
  o->header.x = 5, o->header.y = 6, o->header.w = 70, o->header.h = 80;
  OB_notify(o->header.id, NE_RESCALED, 0, nullptr);
  EXPECT_EQ((std::vector<int16_t>{o->mpainter.x, o->mpainter.y, o->mpainter.w, o->mpainter.h}),
            (std::vector<int16_t>{5, 6, 70, 80}));
}

TEST_F(EventArea, DragsAndSwipesReachTheGestureState) {
  // One action is enough to make the hook return a drag state; with an empty list dragState would
  // stay null, as in the test above.
  EventObject* o = load({action(TRIG_MOUSE_UP, 46, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""))});
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->dragState, &dragToken);
  int16_t id = o->header.id;
  int sample = 0;
  EXPECT_EQ(OB_notify(id, NE_GESTURE_BEGIN, 0, &sample), id);
  EXPECT_EQ(OB_notify(id, NE_GESTURE_UPDATE, 0, &sample), id);
  EXPECT_EQ(OB_notify(id, NE_GESTURE_END, 0, &sample), id);
  // The third argument, 1234, travels as a plain number and no sample is passed, hence "inertia
  // drag1234" without " sample".
  EXPECT_EQ(OB_notify(id, NE_GESTURE_INERTIA, 1234, nullptr), id);
  EXPECT_EQ(gestures(), (std::vector<std::string>{"start drag sample", "move drag sample", "release drag sample",
                                                  "inertia drag1234"}));
}

}  // namespace
