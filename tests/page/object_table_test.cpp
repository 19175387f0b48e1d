// The object table: registration at the limit, Notify dispatch, tab order, hit
// tests, the modal layer, reordering and dialog placement.
#include "page/object_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "page_test_support.h"

namespace {

// Objects made in code; per-id answers for the tab index and the focus query.
struct Answers {
  // An id missing here answers -1, which takes the object out of the tab order. Emptying the map
  // therefore leaves no tab stop at all.
  std::map<int16_t, int16_t> tabIndex;
  // An id missing here answers 1, unlike OB_defaultNotify, which answers 0 for NE_FOCUSABLE.
  // Objects from make() can thus take the focus unless a test says otherwise.
  std::map<int16_t, int16_t> focusable;
  std::map<int16_t, int16_t> capture;
  std::vector<std::pair<int16_t, int16_t>> events;
  // The two factors of each NE_RESCALED, horizontal first, in the order the objects were told.
  std::vector<std::pair<double, double>> rescaled;
};
// Global because a notify handler is a plain function and has no other way to reach the running
// test's answers.
Answers answers;

// Records the event before answering it, so the events list also shows calls answered with -1.
// Events without a case go on to OB_defaultNotify, so painting, focus changes and hit tests run
// the real default code.
int16_t handler(int16_t id, int16_t event, int32_t, void* pointer) {
  answers.events.emplace_back(id, event);
  switch (event) {
    case NE_TAB_INDEX: return answers.tabIndex.count(id) ? answers.tabIndex[id] : -1;
    case NE_FOCUSABLE: return answers.focusable.count(id) ? answers.focusable[id] : 1;
    case NE_CAPTURE_HIT: return answers.capture.count(id) ? answers.capture[id] : 0;
    case NE_RESCALED: {
      // The pointer of NE_RESCALED is read as an array of two doubles; a sender passing anything
      // else would break this cast.
      auto* f = static_cast<double*>(pointer);
      answers.rescaled.emplace_back(f[0], f[1]);
      return -1;
    }
    default: return OB_defaultNotify(id, event, pointer);
  }
}

// Ids are handed out from 0 in the order of the calls, and the tests rely on that when they name
// objects by number. With a full table the returned object is still usable but is not registered.
TeqObject* make(int16_t x, int16_t y, int16_t w, int16_t h) {
  int16_t id;
  TeqObject* o = OB_LoadObj(sizeof(TeqObject), &id);
  o->x = x, o->y = y, o->w = w, o->h = h;
  o->notify = handler;
  return o;
}

class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override { answers = Answers{}; }
  // Times the text was logged, repeats the log counted included.
  size_t count(const std::string& text) {
    LOG_close();  // tells the counts of repeated lines; the next line opens the log again
    return lvtest::timesLogged(env.log(), text);
  }
  // Keeps the order of sending and any repeats, so comparing the whole vector checks both who was
  // told and when.
  std::vector<int16_t> eventsOf(int16_t event) {
    std::vector<int16_t> ids;
    for (auto [id, e] : answers.events) {
      if (e == event) ids.push_back(id);
    }
    return ids;
  }
  // GoogleTest builds a new fixture for each test, so this environment is set up anew each time,
  // before SetUp runs.
  pagetest::PageEnv env;
};

TEST_F(ObjectTableTest, TheTenThousandAndFirstObjectIsRefusedAndReportedOnce) {
  for (int i = 0; i < OB_MAX_OBJECTS; ++i) make(0, 0, 1, 1);
  EXPECT_EQ(OB_get(9999)->id, 9999);
  TeqObject* refused = make(0, 0, 1, 1);
  ASSERT_NE(refused, nullptr);  // allocated and initialised, not reachable
  EXPECT_EQ(refused->id, 10000);
  EXPECT_EQ(OB_table().count, 10000);
  // The refused object has an id, but the table does not reach it, so notifying it gives the same
  // -10 as any id out of range.
  EXPECT_EQ(OB_notify(10000, NE_PAINT, 0, nullptr), -10);
  make(0, 0, 1, 1);
  // Both refusals are counted although only the first is logged.
  EXPECT_EQ(OB_table().overflowCount, 2);
  EXPECT_EQ(count("Maximum number of objects (10000) reached !"), 1u);

  OB_deletePageObjects();
  EXPECT_EQ(OB_table().count, 0);
  // The bound is inclusive, so this makes 10001 objects: the last one overflows again. Deleting
  // the page objects has rearmed the message, which brings the total to two.
  for (int i = 0; i <= OB_MAX_OBJECTS; ++i) make(0, 0, 1, 1);
  EXPECT_EQ(count("Maximum number of objects (10000) reached !"), 2u);
}

