// Painter action lists on written pages: counted loops, triggers, the keypad
// actions, the condition wrappers and the rules that block an object.
#include "page/act_engine.h"

#include <gtest/gtest.h>

#include "act_fixture.h"

namespace {

using acttest::action;
using acttest::calls;
using acttest::value;

// Builds action 53, the start of a counted loop. The source names the counter CO, and the two
// STRING parameters are its first value and its end, which is not itself a round: "0" to "3" gives
// three rounds, with the counter at 0, 1 and 2. The start sets the counter but nothing advances it
// by itself, so the loop body has to contain an increment of the same CO.
TeqWAction loopBegin(const char* counter, const char* from, const char* to, uint16_t trigger = TRIG_MOUSE_UP) {
  return action(trigger, 53, value(VK_UNDEFINED, ""), value(VK_CO, counter),
                {value(VK_STRING, from), value(VK_STRING, to)});
}
TeqWAction loopEnd() { return action(TRIG_MOUSE_UP, 54, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, "")); }
// Action 14 adds the source to the CO in the destination. An empty CO counts as 0, so a test can
// clear a CO with "" and still expect "1" after one run.
TeqWAction increment(const char* co, const char* by = "1", uint16_t trigger = TRIG_MOUSE_UP) {
  return action(trigger, 14, value(VK_CO, co), value(VK_STRING, by));
}

class ActRun : public acttest::ActTest {
 protected:
  pagetest::TestObject* page(std::vector<TeqWAction> actions, std::vector<TeqWRepaint> repaints = {}) {
    TeqWMPainter mp;
    mp.actions = std::move(actions);
    mp.repaints = std::move(repaints);
    return readPainter(mp);
  }
  int32_t run(pagetest::TestObject* o, uint8_t trigger = TRIG_MOUSE_UP) {
    return ACT_runPainterActions(&o->header, &o->mp, trigger);
  }
};

TEST_F(ActRun, CountedLoops) {
  // "by two" runs with the counter at 0, 2 and 4, so three rounds. "nested" gives 2 x 3 = 6, which
  // needs the inner start to set j back to 0 in each outer round. A start whose trigger does not
  // match skips its body up to the loop end, although the body's own trigger matches. Without a
  // loop end, the end of the list closes the loop.
  struct Case {
    const char* name;
    std::vector<TeqWAction> actions;
    const char* runs;
    const char* after;
  } cases[] = {
      {"0 to 3", {loopBegin("i", "0", "3"), increment("runs"), increment("i"), loopEnd(), increment("after")}, "3", "1"},
      {"3 to 3", {loopBegin("i", "3", "3"), increment("runs"), increment("i"), loopEnd(), increment("after")}, "", "1"},
      {"nested",
       {loopBegin("i", "0", "2"), loopBegin("j", "0", "3"), increment("runs"), increment("j"), loopEnd(),
        increment("i"), loopEnd(), increment("after")},
       "6", "1"},
      {"by two", {loopBegin("i", "0", "5"), increment("runs"), increment("i", "2"), loopEnd()}, "3", ""},
      {"other trigger", {loopBegin("i", "0", "3", TRIG_MOUSE_DOWN), increment("runs"), increment("i"), loopEnd(),
                         increment("after")}, "", "1"},
      {"without end", {loopBegin("i", "0", "2"), increment("runs"), increment("i")}, "2", ""},
  };
  for (const Case& c : cases) {
    OB_deletePageObjects();
    // Action 14 adds to what is there, so counts left by the case before would spoil the next one.
    for (const char* n : {"i", "j", "runs", "after"}) CO_setValue(n, "");
    pagetest::TestObject* o = page(c.actions);
    ASSERT_NE(o, nullptr) << c.name;
    run(o);
    EXPECT_EQ(co("runs"), c.runs) << c.name;
    EXPECT_EQ(co("after"), c.after) << c.name;
  }
  EXPECT_EQ(env.log().find("did not advance"), std::string::npos);
}

