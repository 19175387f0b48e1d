// The common painter part: reading its stream form, records built in code, the
// action-list runner with counted loops, and the repaint evaluations.
#include "page/mpainter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "page/pointer_input.h"
#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

// A small stand-in of the process data: COs by name, and an executor that
// knows WRITE (2) and INCREMENT (14) and logs every action it runs.
struct Data {
  // A name that is absent here is a missing CO, while an empty text is a CO that exists. The loop
  // tests rely on that difference.
  std::map<std::string, std::string> cos;
  // One entry per executed action, as "code:destination:source", with "?" for a source that has no
  // text. The loop actions 53 and 54 do not show up here, because the runner handles them itself.
  std::vector<std::string> ran;
  std::vector<std::string> selected;
};
// The hook functions and the tests share this one object, so it has to be renewed before each
// test.
Data data;

// A CO answers with a pointer into the map's own string, good until that CO is written again; a CO
// that is not in the map answers null. A PPO answers with its name instead of a value, which lets
// a test see how the name was resolved.
const char* valueText(const ValueSource* v) {
  if (v->kind == VK_CO) {
    auto it = data.cos.find(v->value.text != nullptr ? v->value.text : "");
    return it == data.cos.end() ? nullptr : it->second.c_str();
  }
  return v->kind == VK_STRING || v->kind == VK_PPO ? v->value.text : nullptr;
}

int runAction(TeqObject*, MPainter*, ActionRecord* a, int32_t* result) {
  std::string dest = a->destination.value.text != nullptr ? a->destination.value.text : "";
  const char* source = valueText(&a->source);
  // Logged before the write below, so the entry shows the source as the action found it.
  data.ran.push_back(std::to_string(a->code) + ":" + dest + ":" + (source ? source : "?"));
  if (a->code == 2) data.cos[dest] = source ? source : "";
  // An empty text counts as 0, so a CO holding "" becomes "1" after an increment by "1".
  if (a->code == 14) data.cos[dest] = std::to_string(std::atoi(data.cos[dest].c_str()) + std::atoi(source ? source : "0"));
  // Adds to the caller's number instead of setting it, so the actions of one list can add up.
  ++*result;
  return 1;
}

class MPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops the COs and the log of the previous test, since the object outlives the fixture.
    data = Data{};
    MP_hooks().valueText = valueText;
    MP_hooks().runObjectAction = runAction;
    // Writes without logging. The start value that the runner gives a loop counter therefore
    // changes the CO but adds no entry to the log.
    MP_hooks().writeCo = [](const char* name, const char* text) {
      data.cos[name] = text;
      return 1;
    };
  }

  // An action built in code; parameters are STRING values.
  ActionRecord act(uint16_t trigger, uint16_t code, uint8_t destKind, const char* dest, uint8_t srcKind,
                   const char* src, std::vector<const char*> params = {}) {
    return pagetest::builtAction(trigger, code, destKind, dest, srcKind, src, params);
  }
  // Opens a counted loop: the source is the counter CO and the two parameters are the start and
  // the exclusive end. The body has to advance the counter itself, normally with increment().
  ActionRecord loop(const char* counter, const char* from, const char* to, uint16_t trigger = TRIG_MOUSE_UP) {
    return act(trigger, 53, VK_STRING, "", VK_CO, counter, {from, to});
  }
  ActionRecord loopEnd() { return act(TRIG_MOUSE_UP, 54, VK_STRING, "", VK_STRING, ""); }
  ActionRecord increment(const char* co) { return act(TRIG_MOUSE_UP, 14, VK_CO, co, VK_STRING, "1"); }
  // Writes a label to the CO "last", so that count("2:last:label") tells how often this place in
  // the list was reached.
  ActionRecord mark(const char* what) { return act(TRIG_MOUSE_UP, 2, VK_CO, "last", VK_STRING, what); }

  // Fires the mouse-up trigger without a press record. The painter borrows the vector's storage
  // for the call, so the vector has to live until the runner returns.
  int32_t run(std::vector<ActionRecord> actions) {
    MPainter mp{};
    mp.actions = actions.data();
    mp.nActions = static_cast<uint16_t>(actions.size());
    return MP_runActions(&object, &mp, TRIG_MOUSE_UP, nullptr);
  }
  int count(const std::string& entry) {
    int n = 0;
    // The whole entry has to match, and each match adds one.
    for (const std::string& r : data.ran) n += r == entry;
    return n;
  }

  pagetest::PageEnv env;
  TeqObject object{};
};