TEST_F(ObjectTableTest, NotifyDispatch) {
  make(0, 0, 10, 10);
  int16_t id;
  OB_LoadObj(sizeof(TeqObject), &id)->notify = nullptr;
  // Only ids 0 and 1 exist here. An id without an object gives -10, while an object without a
  // handler gives -1 and a log line.
  EXPECT_EQ(OB_notify(5, NE_PAINT, 0, nullptr), -10);
  EXPECT_EQ(OB_notify(-1, NE_PAINT, 0, nullptr), -10);
  EXPECT_EQ(OB_notify(1, NE_PAINT, 0, nullptr), -1);
  EXPECT_NE(env.log().find("ptr->Notify is null for object id 1!\n"), std::string::npos);
  EXPECT_EQ(OB_notify(0, NE_PAINT, 0, nullptr), 0);
  EXPECT_EQ(OB_get(0)->paintCounter, 1);
  // The counter wraps: one more paint after 255 gives 0. Code comparing counters must not expect
  // them to keep growing.
  OB_get(0)->paintCounter = 255;
  OB_notify(0, NE_PAINT, 0, nullptr);
  EXPECT_EQ(OB_get(0)->paintCounter, 0);
  OB_notify(0, NE_ACTIVATE, 0, nullptr);
  EXPECT_EQ(OB_get(0)->paintCounter, 0);
}

TEST_F(ObjectTableTest, DefaultAnswers) {
  make(10, 10, 5, 5);
  // The object covers x from 10 up to but not including 10 + 5, so 12 is inside and 15 is already
  // outside.
  ObPoint inside{12, 12}, edge{15, 12};
  const std::tuple<int16_t, void*, int16_t> cases[] = {
      {NE_PAINT, nullptr, 0},         {NE_RESERVED201, nullptr, 0},   {NE_EDIT_COMMIT, nullptr, 0},
      {NE_TAB_INDEX, nullptr, -1},    {NE_ACTIVATE, nullptr, 0},      {NE_KEY, nullptr, -1},
      {NE_PRESS, nullptr, -1},        {NE_RELEASE, nullptr, -1},      {NE_REPAINT_CHANGED, nullptr, 0},
      {NE_FOCUSABLE, nullptr, 0},     {NE_CLASS, nullptr, 0},         {NE_RESCALED, nullptr, -1},
      {NE_GESTURE_BEGIN, nullptr, -1}, {NE_SHOW_TOOLTIP, nullptr, -1}, {NE_CAPTURE_HIT, nullptr, 0},
      {NE_HIT_TEST, &inside, 0},      {NE_HIT_TEST, &edge, -1},       {NE_END_INPUT, nullptr, 0},
  };
  for (const auto& [event, pointer, expected] : cases) {
    SCOPED_TRACE(event);
    EXPECT_EQ(OB_defaultNotify(0, event, pointer), expected);
  }
  // Invisibility outweighs position: the point that was a hit in the table above is now a miss.
  OB_get(0)->state |= OB_STATE_INVISIBLE;
  EXPECT_EQ(OB_defaultNotify(0, NE_HIT_TEST, &inside), -1);

  OB_defaultNotify(0, NE_FOCUS_GAINED, nullptr);
  EXPECT_EQ(OB_table().focusId, 0);
  EXPECT_EQ(OB_get(0)->state & OB_STATE_FOCUS, OB_STATE_FOCUS);
  OB_defaultNotify(0, NE_FOCUS_LOST, nullptr);
  EXPECT_EQ(OB_get(0)->state & OB_STATE_FOCUS, 0);
}