// The body raises runs but not i, so after the first round i is still 0 and the loop gives up. The
// guard ends that loop alone: the action behind it still runs.
TEST_F(ActRun, ALoopWhoseCounterDoesNotAdvanceStops) {
  CO_setValue("i", "");
  pagetest::TestObject* o =
      page({loopBegin("i", "0", "3"), increment("runs"), loopEnd(), increment("after")});
  run(o);
  EXPECT_EQ(co("runs"), "1");
  EXPECT_EQ(co("after"), "1");
  EXPECT_NE(env.log().find("MP: counted loop \"i\" stopped, its counter did not advance (0)\n"), std::string::npos);
}

// Each loop stops after 65536 rounds, but nested loops multiply: two of them would
// hold the worker for most of an hour. The loops nested in one stop together.
TEST_F(ActRun, NestedLoopsStopTogetherAfterAMillionRoundsInAll) {
  for (const char* n : {"i", "j", "runs", "after"}) CO_setValue(n, "");
  // 60000 stays below the 65536 rounds of a single loop, so neither loop would stop by its own
  // limit, while together they would make 3600 million rounds.
  pagetest::TestObject* o = page({loopBegin("i", "0", "60000"), loopBegin("j", "0", "60000"), increment("runs"),
                                  increment("j"), loopEnd(), increment("i"), loopEnd(), increment("after")});
  run(o);
  const long runs = std::atol(co("runs").c_str());
  EXPECT_GT(runs, 1000000);
  EXPECT_LE(runs, MP_MAX_LOOP_ROUNDS_IN_ALL);
  EXPECT_EQ(co("after"), "1");
  EXPECT_NE(env.log().find("MP: counted loops stopped after 1048576 rounds in all"), std::string::npos);
}

TEST_F(ActRun, ConsumedRecordsAndTriggers) {
  pagetest::TestObject* o = page({increment("up"), increment("down", "1", TRIG_MOUSE_DOWN),
                                  increment("never", "1", TRIG_NO_EVENT), loopEnd(), increment("behind")});
  MPainter& mp = o->mp;
  // The answer counts the records consumed up to the loop end at index 3, including the two that
  // did not run. A loop end without a start ends the list, so "behind" is not reached.
  EXPECT_EQ(ACT_runPainterActionList(&o->header, &mp, TRIG_MOUSE_UP, mp.actions, mp.nActions, 1, nullptr), 3);
  EXPECT_EQ(co("up"), "1");
  EXPECT_EQ(co("down"), "");
  EXPECT_EQ(co("behind"), "");
  // NO_EVENT actions never run, not even for the NO_EVENT trigger.
  ACT_runPainterActionList(&o->header, &mp, TRIG_NO_EVENT, mp.actions, mp.nActions, 1, nullptr);
  EXPECT_EQ(ACT_runPainterAction(&o->header, &mp, &mp.actions[2], TRIG_NO_EVENT, 0), 0);
  EXPECT_EQ(co("never"), "");
  EXPECT_EQ(ACT_runPainterAction(&o->header, &mp, &mp.actions[0], TRIG_MOUSE_UP, 0), 1);
}

TEST_F(ActRun, KeypadActionsOpenTheKeypadForTextFieldsOutsideLoops) {
  ActHooks& h = ACT_hooks();
  h.openKeypad = [](TeqObject* object, int trigger) {
    calls().push_back("keypad " + std::to_string(object->id) + " " + std::to_string(trigger));
  };
  // Static, so that the hook can read it without a capture. Its value outlives a run and is
  // therefore set before each one.
  static bool textField = false;
  h.isTextField = [](const TeqObject*) { return textField; };
  TeqWAction keypad = action(TRIG_MOUSE_UP, 3, value(VK_CO, "v"), value(VK_UNDEFINED, ""));
  TeqWAction alpha = action(TRIG_MOUSE_UP, 4, value(VK_CO, "v"), value(VK_UNDEFINED, ""));
  pagetest::TestObject* o = page({keypad, loopBegin("i", "0", "1"), alpha, increment("i"), loopEnd(), alpha});
  textField = false;
  run(o);
  EXPECT_TRUE(calls().empty());
  textField = true;
  run(o);
  const std::string id = std::to_string(o->header.id);
  // The list holds three keypad records, but the one inside the loop opens nothing although its
  // loop makes one round, which leaves two calls. The 1 is the trigger handed on to the hook.
  EXPECT_EQ(calls(), (std::vector<std::string>{"keypad " + id + " 1", "keypad " + id + " 1"}));
}