TEST_F(MPainterTest, CountedLoopRunsItsBodyUntilTheCounterReachesTheEnd) {
  // The counter has to exist, even if empty, because a loop over a missing CO is skipped.
  data.cos["i"] = "";
  run({loop("i", "0", "3"), increment("i"), mark("body"), loopEnd(), mark("after")});
  // The runner writes "0" at the start and the body raises it to 1, 2 and 3. At 3 the end is
  // reached, so the body has run three times.
  EXPECT_EQ(count("2:last:body"), 3);
  EXPECT_EQ(data.cos["i"], "3");
  EXPECT_EQ(count("2:last:after"), 1);
  EXPECT_EQ(MP_flags().actionsRan, 1);
}

TEST_F(MPainterTest, EmptyRangeSkipsTheBodyButNotWhatFollows) {
  data.cos["i"] = "";
  run({loop("i", "3", "3"), increment("i"), mark("body"), loopEnd(), mark("after")});
  EXPECT_EQ(count("2:last:body"), 0);
  // The start value is written although the body is skipped, so the counter still ends up at 3.
  EXPECT_EQ(data.cos["i"], "3");
  EXPECT_EQ(count("2:last:after"), 1);
}

TEST_F(MPainterTest, InnerLoopEndDoesNotEndTheOuterLoop) {
  data.cos["i"] = data.cos["j"] = "";
  run({loop("i", "0", "2"), loop("j", "0", "3"), increment("j"), mark("inner"), loopEnd(), mark("outer"),
       increment("i"), loopEnd(), mark("after")});
  // Two outer passes with three inner ones each give six. The inner counter has to go back to 0 on
  // the second outer pass, otherwise only three would be seen.
  EXPECT_EQ(count("2:last:inner"), 6);
  EXPECT_EQ(count("2:last:outer"), 2);
  EXPECT_EQ(count("2:last:after"), 1);
}