TEST_F(ObjectTableTest, NestedNotifyGivesTheOuterTargetBack) {
  // These are static because a lambda used as a notify handler cannot capture local variables.
  static int16_t targetAfterInner = -5;
  static int overInner = -1, overOuter = -1;
  // Object 0 notifies object 1 from within its own handler, then looks at the target again. If the
  // inner call did not restore it, the pointer question would be answered for object 1.
  make(0, 0, 10, 10)->notify = [](int16_t id, int16_t event, int32_t, void*) -> int16_t {
    if (event == NE_ACTIVATE) {
      OB_notify(1, NE_ACTIVATE, 0, nullptr);
      targetAfterInner = OB_table().notifyTarget;
      overOuter = OB_isPointerOverCurrent();
    }
    return id;
  };
  make(100, 100, 10, 10)->notify = [](int16_t id, int16_t, int32_t, void*) -> int16_t {
    overInner = OB_isPointerOverCurrent();
    return id;
  };
  // The point 5,5 lies in object 0 and outside object 1, which starts at 100,100. The same
  // question therefore gives 0 in the inner call and 1 in the outer one.
  OB_hooks().mousePosition = [](int16_t* x, int16_t* y) { *x = 5, *y = 5; };
  OB_notify(0, NE_ACTIVATE, 0, nullptr);
  EXPECT_EQ(targetAfterInner, 0);
  EXPECT_EQ(overInner, 0);
  EXPECT_EQ(overOuter, 1);
  EXPECT_EQ(OB_table().notifyTarget, -1);
}

TEST_F(ObjectTableTest, TabOrderFollowsTheIndexesWithLowestIdOnTies) {
  for (int i = 0; i < 4; ++i) make(0, 0, 1, 1);
  // Going forward from object 0 (index 5) leads to 2 (index 9), wraps to index 2, then returns to
  // 0. Objects 1 and 3 share index 2 and the lower id wins, so object 3 is not visited on this
  // walk.
  answers.tabIndex = {{0, 5}, {1, 2}, {2, 9}, {3, 2}};
  // Set directly rather than through a focus call, so the event list below holds only the moves
  // under test.
  OB_table().focusId = 0;
  OB_focusNext();
  EXPECT_EQ(OB_table().focusId, 2);
  OB_focusNext();
  EXPECT_EQ(OB_table().focusId, 1);  // wrapped to the smallest index, lowest id
  OB_focusNext();
  EXPECT_EQ(OB_table().focusId, 0);
  OB_focusPrevious();
  EXPECT_EQ(OB_table().focusId, 1);
  OB_focusPrevious();
  EXPECT_EQ(OB_table().focusId, 2);  // wrapped to the largest index
  // The focus goes with 205 to the new object only; nobody is sent 202.
  EXPECT_EQ(eventsOf(NE_FOCUS_GAINED), (std::vector<int16_t>{2, 1, 0, 1, 2}));
  EXPECT_TRUE(eventsOf(NE_FOCUS_LOST).empty());

  // Every object now answers -1, so there is nowhere to go and the focus is dropped instead of
  // staying on object 2.
  answers.tabIndex = {};
  OB_focusNext();
  EXPECT_EQ(OB_table().focusId, -1);
}

TEST_F(ObjectTableTest, FocusFirstAndLastAskTheFocusQuery) {
  for (int i = 0; i < 4; ++i) make(0, 0, 1, 1);
  // Both ends refuse the focus, so the search has to step inwards from each side: to 1 from the
  // front and to 2 from the back.
  answers.focusable = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
  OB_focusFirst();
  EXPECT_EQ(OB_table().focusId, 1);
  OB_focusLast();
  EXPECT_EQ(OB_table().focusId, 2);
  EXPECT_EQ(OB_isFocusable(1), 1);
  EXPECT_EQ(OB_isFocusable(3), 0);
  EXPECT_EQ(OB_isFocusable(7), 0);
}