TEST_F(ActRun, ConditionsDecideAndPainterPartsRunOnTheEngine) {
  TeqWCondition armed = TeqWCondition::comparison(1, value(VK_CO, "armed"), value(VK_STRING, "1"));
  pagetest::TestObject* o = page({action(TRIG_MOUSE_UP, 2, value(VK_CO, "out"), value(VK_STRING, "fired"), {}, armed)});
  CO_setValue("armed", "0");
  run(o);
  EXPECT_EQ(co("out"), "");
  EXPECT_EQ(MP_runActions(&o->header, &o->mp, TRIG_MOUSE_UP, nullptr), 0);
  CO_setValue("armed", "1");
  EXPECT_EQ(MP_runActions(&o->header, &o->mp, TRIG_MOUSE_UP, nullptr), 1);
  EXPECT_EQ(co("out"), "fired");
  EXPECT_EQ(MP_flags().actionsRan, 1);
  // The option bit marks the run of an object action only while it lasts.
  EXPECT_EQ(cfg.optionBits & ACT_OPTION_ACTION_RUNNING, 0u);
}

TEST_F(ActRun, NothingRunsBeforeTheFirstRefresh) {
  pagetest::TestObject* o = page({increment("n")});
  // A registered name makes the list wait for the first refresh. The answer is then 0, unlike the
  // 1 of a blocked object.
  PPO_registerName("Plc.Value");
  EXPECT_EQ(run(o), 0);
  EXPECT_EQ(co("n"), "");
}

TEST_F(ActRun, BlockedObjects) {
  const TeqWCondition locked = TeqWCondition::comparison(1, value(VK_CO, "locked"), value(VK_STRING, "1"));
  // The same condition locks an object in three ways: through property 116, action 15 or action
  // 20. The two actions need no operands, since their condition alone decides.
  TeqWRepaint disable{116, value(VK_STRING, ""), locked, {}};
  pagetest::TestObject* byProperty = page({increment("n")}, {disable});
  pagetest::TestObject* by15 = page({action(TRIG_MOUSE_UP, 15, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""), {}, locked),
                                     increment("n")});
  pagetest::TestObject* by20 = page({action(TRIG_MOUSE_UP, 20, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""), {}, locked),
                                     increment("n")});
  pagetest::TestObject* free = page({increment("n")});
  CO_setValue("locked", "0");
  for (auto* o : {byProperty, by15, by20, free}) EXPECT_EQ(ACT_isObjectBlocked(&o->header, &o->mp), 0);
  CO_setValue("locked", "1");
  for (auto* o : {byProperty, by15, by20}) EXPECT_EQ(ACT_isObjectBlocked(&o->header, &o->mp), 1);
  EXPECT_EQ(ACT_hasTrueDisableProperty(&byProperty->mp), 1);
  EXPECT_EQ(ACT_hasTrueDisableProperty(&by15->mp), 0);
  // A blocked object runs nothing and answers 1.
  EXPECT_EQ(run(by15), 1);
  EXPECT_EQ(co("n"), "");

  // The modal layer blocks everything below the foreground objects.
  CO_setValue("locked", "0");
  // The foreground is the last foregroundCount objects of the table. With 1 that is the object
  // read last, free, so by20 is blocked though its own condition is now false.
  OB_table().modal = 1;
  OB_table().foregroundCount = 1;
  EXPECT_EQ(ACT_isObjectBlocked(&by20->header, &by20->mp), 1);
  EXPECT_EQ(ACT_isObjectBlocked(&free->header, &free->mp), 0);
  // An event area stays free while a dialog is open.
  static int32_t dialog = 0;
  ACT_hooks().isEventArea = [](const TeqObject*) { return true; };
  ACT_hooks().dialogKind = [] { return dialog; };
  EXPECT_EQ(ACT_isObjectBlocked(&by20->header, &by20->mp), 1);
  // Being an event area is not enough: the block of the modal layer is lifted once the dialog hook
  // reports kind 2.
  dialog = 2;
  EXPECT_EQ(ACT_isObjectBlocked(&by20->header, &by20->mp), 0);
  OB_table().modal = 0;
}