TEST_F(MPainterTest, LoopsThatDoNotRunAreStillSteppedOver) {
  struct Case {
    const char* name;
    std::vector<ActionRecord> actions;
  };
  // The counter exists, so each case after the first is skipped for the reason in its name and not
  // for a missing CO.
  data.cos["i"] = "";
  std::vector<Case> cases = {
      {"counter CO missing", {loop("nope", "0", "3"), mark("body"), loopEnd(), mark("after")}},
      {"other trigger", {loop("i", "0", "3", TRIG_MOUSE_DOWN), mark("body"), loopEnd(), mark("after")}},
      {"counter is no CO", {act(TRIG_MOUSE_UP, 53, VK_STRING, "", VK_STRING, "i", {"0", "3"}), mark("body"), loopEnd(),
                            mark("after")}},
      {"one parameter", {act(TRIG_MOUSE_UP, 53, VK_STRING, "", VK_CO, "i", {"0"}), mark("body"), loopEnd(),
                         mark("after")}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    data.ran.clear();
    run(c.actions);
    // The body must be jumped as a block. If only the loop action were ignored, "2:last:body"
    // would appear once before this entry.
    EXPECT_EQ(data.ran, (std::vector<std::string>{"2:last:after"}));
  }
}

TEST_F(MPainterTest, LoopWhoseBodyNeverAdvancesTheCounterStops) {
  data.cos["i"] = "";
  // After the first pass the counter is still 0, so the runner gives up instead of making a
  // million passes, then goes on behind the loop end.
  run({loop("i", "0", "1000000"), mark("body"), loopEnd(), mark("after")});
  EXPECT_EQ(count("2:last:body"), 1);
  EXPECT_EQ(count("2:last:after"), 1);
  EXPECT_NE(env.log().find("MP: counted loop \"i\" stopped, its counter did not advance (0)\n"), std::string::npos);

  // A counter set back by the body is stopped the same way.
  data.ran.clear();
  // The counter goes from 0 to -1 in the first pass, which is no advance either. The single entry
  // is the write that set it back.
  run({loop("i", "0", "10"), act(TRIG_MOUSE_UP, 2, VK_CO, "i", VK_STRING, "-1"), loopEnd()});
  EXPECT_EQ(data.ran.size(), 1u);
}

TEST_F(MPainterTest, PassiveAndSelectionActions) {
  data.ran.clear();
  // Codes 15 and 36 match the trigger yet do not reach the executor. The third action would, but
  // it waits for mouse-down.
  run({act(TRIG_MOUSE_UP, 15, VK_STRING, "", VK_STRING, ""), act(TRIG_MOUSE_UP, 36, VK_STRING, "", VK_STRING, ""),
       act(TRIG_MOUSE_DOWN, 2, VK_CO, "x", VK_STRING, "1")});
  EXPECT_TRUE(data.ran.empty());

  // The press's own selection record goes with the notify, never the press record itself.
  static PressRecord press;
  press = PressRecord{1, 2, 1, 0, 0, nullptr, {}};
  // Records object id, action code, select value and whether the record passed is the selection
  // inside the press.
  MP_hooks().notifySelect = [](int16_t id, ActionRecord* a, uint8_t select, void* record) -> int32_t {
    data.selected.push_back(std::to_string(id) + ":" + std::to_string(a->code) + ":" + std::to_string(select) + ":" +
                            (record == &press.selection ? "rec" : "?"));
    return 1;
  };
  // The two actions differ in their third parameter: "3" arrives at the hook as select 1 and "2"
  // as select 0.
  std::vector<ActionRecord> actions{act(TRIG_MOUSE_DOWN, 38, VK_STRING, "", VK_STRING, "", {"a", "b", "3"}),
                                    act(TRIG_MOUSE_DOWN, 38, VK_STRING, "", VK_STRING, "", {"a", "b", "2"})};
  MPainter mp{};
  mp.actions = actions.data();
  mp.nActions = 2;
  object.id = 7;
  // Each of the two notifications answered 1, and the runner returns their sum.
  EXPECT_EQ(MP_runActions(&object, &mp, TRIG_MOUSE_DOWN, &press), 2);
  EXPECT_EQ(data.selected, (std::vector<std::string>{"7:38:1:rec", "7:38:0:rec"}));
  EXPECT_TRUE(data.ran.empty());

  // A blocked object runs nothing: the result is 0 and the list of selections keeps its two
  // entries.
  MP_hooks().isObjectBlocked = [](TeqObject*, MPainter*) { return 1; };
  EXPECT_EQ(MP_runActions(&object, &mp, TRIG_MOUSE_DOWN, &press), 0);
  EXPECT_EQ(data.selected.size(), 2u);
}

TEST_F(MPainterTest, ActionsInsideLoopsRunOnCopiesWithResolvedNames) {
  static std::vector<std::string> registeredNames;
  registeredNames.clear();
  // The result lives in one static buffer that the next call overwrites, so a caller that needs
  // the name for longer has to copy it.
  MP_hooks().resolveName = [](const char* text, int) -> const char* {
    static std::string resolved;
    resolved = std::string(text);
    size_t at = resolved.find("@CO_i@");
    // The placeholder is six characters long. With the counter at 1, "tank[@CO_i@]" becomes
    // "tank[1]".
    if (at != std::string::npos) resolved.replace(at, 6, data.cos["i"]);
    return resolved.c_str();
  };
  TEQ_hooks().registerName = [](const char* name) { registeredNames.emplace_back(name); };
  data.cos["i"] = "";
  ActionRecord write = act(TRIG_MOUSE_UP, 2, VK_CO, "last", VK_PPO, "tank[@CO_i@]");
  // The record in the list must keep its placeholder. If the first pass wrote "tank[0]" back into
  // it, the second pass would have nothing left to resolve and would use "tank[0]" again.
  run({loop("i", "0", "2"), write, increment("i"), loopEnd()});
  EXPECT_EQ(count("2:last:tank[0]"), 1);
  EXPECT_EQ(count("2:last:tank[1]"), 1);
  EXPECT_EQ(registeredNames, (std::vector<std::string>{"tank[0]", "tank[1]"}));
  EXPECT_NE(env.log().find("MP: Add PPO \"tank[0]\"\n"), std::string::npos);
}

TEST_F(MPainterTest, PressableAndLongPress) {
  std::vector<ActionRecord> longOnly{act(TRIG_MOUSE_DOWN, 45, VK_STRING, "", VK_STRING, "")};
  MPainter mp{};
  mp.actions = longOnly.data();
  mp.nActions = 1;
  int longPress = 0;
  // With code 45 as the sole action the object is pressable just for the long press, which is
  // reported both through the pointer and in the shared flag.
  EXPECT_EQ(MP_isPressable(&mp, 0, &longPress), 1);
  EXPECT_EQ(longPress, 1);
  EXPECT_EQ(MP_flags().longPressPending, 1);
  // Cleared by hand, so that the zero checked after the mixed list means that the later calls did
  // not raise it.
  MP_flags().longPressPending = 0;
  EXPECT_EQ(MP_isPressable(&mp, 1, &longPress), 0);
  EXPECT_EQ(longPress, 0);

  std::vector<ActionRecord> mixed{act(TRIG_MOUSE_DOWN, 45, VK_STRING, "", VK_STRING, ""),
                                  act(TRIG_NO_EVENT, 6, VK_STRING, "", VK_STRING, "")};
  mp.actions = mixed.data();
  mp.nActions = 2;
  // A further action beside code 45 makes this an ordinary press, so the object stays pressable
  // but the long press is no longer reported.
  EXPECT_EQ(MP_isPressable(&mp, 0, &longPress), 1);
  EXPECT_EQ(longPress, 0);
  EXPECT_EQ(MP_flags().longPressPending, 0);

  // Code 15 is passive here as it is in the runner: it does not make an object pressable, even
  // with a matching trigger.
  std::vector<ActionRecord> passive{act(TRIG_MOUSE_UP, 15, VK_STRING, "", VK_STRING, "")};
  mp.actions = passive.data();
  mp.nActions = 1;
  EXPECT_EQ(MP_isPressable(&mp, 0, &longPress), 0);
}

class RepaintTest : public MPainterTest {
 protected:
  // Builds an array of repaint records on heap1, each a STRING value under the given property. As
  // set up here their conditions hold; a test that needs a failing one changes the operator
  // afterwards.
  MpRepaint* records(std::vector<std::pair<uint16_t, const char*>> values) {
    auto* r = static_cast<MpRepaint*>(MU_allocHeap1(values.size() * sizeof(MpRepaint)));
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(MP_setRepaintSource(static_cast<int>(i), r, values[i].first, VK_STRING, values[i].second), 1);
    }
    return r;
  }
};