TEST_F(ObjectTableTest, HitTestsDifferOnTheRightAndBottomEdges) {
  make(0, 0, 100, 100);
  make(10, 10, 20, 20);
  // The object spans 10 + 20 = 30, so x = 30 is its right edge. OB_objectAt counts that edge as a
  // hit; OB_pointInObject does not.
  ObPoint right{30, 15};
  EXPECT_EQ(OB_objectAt(30, 15), 1);  // edges included
  EXPECT_EQ(OB_pointInObject(OB_get(1), &right), 0);
  EXPECT_EQ(OB_objectAt(15, 15), 1);   // topmost first
  EXPECT_EQ(OB_objectAt(50, 50), 0);
  EXPECT_EQ(OB_objectAt(101, 50), -1);
  answers.focusable = {{1, 0}};
  EXPECT_EQ(OB_objectAt(15, 15), 0);  // only focusable objects are hit

  // The search stops at an empty slot.
  OB_table().slots[1] = nullptr;
  answers.focusable = {};
  // Object 0 was hit at this point before. The search runs from the highest id down, meets the
  // empty slot 1 first and never gets to object 0.
  EXPECT_EQ(OB_objectAt(50, 50), -1);
}

TEST_F(ObjectTableTest, ACapturingObjectTakesEveryHitTest) {
  make(0, 0, 100, 100);
  make(10, 10, 20, 20);
  OB_table().capturingId = 1;
  answers.capture = {{1, 1}};
  // The point is well outside object 1, but its answer of 1 to NE_CAPTURE_HIT decides alone.
  EXPECT_EQ(OB_objectAt(90, 90), 1);
  answers.capture = {{1, 0}};
  // When the capturing object declines, the search ends there: neither its own area nor object 0
  // beneath is tried.
  EXPECT_EQ(OB_objectAt(15, 15), -1);
}

TEST_F(ObjectTableTest, ModalLayerKeepsAndRestoresTheFocus) {
  for (int i = 0; i < 4; ++i) make(static_cast<int16_t>(i * 10), 0, 5, 5);
  // The last two of the four objects form the modal layer, so it starts at id 4 - 2 = 2.
  OB_table().foregroundCount = 2;
  OB_table().focusId = 1;
  OB_setModal(1);
  EXPECT_EQ(OB_table().focusId, -1);
  EXPECT_EQ(eventsOf(NE_END_INPUT), (std::vector<int16_t>{1}));
  EXPECT_EQ(OB_firstOfLayer(), 2);
  EXPECT_EQ(OB_objectAt(2, 2), -1);  // below the modal layer
  EXPECT_EQ(OB_objectAt(22, 2), 2);
  // Cleared so that the empty list below covers both following calls: the repeated state sends
  // nothing, and giving the focus back to object 1 sends nothing either.
  answers.events.clear();
  OB_setModal(1);  // the same state does nothing
  OB_setModal(0);
  EXPECT_EQ(OB_table().focusId, 1);
  EXPECT_TRUE(answers.events.empty());

  // With the selection shown, entering the modal layer also moves the focus to its first object
  // willing to take it. Object 2 refuses, so it goes to 3.
  cfg.show_selection = 1;
  answers.focusable = {{2, 0}};
  OB_setModal(1);
  EXPECT_EQ(OB_table().focusId, 3);
}

TEST_F(ObjectTableTest, FocusEventsAndDeletionReachTheRightObjects) {
  for (int i = 0; i < 4; ++i) make(0, 0, 1, 1);
  OB_table().firstOfPage = 1;  // object 0 belongs to a frame page
  OB_windowGainFocus();
  EXPECT_EQ(eventsOf(NE_WINDOW_GAIN_FOCUS), (std::vector<int16_t>{1, 2, 3}));
  // The position is a starting id: every object from there to the end of the table is told.
  OB_doLostFocusEventActionFromPosition(2);
  EXPECT_EQ(eventsOf(NE_WINDOW_LOST_FOCUS), (std::vector<int16_t>{2, 3}));
  OB_table().focusId = 2;
  OB_deletePageObjects();
  // Deletion starts at firstOfPage, so object 0 gets no NE_DELETE and keeps its slot.
  EXPECT_EQ(eventsOf(NE_DELETE), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(OB_table().count, 1);
  EXPECT_NE(OB_get(0), nullptr);
  EXPECT_EQ(OB_get(1), nullptr);
  EXPECT_EQ(OB_table().focusId, -1);
}

TEST_F(ObjectTableTest, UnregisterAndMoveObjects) {
  // Each x records the original place, so after a move it tells which object sits in a slot, while
  // the ids are renumbered to match the slots.
  for (int i = 0; i < 5; ++i) make(static_cast<int16_t>(i), 0, 1, 1);
  // Move objects 3 and 4 to the front.
  OB_moveObjects(0, 3, 2);
  std::vector<int> xs, ids;
  for (int i = 0; i < 5; ++i) xs.push_back(OB_get(i)->x), ids.push_back(OB_get(i)->id);
  EXPECT_EQ(xs, (std::vector<int>{3, 4, 0, 1, 2}));
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));
  // A move onto its own place and a move of zero objects both leave the order as it is.
  OB_moveObjects(3, 3, 1);  // nothing
  OB_moveObjects(0, 3, 0);
  EXPECT_EQ(OB_get(0)->x, 3);

  OB_unregister(4);
  EXPECT_EQ(OB_table().count, 4);
  // Neither an id that is already gone nor one beyond the table limit may lower the count.
  OB_unregister(4);
  OB_unregister(12000);
  EXPECT_EQ(OB_table().count, 4);
}