TEST_F(ActRun, PassiveActionsWithAStaleValueBlock) {
  const TeqWCondition running = TeqWCondition::comparison(1, value(VK_PPO, "Plc.Run"), value(VK_STRING, "1"));
  pagetest::TestObject* o =
      page({action(TRIG_MOUSE_UP, 20, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""), {}, running)});
  // The value has not been read yet: the condition is false but provisional.
  PPO_registerName("Plc.Run");
  EXPECT_EQ(ACT_isObjectBlocked(&o->header, &o->mp), 1);
}

}  // namespace

namespace {

// While a variable has the failed-read mark its text is "Not available", which reads
// as 0: a condition judged on it would decide as if the controller held 0. The
// action it gates does not run (a line says why), and a disabling condition on it
// keeps the object disabled; with the value read the same actions decide as usual.
TEST_F(ActRun, AConditionOnAValueNoReplyCarriedDecidesNothing) {
  PPO_link().linkMode = 1;
  // Both conditions are chosen so that a failed value read as 0 would give the harmful answer.
  // With code 6, 0 against 1 is true and would start the action; with code 4, 0 above 0 is false
  // and would release the object.
  const TeqWCondition idle = TeqWCondition::comparison(6, value(VK_PPO, "Plc.Busy"), value(VK_STRING, "1"));
  const TeqWCondition interlocked = TeqWCondition::comparison(4, value(VK_PPO, "Plc.Lock"), value(VK_STRING, "0"));
  pagetest::TestObject* gated =
      page({action(TRIG_MOUSE_UP, 2, value(VK_CO, "out"), value(VK_STRING, "start"), {}, idle)});
  TeqWRepaint disable{116, value(VK_STRING, ""), interlocked, {}};
  pagetest::TestObject* byProperty = page({increment("n")}, {disable});
  pagetest::TestObject* by15 =
      page({action(TRIG_MOUSE_UP, 15, value(VK_UNDEFINED, ""), value(VK_UNDEFINED, ""), {}, interlocked),
            increment("n")});
  for (const char* n : {"Plc.Busy", "Plc.Lock"}) PPO_registerName(n);
  PPO_storeValue(PPO_find("Plc.Busy"), nullptr, "0");
  PPO_storeValue(PPO_find("Plc.Lock"), nullptr, "0");
  // Without a finished refresh the registered names would hold the actions back, and the checks
  // with good values would fail for another reason.
  ASSERT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(MP_runActions(&gated->header, &gated->mp, TRIG_MOUSE_UP, nullptr), 1);
  EXPECT_EQ(co("out"), "start");
  for (auto* o : {byProperty, by15}) EXPECT_EQ(ACT_isObjectBlocked(&o->header, &o->mp), 0);

  CO_setValue("out", "");
  PPO_markAllUnavailable();
  EXPECT_EQ(MP_runActions(&gated->header, &gated->mp, TRIG_MOUSE_UP, nullptr), 0);
  run(gated);
  EXPECT_EQ(co("out"), "");
  EXPECT_NE(env.log().find("WRITE not run: PPO \"Plc.Busy\""), std::string::npos) << env.log();
  for (auto* o : {byProperty, by15}) EXPECT_EQ(ACT_isObjectBlocked(&o->header, &o->mp), 1);
  EXPECT_EQ(run(by15), 1);
  EXPECT_EQ(co("n"), "");
}

}  // namespace