TEST_F(RepaintTest, SuppressionAndStates) {
  object.flags = 0;
  MpRepaint* suppressed = records({{116, ""}, {1, "x"}});
  // Property 116 suppresses the painter, whatever other records stand beside it, and the
  // evaluation then gives 0.
  EXPECT_EQ(MP_isSuppressed(suppressed, 2), 1);
  EXPECT_EQ(MP_evalRepaintConditions(&object, suppressed, 2), 0);
  MpRepaint* state = records({{1, "x"}});
  EXPECT_EQ(MP_evalRepaintConditions(&object, state, 1), 1);
  // The object's flag moves the result from state 1 to state 2 with the same records.
  object.flags = 1;
  EXPECT_EQ(MP_evalRepaintConditions(&object, state, 1), 2);
  MpRepaint* fillOff = records({{5, "x"}, {41, ""}});
  fillOff[1].condition.op = 1;  // a node that does not hold without values
  EXPECT_EQ(MP_evalRepaintConditions(&object, fillOff, 2), 1);
  // The counterpart of the case above: here the condition of property 41 holds, so the result is 0
  // instead of 1.
  MpRepaint* none = records({{41, ""}});
  EXPECT_EQ(MP_evalRepaintConditions(&object, none, 1), 0);
}

TEST_F(RepaintTest, BoxOffsetsRoundHalfAwayAndScale) {
  // Properties 52 to 55 change x, y, w and h in that order, and the result 1 to 4 names the field
  // changed. A text that is no number, or another property, gives 0 and leaves the box alone.
  MpRepaint* r = records({{52, "-2.5"}, {53, "abc"}, {54, "4"}, {55, "1.4"}, {60, "9"}});
  MpBox box{10, 10, 10, 10};
  EXPECT_EQ(MP_applyBoxOffset(&r[0], &box), 1);
  // -2.5 rounds away from zero to -3, and 10 - 3 is 7.
  EXPECT_EQ(box.x, 7);
  EXPECT_EQ(MP_applyBoxOffset(&r[1], &box), 0);
  EXPECT_EQ(box.y, 10);
  TEQ_pageScale().xFactor = 2.0f;
  EXPECT_EQ(MP_applyBoxOffset(&r[2], &box), 3);
  // The offset is scaled before it is added: 4 * 2 is 8, and 10 + 8 is 18.
  EXPECT_EQ(box.w, 18);
  EXPECT_EQ(MP_applyBoxOffset(&r[3], &box), 4);
  // The height does not follow the x factor: 1.4 rounds to 1, giving 11. Scaled by two it would
  // have been 2.8 and given 13.
  EXPECT_EQ(box.h, 11);
  EXPECT_EQ(MP_applyBoxOffset(&r[4], &box), 0);
}