TEST_F(ObjectTableTest, MarkedRunsAreRaisedToTheEnd) {
  TEQ_reader().markedGroups = 1;
  // Objects 1, 2 and 4 are marked. The unmarked 0, 3 and 5 close up in their old order and the
  // marked ones follow in theirs, giving 0, 3, 5, 1, 2, 4.
  const bool marked[] = {false, true, true, false, true, false};
  for (int i = 0; i < 6; ++i) {
    TeqObject* o = make(static_cast<int16_t>(i), 0, 1, 1);
    if (marked[i]) o->flags |= OB_FLAG_MOVE_TO_TOP;
  }
  OB_raiseMarkedObjects();
  std::vector<int> xs;
  for (int i = 0; i < 6; ++i) {
    xs.push_back(OB_get(i)->x);
    EXPECT_EQ(OB_get(i)->flags & OB_FLAG_MOVE_TO_TOP, 0);
  }
  EXPECT_EQ(xs, (std::vector<int>{0, 3, 5, 1, 2, 4}));
  EXPECT_EQ(TEQ_reader().markedGroups, 0);
}

TEST_F(ObjectTableTest, MarkedGroupsGiveNewObjectsTheMark) {
  TEQ_reader().markedDepth = 1;
  // make() does not touch the flags, so the mark comes from OB_LoadObj, which reads markedDepth at
  // that moment.
  EXPECT_EQ(make(0, 0, 1, 1)->flags, OB_FLAG_MOVE_TO_TOP);
  TEQ_reader().markedDepth = 0;
  EXPECT_EQ(make(0, 0, 1, 1)->flags, 0);
}

TEST_F(ObjectTableTest, WideDialogIsScaledDownToThePage) {
  TEQ_hooks().setPageSize(400, 300);
  make(0, 0, 400, 300);  // the page
  TeqReader& r = TEQ_reader();
  r.loadMode = 255;
  r.dialogWidth = 800;
  r.dialogHeight = 100;
  // Objects from id 1 on belong to the dialog; object 0, the page, must keep its size.
  OB_hooks().dialogFirstId = [] { return int16_t{1}; };
  make(100, 20, 200, 40);
  make(600, 50, 100, 10);
  OB_fitDialogToView();
  EXPECT_EQ(OB_get(0)->w, 400);
  // The factor is page width over dialog width, 400 / 800 = 0.5, so x goes from 100 to 50 and the
  // width from 200 to 100. The height of 100 fits into 300, so y keeps the factor 1.0.
  EXPECT_EQ(OB_get(1)->x, 50);
  EXPECT_EQ(OB_get(1)->w, 100);
  EXPECT_EQ(OB_get(1)->y, 20);
  EXPECT_EQ(OB_get(2)->x, 300);
  EXPECT_EQ(answers.rescaled, (std::vector<std::pair<double, double>>{{0.5, 1.0}, {0.5, 1.0}}));

  answers.rescaled.clear();
  // A width of 300 fits into the page's 400, so no object is moved or told.
  r.dialogWidth = 300;
  OB_fitDialogToView();
  EXPECT_TRUE(answers.rescaled.empty());
}

struct OffsetCase {
  const char* name;
  int32_t dialogKind;
  int16_t keypadX, keypadY;
  float factor;
  // The expected point, starting from 10,10; the pair below is the offset that was added to it.
  int16_t x, y;
  int16_t dialogX, dialogY;
};

TEST_F(ObjectTableTest, DialogOffsetsByKind) {
  // A keypad at 0,0 is centred: (400 - 100) / 2 = 150 and (300 - 100) / 2 = 100, added without the
  // factor. A given position is scaled: 30 * 2 = 60, so x becomes 70.
  const OffsetCase cases[] = {
      {"centred keypad, unscaled", 102, 0, 0, 2.0f, 160, 110, 150, 100},
      {"positioned keypad, scaled", 102, 30, 0, 2.0f, 70, 10, 60, 0},
      {"keypad below", 102, 0, 20, 1.0f, 10, 30, 0, 20},
      {"dialog by name", 105, 0, 0, 1.0f, 17, 18, 7, 8},
      {"no dialog", 0, 0, 0, 1.0f, 10, 10, 0, 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    pagetest::PageEnv fresh;
    static int16_t kx, ky;
    // Assigned on every pass, because a static's initialiser would run only for the first case.
    kx = c.keypadX, ky = c.keypadY;
    TEQ_hooks().keypadPosition = [](int16_t* x, int16_t* y) { *x = kx, *y = ky; };
    OB_hooks().dialogPosition = [](int32_t kind, int16_t* x, int16_t* y) {
      if (kind == 105) *x = 7, *y = 8;
    };
    TEQ_hooks().setPageSize(400, 300);
    TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = c.factor;
    TeqReader& r = TEQ_reader();
    r.dialogKind = c.dialogKind;
    r.keypadWidth = 100;
    r.keypadHeight = 100;
    int16_t x = 10, y = 10;
    OB_applyDialogOffset(&x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(r.dialogX, c.dialogX);
    EXPECT_EQ(r.dialogY, c.dialogY);
  }
  TEQ_reader().dialogKind = 105;
  // While containerInit is set, the point is left alone even for a dialog kind that otherwise
  // shifts it.
  TEQ_reader().containerInit = 1;
  int16_t x = 10, y = 10;
  OB_applyDialogOffset(&x, &y);
  EXPECT_EQ(x, 10);
}

TEST_F(ObjectTableTest, SelectionFramesAndLabels) {
  static std::vector<std::tuple<int, int, int, int, int>> frames;
  static std::vector<std::string> labels;
  // Statics outlive the test, so entries from an earlier run in the same process would otherwise
  // remain.
  frames.clear();
  labels.clear();
  OB_hooks().invertRectFrame = [](int onWindow, int x, int y, int w, int h) { frames.emplace_back(onWindow, x, y, w, h); };
  OB_hooks().valueText = [](const ValueSource* v) -> const char* { return v->value.text; };
  OB_hooks().drawTooltip = [](const char* text, int16_t, int16_t) { labels.emplace_back(text); };
  TeqObject* o = make(10, 20, 30, 40);
  OB_drawSelectionFrame(1, 0);
  EXPECT_TRUE(frames.empty());
  cfg.show_selection = 2;
  cfg.full_redraw = 1;
  OB_drawSelectionFrame(1, 0);
  // The frames lie outside the object: 10,20,30,40 grown by one on each side gives 9,19,32,42, and
  // by two gives 8,18,34,44.
  EXPECT_EQ(frames, (std::vector<std::tuple<int, int, int, int, int>>{{1, 9, 19, 32, 42}, {1, 8, 18, 34, 44}}));

  char tip[] = "tip";
  ValueSource source{};
  source.kind = VK_STRING;
  source.value.text = tip;
  o->tooltip = &source;
  make(0, 0, 1, 1);  // no tooltip
  OB_drawAllLabels();
  o->state |= OB_STATE_INVISIBLE;
  OB_drawAllLabels();
  // The single entry comes from the first pass; the object without a tooltip and the invisible one
  // add nothing.
  EXPECT_EQ(labels, (std::vector<std::string>{"tip"}));
}

}  // namespace