TEST_F(RepaintTest, VerticalFillAndReferencePoint) {
  MpRepaint* r = records({{1, "25"}, {1, "50"}, {1, "100"}, {1, "1"}});
  MpBox box{0, 0, 20, 100};
  // The numbers are indexes into the records, with -1 for none. The value 25 fills the lowest
  // quarter of a box 100 high, so the top moves down to 75.
  EXPECT_EQ(MP_applyVerticalFill(r, 0, -1, 2, 3, &box), 1);
  EXPECT_EQ(box.y, 75);
  EXPECT_EQ(box.h, 25);
  MpBox two{0, 0, 20, 100};
  MP_applyVerticalFill(r, 0, 1, 2, 3, &two);
  // The second value is added to the first: 25 + 50 gives a height of 75.
  EXPECT_EQ(two.h, 75);

  MPainter mp{};
  // Without any record the point is the middle of the painter: 10 + 5/2 is 12.5 and 10 - 5/2 is
  // 7.5, before rounding.
  mp.x = 10, mp.y = 10, mp.w = 5, mp.h = -5;
  mp.repaints = records({{1, "100"}, {1, "7"}, {1, "x"}});
  mp.nRepaints = 3;
  int16_t x, y;
  MP_referencePoint(&x, &y, &mp, -1, -1, -1, -1, 0, 0);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 7);  // halves towards minus infinity
  MP_referencePoint(&x, &y, &mp, 0, 2, 1, -1, 40, 0);
  // Record 0 gives the position 100, record 1 adds 7, and the 40 passed in is taken off, which
  // makes 67. The text "x" is no number, so y falls back to the middle.
  EXPECT_EQ(x, 67);
  EXPECT_EQ(y, 7);
}

TEST_F(RepaintTest, StaticTextAndTooltip) {
  MPainter mp{};
  mp.repaints = records({{5, "first"}, {1, "hello"}, {104, "tip"}});
  mp.nRepaints = 3;
  // Starts at a value the call does not give back, so the check below proves that it was written.
  int isStatic = -1;
  EXPECT_STREQ(MP_staticText(&isStatic, &mp), "hello");
  EXPECT_EQ(isStatic, 1);
  // The property 1 text is still constant, but one record whose value can change is enough to make
  // the painter's text non-static. The caller then gets a buffer to fill instead of the text.
  mp.repaints[0].value.kind = VK_PPO;
  char* buffer = MP_staticText(&isStatic, &mp);
  EXPECT_EQ(isStatic, 0);
  ASSERT_NE(buffer, nullptr);
  buffer[255] = 'x';  // room for 256 bytes

  static std::string tip;
  MP_hooks().trackTooltipHover = [](const char* text, int16_t, int16_t) { tip = text; };
  EXPECT_EQ(MP_trackTooltip(&mp, 1, 2), 1);
  EXPECT_EQ(tip, "tip");
  mp.repaints[0].property = 2;  // suppressed
  EXPECT_EQ(MP_trackTooltip(&mp, 1, 2), 0);
}

// ---- reading ----

class MpReadTest : public MPainterTest {
 protected:
  // Loads a painter from the bytes as the given stream version. The version belongs to the shared
  // reader state, so it has to be set before the load.
  int read(int version, const Bytes& bytes, MPainter* mp, TeqObject* obj) {
    TEQ_reader().version = version;
    teq_errno = 0;
    TeqMemorySource s(bytes);
    int result = MP_loadMPainter(s, obj, mp);
    // Zero here means that the loader used up the stream exactly, which catches a field read too
    // short even when the values look right.
    left = s.remaining();
    return result;
  }
  int64_t left = 0;
};

TEST_F(MpReadTest, SeparatorBytesCountsAndStateBits) {
  // Flags 3 (below 5): a byte before each count; version 104 counts in a byte.
  Bytes bytes = Bytes{0x03, 0, 0, 0, 0} + Bytes{0xEE, 2} +
                Bytes{0x00, 2, 32, 0x05, 0x03, 0x00, 0x00, 0x05, 0x03, 0x00, 0x00, 0, 0} +
                Bytes{0x00, 5, 7, 0x05, 0x03, 0x00, 0x00, 0x05, 0x03, 0x00, 0x00, 0, 0} + Bytes{0xEE, 0} +
                Bytes{0xEE, 1, 0x00, 0x00, 0x02, 'F', '1'};
  MPainter mp{};
  // Starts zeroed, so the header value and the state bits checked below can come from nowhere but
  // the load.
  TeqObject obj{};
  ASSERT_EQ(read(104, bytes, &mp, &obj), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(obj.headerValue, 3);
  ASSERT_EQ(mp.nActions, 2);
  EXPECT_EQ(mp.actions[0].trigger, TRIG_REPAINT);
  EXPECT_EQ(mp.actions[0].code, 32);
  EXPECT_EQ(obj.state, 0x08 | 0x20);
  ASSERT_EQ(mp.nFKeys, 1);
  EXPECT_STREQ(mp.fkeys[0], "F1");
}

TEST_F(MpReadTest, Version99ActionsCarryTextAndKind) {
  // Flags, an empty utf, a u32, the action count.
  Bytes bytes = Bytes{0x08, 0x00, 0x00, 0, 0, 0, 0} + Bytes{1} +
                Bytes{0x00, 1, 2, 0x05, 0x00, 0x01, 'x', 5, 0x05, 0x00, 0x01, '1', 3, 0x00, 0x00} + Bytes{0, 0};
  MPainter mp{};
  // A painter may be loaded without an object; the null pointer must be tolerated.
  ASSERT_EQ(read(99, bytes, &mp, nullptr), 0);
  ASSERT_EQ(mp.nActions, 1);
  EXPECT_EQ(mp.actions[0].destination.kind, VK_CO);
  EXPECT_STREQ(mp.actions[0].destination.value.text, "x");
  EXPECT_EQ(mp.actions[0].source.kind, VK_STRING);
  EXPECT_STREQ(mp.actions[0].source.value.text, "1");
}

TEST_F(MpReadTest, ExtensionFlagsBringAFullConditionNode) {
  // Action flags 0x41: an extension block, then a condition node (not a comparison).
  Bytes action = Bytes{0x41, 0x01, 0x01, 0x00, 0x01, 0x02} + Bytes{0x05, 0x03, 0x00, 0x00, 0x05, 0x03, 0x00, 0x00, 0x00} +
                 Bytes{0x03, 0x02} + Bytes{0x02, 0x00} + Bytes{0x02, 0x00};
  Bytes bytes = Bytes{0x08, 0x00, 1} + action + Bytes{0, 0};
  MPainter mp{};
  ASSERT_EQ(read(105, bytes, &mp, nullptr), 0);
  // The extension block and the condition node have to be consumed completely, or the counts
  // behind them would be read from the wrong place.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(mp.actions[0].condition.op, 2u);
}

TEST_F(MpReadTest, SpecialTargetsAndRegistration) {
  static std::vector<std::string> registered;
  registered.clear();
  TEQ_hooks().registerPageName = [](char* name, size_t, int substitute) {
    registered.push_back(std::string(name) + ":" + std::to_string(substitute));
  };
  auto write = [](const char* destination, uint8_t destKind, const char* source, uint8_t sourceKind) {
    TeqWAction a;
    a.code = 2;
    a.destination = TeqWValue::of(destKind, destination);
    a.source = TeqWValue::of(sourceKind, source);
    return a;
  };
  TeqWMPainter w;
  w.actions = {write("@FOCUS", VK_CO, "", VK_STRING), write("@POINTS_OBJECT", VK_CO, "", VK_STRING),
               write("3", VK_TEQINDEX, "@LAST_PAGE", VK_CO), write("d", VK_PPO, "s", VK_PPO)};
  // Code 14 is added because it treats a PPO destination differently from code 2: it is registered
  // with flag 0 instead of 1.
  TeqWAction increment = write("counter", VK_PPO, "1", VK_STRING);
  increment.code = 14;
  w.actions.push_back(increment);
  TeqVectorSink sink;
  TeqWriter(sink, 105).mpainter(w, 0);
  for (const char* page : {"other.teq", "msgbox.TEQ"}) {
    SCOPED_TRACE(page);
    registered.clear();
    // Has to be set before the load, because the code given to the @LAST_PAGE action depends on
    // the page being read. The capitals in "msgbox.TEQ" show that the comparison ignores case.
    std::snprintf(TEQ_reader().pageName, TEQ_NAME_SIZE, "%s", page);
    MPainter mp{};
    ASSERT_EQ(read(105, sink.bytes, &mp, nullptr), 0);
    EXPECT_EQ(mp.actions[0].code, 42);
    EXPECT_EQ(mp.actions[1].code, 43);
    EXPECT_EQ(mp.actions[2].code, std::string(page) == "other.teq" ? 2 : 44);
    // Sources with flag 1; destinations with flag 0 except for codes 14, 16-18.
    EXPECT_EQ(registered, (std::vector<std::string>{"s:0", "d:1", "counter:0"}));
  }
}

TEST_F(MpReadTest, RepaintExtrasAreRangeCheckedAndScaled) {
  TeqWRepaint r;
  r.property = 1;
  r.extras = {{8, 2}, {9, 101}, {10, 15}, {11, 100}, {12, 300}, {13, 5}};
  r.condition = TeqWCondition::always();
  TeqWMPainter w;
  w.repaints = {r};
  TeqVectorSink sink;
  TeqWriter(sink, 105).mpainter(w, 0);
  // Scaling happens while reading, so the factor has to be in place before the load.
  TEQ_pageScale().xFactor = 2.0f;
  MPainter mp{};
  ASSERT_EQ(read(105, sink.bytes, &mp, nullptr), 0);
  // The extras share one 32-bit word: fields of 3, 7, 4, 9 and 9 bits, starting at bits 0, 3, 10,
  // 14 and 23. A value that is too large for its range must be refused, or it would spill into its
  // neighbour.
  const uint32_t e = mp.repaints[0].extras;
  EXPECT_EQ(e & 7, 2u);
  EXPECT_EQ(e >> 3 & 0x7F, 0u);      // 101 is out of range
  EXPECT_EQ(e >> 10 & 0xF, 15u);
  EXPECT_EQ(e >> 14 & 0x1FF, 200u);  // scaled by x
  EXPECT_EQ(e >> 23 & 0x1FF, 300u);
  EXPECT_EQ(mp.repaints[0].condition.op, COND_OP_ALWAYS);
}

TEST_F(MpReadTest, BrokenStreamsFailWithoutHugeAllocations) {
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
  };
  const Case cases[] = {
      {"flags -1", Bytes{0xFF}, -1},
      {"cut after the flags", Bytes{0x08}, -1},
      {"count beyond the stream", Bytes{0x08, 0x00, 0xC0, 0xFF, 0xFF, 0x01}, -1},
      {"count beyond uint16", Bytes{0x08, 0x00, 0xE0, 0x01, 0x00, 0x00} + Bytes(70000, 0), -1},
      {"negative count", Bytes{0x08, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xF0}, -1},
      {"action cut", Bytes{0x08, 0x00, 0x01, 0x00, 0x01}, -1},
      {"condition nested too deep", Bytes{0x08, 0x00, 0x00, 0x01, 0x07, 0x01, 0x05, 0x03, 0x00, 0x00} +
                                        [] {
                                          // Deep enough to overflow the stack without a bound.
                                          Bytes b;
                                          for (int i = 0; i < 300000; ++i) b.insert(b.end(), {0x00, 0x00, 0x00, 0x02});
                                          return b;
                                        }(),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t before = MU_getHeapPosition();
    MPainter mp{};
    EXPECT_EQ(read(105, c.bytes, &mp, nullptr), c.result);
    // The position is taken in units of four bytes. A count from the stream has to be checked
    // against the bytes that remain before memory is reserved for it, or a few broken bytes could
    // use up the heap.
    EXPECT_LT((MU_getHeapPosition() - before) * 4u, 64u * 1024u);
  }
}

TEST_F(MpReadTest, ExhaustedHeapAnswersMinusTwo) {
  cfg.mem_heap1_kb = 1;
  // The new size takes effect with the reset, so it has to come after the change and before the
  // load.
  MU_resetAll();
  // The zero bytes make the stream long enough for the count to pass, so the load fails at the
  // allocation with -2 and not as a broken stream with -1.
  Bytes bytes = Bytes{0x08, 0x00, 0x80, 0xC8} + Bytes(400, 0);  // 200 actions do not fit in 1 KB
  MPainter mp{};
  EXPECT_EQ(read(105, bytes, &mp, nullptr), -2);
  EXPECT_NE(env.log().find("MP_loadMPainter(), out of memory in heap1!\n Nr of actions: 200\n"), std::string::npos);
}

TEST_F(MPainterTest, RecordsBuiltInCode) {
  MPainter mp{};
  MpActionValues a{7, VK_CO, "dst", VK_STRING, "src"};
  MpRepaintValues r{104, VK_STRING, "tip"};
  // Two actions are asked for but one set of values is given. It fills the first action, and the
  // second stays blank with code 0.
  ASSERT_EQ(MP_buildRecord(2, &mp, &a, 1, &r), 1);
  EXPECT_EQ(mp.nActions, 2);
  EXPECT_EQ(mp.actions[0].code, 7);
  // The values carry neither trigger nor condition, so a record built in code gets mouse-up and a
  // condition that holds.
  EXPECT_EQ(mp.actions[0].trigger, TRIG_MOUSE_UP);
  EXPECT_EQ(mp.actions[0].condition.op, COND_OP_ALWAYS);
  EXPECT_STREQ(mp.actions[0].destination.value.text, "dst");
  EXPECT_EQ(mp.actions[1].code, 0);
  EXPECT_EQ(mp.nRepaints, 1);
  EXPECT_STREQ(mp.repaints[0].value.value.text, "tip");
  EXPECT_EQ(mp.nFKeys, 0);
  EXPECT_STREQ(MP_triggerName(9), "LEAVE_EDIT_MODE");
  // Numbers without a name give "?", both past the end of the table, as here, and in a gap such as
  // value kind 13.
  EXPECT_STREQ(MP_triggerName(10), "?");
  EXPECT_STREQ(TEQ_valueKindName(14), "CGI");
  EXPECT_STREQ(TEQ_valueKindName(13), "?");
}

TEST_F(MPainterTest, InputEndRunsTriggerNineOnly) {
  // The second action would run on an ordinary release. It is in the list to show that leaving the
  // input does not fire it.
  std::vector<ActionRecord> actions{act(TRIG_LEAVE_EDIT_MODE, 2, VK_CO, "x", VK_STRING, "9"),
                                    act(TRIG_MOUSE_UP, 2, VK_CO, "y", VK_STRING, "1")};
  MPainter mp{};
  mp.actions = actions.data();
  mp.nActions = 2;
  MP_runInputEndActions(&object, &mp);
  EXPECT_EQ(data.ran, (std::vector<std::string>{"2:x:9"}));
}

}  // namespace
