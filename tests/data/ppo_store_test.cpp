/*
 * Tests the variable store from registration through cyclic reads and writes to the cutting back
 * of dialog variables. For most tests SetUp installs a fake protocol as controller type 5:
 * PPO_refresh then runs the ordered refresh, which calls the fake's order and read, and
 * PPO_setValue ends in its write. The fake's read puts values into the store through
 * PPO_storeValue, so marks and ages change as they would with a reply. Its static state is put
 * back before each test, and calls() keeps the sequence of what was asked.
 */
#include "data/ppo_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/heap.h"
#include "core/log.h"
#include "data_fixture.h"

namespace {

using datatest::calls;

// A fake controller protocol: records every call; reads and orders answer as told.
struct FakeController {
  static inline int readResult = 1;
  static inline int orderResult = 1;
  static inline int32_t status = 0;
  static inline std::string lastWrite;
  static inline int writeResult = 1;
  // The values a read carries.
  static inline std::map<std::string, std::string> stores;
  // Records the text the store has built, not the arguments, so a test can see both that an order
  // went out and what it held.
  static int order(const char*, char*) {
    calls().push_back(std::string("order:") + PPO_orderText());
    return orderResult;
  }
  // How long a read waits for its reply (on the test's clock).
  static inline int64_t readTakesMs = 0;
  // The clock moves before the function returns, so the refresh sees the read as having lasted
  // readTakesMs. The values are stored even when readResult is 0, and names in stores must be
  // registered beforehand because PPO_find gives null for others.
  static int read(const char*, const char*) {
    calls().push_back("read");
    CLK_advanceMs(readTakesMs);
    PPO_link().lastHttpStatus = status;
    for (auto& [name, value] : stores) PPO_storeValue(PPO_find(name.c_str()), nullptr, value.c_str());
    return readResult;
  }
  // Keeps the text as it reaches the protocol, after the entry check, the scaling and the code
  // page conversion.
  static int write(const char*, const char*, const char* alias, char* text, int32_t) {
    lastWrite = text;
    calls().push_back(std::string("write:") + alias);
    return writeResult;
  }
};
// The first entry is the refresh function, here the ordered one that decides when to call order
// before read. The object has static storage, so the pointer given to PPO_setProtocol stays valid
// through all tests.
constexpr PpoProtocol FAKE_ORDERED{PPO_refreshOrdered, nullptr, FakeController::order, FakeController::read,
                                   FakeController::write, false};

class PpoStoreTest : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    FakeController::readResult = 1;
    FakeController::orderResult = 1;
    FakeController::status = 0;
    FakeController::lastWrite.clear();
    FakeController::writeResult = 1;
    FakeController::stores.clear();
    FakeController::readTakesMs = 0;
    PPO_link().linkMode = 1;
    PPO_link().controllerType = 5;
    PPO_link().serverUtf8 = 1;
    PPO_setProtocol(5, &FAKE_ORDERED);
    CO_initStore();
  }
  int reads() {
    int n = 0;
    for (auto& c : calls()) n += c == "read";
    return n;
  }
  int orders() {
    int n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the order text after the colon differs from call to call.
    for (auto& c : calls()) n += c.rfind("order:", 0) == 0;
    return n;
  }
};

TEST_F(PpoStoreTest, RegistrationKeepsOneEntryPerNameAndMapsSymbolsToAddresses) {
  static char temp[] = "Temp";
  DataHooks& h = DATA_hooks();
  h.TCR_isActive = [] { return true; };
  h.TCR_findByName = [](const char* n) -> TcrEntry* {
    return std::string(n) == "Temp" ? reinterpret_cast<TcrEntry*>(temp) : nullptr;
  };
  h.TCR_address = [](TcrEntry*) -> const char* { return "MW100"; };
  h.TCR_registerFieldPpos = [](TcrEntry*) { calls().push_back("fields"); };

  // The entry is filed under the symbol's address, and that address is what the caller gets back.
  // Later lookups must use "MW100"; "Temp" finds nothing.
  EXPECT_STREQ(PPO_registerName("Temp"), "MW100");
  EXPECT_EQ(PPO_register("MW100", nullptr), 0);
  EXPECT_STREQ(PPO_registerName("A"), "A");
  EXPECT_STREQ(PPO_registerName("A"), "A");
  EXPECT_EQ(PPO_registerName(""), nullptr);
  EXPECT_EQ(PPO_count(), 2);
  ASSERT_NE(PPO_find("MW100"), nullptr);
  EXPECT_EQ(PPO_find("MW100")->symbol, reinterpret_cast<TcrEntry*>(temp));
  EXPECT_EQ(PPO_find("Temp"), nullptr);
  // This compares pointers: the caller gets the entry's own buffer and not a copy, so the text
  // behind it changes with the next stored value.
  EXPECT_EQ(PPO_getValue("MW100"), PPO_find("MW100")->value);
  // The hook ran once, when the entry with a symbol was created. Registering MW100 again did not
  // repeat it, and A has no symbol.
  EXPECT_EQ(calls(), std::vector<std::string>{"fields"});

  char buffer[256] = "Temp";
  EXPECT_EQ(PPO_registerPageName(buffer, 1), 1);
  EXPECT_STREQ(buffer, "MW100");
  std::strcpy(buffer, "fresh");
  EXPECT_EQ(PPO_registerPageName(buffer, 0), 0);
  EXPECT_NE(PPO_find("fresh"), nullptr);

  // A page's own name buffer takes the address when it has the room for it.
  struct Case {
    const char* name;
    size_t room;
    int substitute;
    const char* after;
  };
  // The room counts characters without the terminator: "MW100" fits in 5, while with 4 the buffer
  // keeps "Temp". The substitute flag makes no difference to the text here.
  for (const Case& c : {Case{"Temp", 5, 1, "MW100"}, Case{"Temp", 5, 0, "MW100"}, Case{"Temp", 4, 1, "Temp"},
                        Case{"Temp", 4, 0, "Temp"}, Case{"plain", 8, 0, "plain"}}) {
    SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(c.room) + " substitute " + std::to_string(c.substitute));
    char page[16];
    std::memset(page, '#', sizeof page);
    std::strcpy(page, c.name);
    PPO_registerPageNameIn(page, c.room, c.substitute);
    EXPECT_STREQ(page, c.after);
    // With room 5 the terminator may stand at index 5, so index 6 must still hold the '#' filled
    // in before the call.
    EXPECT_EQ(page[c.room + 1], '#') << "written past the room";
  }
  EXPECT_NE(PPO_find("plain"), nullptr);
}

TEST_F(PpoStoreTest, UnregisteredReadIsLoggedAndRegisteredForTheNextRefresh) {
  EXPECT_STREQ(PPO_getValue("late"), "");
  EXPECT_NE(PPO_find("late"), nullptr);
  EXPECT_NE(logText().find("Undefined PPO \"late\""), std::string::npos);
  char out[256];
  // Unlike PPO_getValue, a failed copy does not register the name, so asking this way adds nothing
  // to the next refresh.
  EXPECT_EQ(PPO_readCopy("never", out), 0);
  EXPECT_EQ(PPO_find("never"), nullptr);
}

TEST_F(PpoStoreTest, FailuresStayQuietUntilTheWarningCountThenShowNotAvailable) {
  DATA_hooks().VM_failuresUntilWarn = []() -> int32_t { return 3; };
  PPO_registerName("A");
  PPO_registerName("B");
  PPO_storeValue(PPO_find("A"), nullptr, "7");
  FakeController::readResult = 0;
  // Two failures stay below the warning count of 3, so the old value is still shown.
  // PPO_valuesCurrent already says 0 in that time, which lets a caller tell a kept value from a
  // fresh one.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_STREQ(PPO_getValue("A"), "7") << "failure " << i;
  }
  EXPECT_EQ(logText().find("Failed to update PPOs!"), std::string::npos);
  EXPECT_EQ(PPO_valuesCurrent(), 0);
  EXPECT_EQ(PPO_refresh(0), 0);
  EXPECT_STREQ(PPO_getValue("A"), "Not available");
  EXPECT_STREQ(PPO_getValue("B"), "Not available");
  EXPECT_TRUE(PPO_nameHasFailedMark("A"));
  EXPECT_TRUE(PPO_nameHasFailedMark("B"));
  EXPECT_NE(logText().find("Failed to update PPOs!\n"), std::string::npos);
  // With status 0 there is no HTTP code to name, so the log line ends after the first sentence.
  EXPECT_EQ(logText().find("HTTP code"), std::string::npos);

  FakeController::status = 500;
  EXPECT_EQ(PPO_refresh(0), 0);
  EXPECT_NE(logText().find("Failed to update PPOs!\n HTTP code: 500\n"), std::string::npos);
  // A failure that lasts is named once for each reason, not every cycle.
  auto lines = [this] {
    LOG_close();  // tells the counts of repeated lines; the next line opens the log again
    return static_cast<int>(lvtest::timesLogged(logText(), "Failed to update PPOs!"));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PPO_refresh(0), 0);
  // The two lines are one for the failure without a status and one for code 500; the five repeats
  // add none.
  EXPECT_EQ(lines(), 2);
  // A controller that goes back and forth between reasons (a time-out, a busy reply)
  // is not named every cycle either: each reason once while the failure lasts.
  for (int i = 0; i < 6; ++i) {
    FakeController::status = i % 2 == 0 ? 0 : 500;
    EXPECT_EQ(PPO_refresh(0), 0);
  }
  EXPECT_EQ(lines(), 2);
  FakeController::status = 500;

  // A good read clears the mark only of the values it carried.
  FakeController::readResult = 1;
  FakeController::stores = {{"A", "8"}};
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(PPO_failureCount(), 0);
  EXPECT_EQ(PPO_valuesCurrent(), 1);
  EXPECT_STREQ(PPO_getValue("A"), "8");
  EXPECT_FALSE(PPO_nameHasFailedMark("A"));
  EXPECT_STREQ(PPO_getValue("B"), "Not available");
  EXPECT_TRUE(PPO_nameHasFailedMark("B"));
  // After a good read the same reason is news again.
  FakeController::readResult = 0;
  // The first two failures are quiet, the third reaches the warning count and logs, and the fourth
  // repeats it: one line more, three in all.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PPO_refresh(0), 0);
  EXPECT_EQ(lines(), 3);
}

// A read that hangs until its time-out: the values the last reply carried are then at
// least one time-out old and get the mark at once, not after the warning count of
// such reads (a redraw would copy them as current for half a minute). Quick failures
// and slow reads that answer keep the values as before.
TEST_F(PpoStoreTest, AValueIsCurrentAtMostOneReadTimeOutIntoAStall) {
  DATA_hooks().VM_failuresUntilWarn = []() -> int32_t { return 3; };
  DATA_hooks().NET_readTimeoutMs = []() -> int32_t { return 10000; };
  PPO_registerName("Speed");
  FakeController::stores = {{"Speed", "75"}};
  struct Step {
    int64_t takesMs;
    int result;
    const char* shown;
  } const steps[] = {
      {20, 1, "75"},              // a good read
      {9900, 1, "75"},            // slow, but it answers
      {5, 0, "75"},               // a quick failure: the warning count applies
      {10000, 0, "Not available"},  // a read that waited out its time-out
      {20, 1, "75"},              // the reads answer again
      {10050, 0, "Not available"},
  };
  int n = 0;
  for (const Step& step : steps) {
    // Step 3 is only the second failure in a row, below the warning count of 3, so its mark can
    // come only from the 10000 ms wait. A wait of exactly the time-out counts as one. The fake
    // stores 75 in the failing steps too, so the mark has to be set after the read returns.
    FakeController::readTakesMs = step.takesMs;
    FakeController::readResult = step.result;
    EXPECT_EQ(PPO_refresh(0), step.result) << "step " << n;
    EXPECT_STREQ(PPO_getValue("Speed"), step.shown) << "step " << n;
    ++n;
  }
  EXPECT_NE(logText().find("Failed to update PPOs!"), std::string::npos) << logText();
}

// Replies that may leave a variable out (datagrams, return files, value lists): one
// that no reply carries for more than the allowed reads gets the mark, named once;
// the next reply that carries it clears the mark.
TEST_F(PpoStoreTest, AVariableTheRepliesLeaveOutGetsTheMarkAfterTheAllowedReads) {
  DATA_hooks().VM_failuresUntilWarn = []() -> int32_t { return 3; };
  EXPECT_EQ(PPO_unansweredReadsAllowed(), 3);
  for (const char* n : {"A", "B", "C"}) PPO_registerName(n);
  // Plays one reply: stores what it carried, then ages the rest. The result is the number of
  // variables that got the mark in this read, not of all marked ones.
  auto read = [](std::map<std::string, std::string> values) {
    for (auto& [name, value] : values) PPO_storeValue(PPO_find(name.c_str()), nullptr, value.c_str());
    return PPO_ageUnanswered("Test", PPO_unansweredReadsAllowed());
  };
  EXPECT_EQ(read({{"A", "1"}, {"B", "2"}, {"C", "3"}}), 0);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read({{"A", std::to_string(i)}}), 0);
    EXPECT_STREQ(PPO_getValue("B"), "2");
  }
  EXPECT_EQ(logText().find("no value for PPO"), std::string::npos) << logText();
  // The third read without B and C marks both at once, hence 2, and one log line covers them: it
  // names B and counts C as "1 more".
  EXPECT_EQ(read({{"A", "5"}}), 2);
  EXPECT_STREQ(PPO_getValue("B"), "Not available");
  EXPECT_STREQ(PPO_getValue("C"), "Not available");
  EXPECT_TRUE(PPO_nameHasFailedMark("B"));
  EXPECT_FALSE(PPO_nameHasFailedMark("A"));
  EXPECT_NE(logText().find("Test: no value for PPO \"B\" and 1 more in 3 reads: not available"), std::string::npos)
      << logText();
  const size_t before = logText().size();
  // B and C are still missing but already marked, so neither is counted or named again.
  EXPECT_EQ(read({{"A", "6"}}), 0);
  EXPECT_EQ(logText().find("no value for PPO", before), std::string::npos) << "named once";
  EXPECT_EQ(read({{"A", "7"}, {"B", "9"}}), 0);
  EXPECT_STREQ(PPO_getValue("B"), "9");
  EXPECT_FALSE(PPO_nameHasFailedMark("B"));
  EXPECT_TRUE(PPO_nameHasFailedMark("C"));
  // A refusal of a marked value is reported once per outage of the variable.
  PpoEntry* c = PPO_find("C");
  // The first call uses up the report. Marking everything again at 681 starts no new outage for a
  // variable already marked; only a stored value followed by a new mark does, as the last three
  // lines show.
  EXPECT_TRUE(PPO_firstRefusalSinceMark(c));
  EXPECT_FALSE(PPO_firstRefusalSinceMark(c));
  PPO_markAllUnavailable();
  EXPECT_FALSE(PPO_firstRefusalSinceMark(c));
  PPO_storeValue(c, nullptr, "4");
  PPO_markFailed(c);
  EXPECT_TRUE(PPO_firstRefusalSinceMark(c));
}

TEST_F(PpoStoreTest, OrderTextIsResentOnlyWhenChangedEveryTwentyFirstCycleOrAfterAFailure) {
  // The result tells whether the text differs from the one built before: 1 for the first text and
  // after new names, 0 when the same text comes out.
  EXPECT_EQ(PPO_buildOrderList("C1", 500), 1);
  EXPECT_STREQ(PPO_orderText(), "C1+dummy+500");
  PPO_registerName("A");
  PPO_registerName("B");
  EXPECT_EQ(PPO_buildOrderList("C1", 500), 1);
  EXPECT_STREQ(PPO_orderText(), "C1+dummy+500+A+B");
  EXPECT_EQ(PPO_buildOrderList("C1", 500), 0);

  // Starts again with the same two names, so that the counting of cycles begins at the first
  // refresh.
  PPO_clearList();
  PPO_registerName("A");
  PPO_registerName("B");
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(orders(), 1);
  for (int cycle = 2; cycle <= 20; ++cycle) PPO_refresh(0);
  EXPECT_EQ(orders(), 1) << "unchanged order within 20 cycles";
  EXPECT_EQ(reads(), 20);
  PPO_refresh(0);
  EXPECT_EQ(orders(), 2) << "the 21st cycle sends it again";

  FakeController::readResult = 0;
  // The failed cycle only notes that the order must go out again. The count is taken after it, so
  // the next cycle's order is the one that shows.
  PPO_refresh(0);
  FakeController::readResult = 1;
  int before = orders();
  PPO_refresh(0);
  EXPECT_EQ(orders(), before + 1) << "after a failure";
  PPO_refresh(0);
  EXPECT_EQ(orders(), before + 1);
  PPO_registerName("C");
  PPO_refresh(0);
  EXPECT_EQ(orders(), before + 2) << "a new variable changes the order";
  EXPECT_EQ(calls().back(), "read");
}

TEST_F(PpoStoreTest, OrderTextStopsAtItsLimitCountingThePrefix) {
  // "CLIENT+dummy+500+" is 17 bytes; names of 99 bytes take 100 with their '+'.
  const std::string client = "CLIENT";
  // The '+' before the first name belongs to the prefix, so 6 + 11 = 17 bytes come before it.
  size_t prefix = client.size() + std::strlen("+dummy+500+");
  // Whole division: a name that would fit only in part is left out entirely, not cut.
  size_t fitting = (PPO_ORDER_LIMIT - prefix) / 100;
  for (size_t i = 0; i < fitting + 5; ++i) {
    std::string name = std::to_string(i);
    // Filling up behind the running number gives every name 99 bytes and keeps them distinct;
    // equal names would share one entry and shorten the text.
    name += std::string(99 - name.size(), 'n');
    PPO_registerName(name.c_str());
  }
  PPO_buildOrderList(client.c_str(), 500);
  size_t length = std::strlen(PPO_orderText());
  EXPECT_LE(length, static_cast<size_t>(PPO_ORDER_LIMIT));
  // Each name is counted with a '+' after it, but the last one has none, hence the 1 taken off.
  EXPECT_EQ(length, prefix + fitting * 100 - 1);
  EXPECT_LT(length, static_cast<size_t>(PPO_BUFFER_SIZE));
}

TEST_F(PpoStoreTest, SkipFlagStopsReadingWithoutCountingFailures) {
  PPO_registerName("A");
  CO_setValue("LV_SkipPPORefresh", "1");
  EXPECT_EQ(PPO_refresh(0), 0);
  EXPECT_EQ(reads(), 0);
  EXPECT_EQ(PPO_failureCount(), 0);
  // Only the exact text "1" stops the reading; with a blank after it the refresh runs as usual.
  CO_setValue("LV_SkipPPORefresh", "1 ");
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(reads(), 1);
}

TEST_F(PpoStoreTest, APageWithoutVariablesNeverCallsTheProtocol) {
  // With nothing registered there is nothing to ask for, so the refresh counts as good and the
  // values as current.
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(PPO_valuesCurrent(), 1);
}

TEST_F(PpoStoreTest, ProtocolTypesFailUntilTheirModuleRegisters) {
  PPO_registerName("A");
  for (int32_t type : {1, 2, 3, 5, 7, 8, 10, 11, 20, 22}) {
    PPO_setProtocol(type, nullptr);
    PPO_link().controllerType = type;
    EXPECT_EQ(PPO_refreshByTarget(1, 1000), 0) << type;
    EXPECT_EQ(PPO_setValue("A", "1", 256), 0) << type;
  }
  // These types have no protocol registered here, yet reads and writes report success.
  for (int32_t type : {0, 13, 14}) {
    PPO_link().controllerType = type;
    EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1) << type;
    EXPECT_EQ(PPO_setValue("A", "1", 256), 1) << type;
  }
}

TEST_F(PpoStoreTest, NonAsciiWriteIsConvertedToTheServerCodePageExactlyOnceForEveryType) {
  CP_setDefault();
  PPO_link().serverUtf8 = 0;
  PPO_registerName("V");
  // Static because the lambda below captures nothing and could not reach an ordinary local.
  static std::string posted;
  PCV_transport().post = [](int32_t, const char*, const char* body, const char*) -> int32_t {
    posted = body;
    return 200;
  };
  for (int32_t type : {1, 2, 3, 5, 7, 8, 10, 11, 12, 20, 22}) {
    PPO_link().controllerType = type;
    // PPO_setProtocol gets a pointer to this copy, so it must outlive the call. The copy keeps the
    // other entries of the type's protocol and replaces only write; type 12 keeps its own write
    // and is watched through the post function.
    static PpoProtocol recording;
    recording = *PPO_protocol(type);
    if (type != 12) {
      recording.write = FakeController::write;
      PPO_setProtocol(type, &recording);
    }
    FakeController::lastWrite.clear();
    posted.clear();
    EXPECT_EQ(PPO_setValue("V", "\xC3\xA4\xE2\x82\xAC", 256), 1) << type;  // "ä€"
    std::string seen = type == 12 ? posted : FakeController::lastWrite;
    // The five UTF-8 bytes become two, E4 for the first character and 80 for the second. A missing
    // conversion would leave five bytes, and a second one would treat these two as UTF-8.
    EXPECT_EQ(seen, type == 12 ? "V=\xE4\x80" : "\xE4\x80") << type;
    PPO_setProtocol(type, nullptr);
  }
}

// A value the controller took is the variable's until the next read: a second
// increment before the read-back counts from it. A refused write changes nothing.
TEST_F(PpoStoreTest, AWriteTheControllerTookIsTheValueUntilTheNextRead) {
  PPO_registerName("Count");
  PPO_storeValue(PPO_find("Count"), nullptr, "10");
  ASSERT_EQ(PPO_setValue("Count", "11", 256), 1);
  EXPECT_STREQ(PPO_getValue("Count"), "11");
  // The new value is worked out from what the store shows, 11, so 12 goes out. Were the store
  // still at 10, the second tap would send 11 again.
  ASSERT_EQ(PPO_setValue("Count", std::to_string(std::atoi(PPO_getValue("Count")) + 1).c_str(), 256), 1);
  EXPECT_EQ(FakeController::lastWrite, "12") << "the second tap counts";
  FakeController::writeResult = 0;
  EXPECT_EQ(PPO_setValue("Count", "99", 256), 0);
  EXPECT_STREQ(PPO_getValue("Count"), "12") << "a refused write is no value";
}

// The value a write leaves is shown as a read of it would be: a variable the page
// names by its address, scaled by the symbol of that address (raw = shown * 10), read
// 100 shows 10; writing 11 sends 110 and shows 11, and a second "+1" sends 120.
TEST_F(PpoStoreTest, AWrittenValueIsShownScaledAsAReadOneIs) {
  static char scaled[] = "Scaled";
  DataHooks& h = DATA_hooks();
  h.TCR_isActive = [] { return true; };
  h.TCR_findByName = [](const char*) -> TcrEntry* { return nullptr; };
  h.TCR_findByAddress = [](const char* a) -> TcrEntry* {
    return a != nullptr && std::string(a) == "MW10" ? reinterpret_cast<TcrEntry*>(scaled) : nullptr;
  };
  // The two hooks undo each other: this one divides a raw value by 10 for showing, the other
  // multiplies an entry by 10 for sending. The number is worked out before snprintf writes, so
  // text can be source and target at once.
  h.FMT_applyTcrScaling = [](TcrEntry* e, char* text) {
    if (e == nullptr) return 0;
    std::snprintf(text, 256, "%d", std::atoi(text) / 10);
    return 1;
  };
  h.FMT_checkAndConvertEntry = [](const char* name, char* text, int32_t*) {
    if (std::string(name) != "MW10") return 0;
    std::snprintf(text, 256, "%d", std::atoi(text) * 10);
    return 1;
  };
  PPO_registerName("MW10");
  ASSERT_EQ(PPO_find("MW10")->symbol, nullptr) << "named by its address, not by its symbol";
  PPO_storeValue(PPO_find("MW10"), "MW10", "100");
  EXPECT_STREQ(PPO_getValue("MW10"), "10");
  // The text sent is 110, but the store must put 11 back on show. Keeping the raw 110 would make
  // the next "+1" start from the wrong number.
  ASSERT_EQ(PPO_setValue("MW10", "11", 256), 1);
  EXPECT_EQ(FakeController::lastWrite, "110");
  EXPECT_STREQ(PPO_getValue("MW10"), "11");
  ASSERT_EQ(PPO_setValue("MW10", std::to_string(std::atoi(PPO_getValue("MW10")) + 1).c_str(), 256), 1);
  EXPECT_EQ(FakeController::lastWrite, "120") << "the second tap counts from what was shown";
}

TEST_F(PpoStoreTest, WriteRefusedByTheEntryCheckIsNotSent) {
  PPO_registerName("V");
  // The hook changes the text even when it refuses it, so the refusal must come from accept and
  // not from the return value, which is 1 in both cases.
  DATA_hooks().FMT_checkAndConvertEntry = [](const char*, char* text, int32_t* accept) {
    if (std::string(text) == "bad") *accept = 0;
    std::strcat(text, "!");
    return 1;
  };
  EXPECT_EQ(PPO_setValue("V", "bad", 256), 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(PPO_setValue("V", "ok", 256), 1);
  EXPECT_EQ(FakeController::lastWrite, "ok!");
  // With linkMode 0 the same entry that was just accepted is refused.
  PPO_link().linkMode = 0;
  EXPECT_EQ(PPO_setValue("V", "ok", 256), 0);
}

TEST_F(PpoStoreTest, DialogVariablesAreAppendedAndCutBackAThousandTimes) {
  // Enough names that dialog variables share hash chains with page variables.
  constexpr int PAGE = 300, DIALOG = 100;
  auto pageName = [](int i) { return "P" + std::to_string(i); };
  for (int i = 0; i < PAGE; ++i) {
    PPO_registerName(pageName(i).c_str());
    // Each variable holds its own name as value, so the check after the rounds notices an entry
    // whose memory a dialog has overwritten.
    PPO_storeValue(PPO_find(pageName(i).c_str()), nullptr, pageName(i).c_str());
  }
  for (int round = 0; round < 1000; ++round) {
    // The heap position is taken before the dialog mark and put back after the list is cut. In the
    // other order the table would still point at entries whose memory is already free for reuse.
    uint32_t heapMark = MU_getHeapPosition();
    PPO_markDialogStart();
    // The round number makes the names new each time, so an entry left over from an earlier round
    // cannot be mistaken for a fresh registration.
    auto dialogName = [round](int k) { return "D" + std::to_string(round) + "_" + std::to_string(k); };
    for (int k = 0; k < DIALOG; ++k) {
      PPO_registerName(dialogName(k).c_str());
      PpoEntry* entry = PPO_find(dialogName(k).c_str());
      ASSERT_NE(entry, nullptr) << dialogName(k);
      PPO_storeValue(entry, nullptr, dialogName(k).c_str());
    }
    ASSERT_EQ(PPO_count(), PAGE + DIALOG);
    for (int k = 0; k < DIALOG; ++k) ASSERT_STREQ(PPO_getValue(dialogName(k).c_str()), dialogName(k).c_str());
    PPO_truncateList();
    // The table lets go of them before their memory is handed out again.
    ASSERT_EQ(PPO_find(dialogName(DIALOG / 2).c_str()), nullptr) << round;
    MU_setHeapPosition(heapMark);
    ASSERT_EQ(PPO_count(), PAGE);
    // The tail must be back on the last page variable, or the next dialog would be appended behind
    // an entry that is gone.
    ASSERT_EQ(PPO_list().tail->data, PPO_find(pageName(PAGE - 1).c_str()));
  }
  for (int i = 0; i < PAGE; ++i) {
    PpoEntry* entry = PPO_find(pageName(i).c_str());
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_STREQ(entry->value, pageName(i).c_str());
  }
  EXPECT_EQ(PPO_find("D999_0"), nullptr);
}

TEST_F(PpoStoreTest, ADialogOverAnEmptyPageTakesItsTableWithIt) {
  // Nothing is registered yet, so what the store allocates for its first variable lies above this
  // position and goes with the dialog. Registering E afterwards shows that the store starts anew
  // and does not use the old table.
  uint32_t heapMark = MU_getHeapPosition();
  PPO_markDialogStart();
  PPO_registerName("D");
  PPO_truncateList();
  EXPECT_EQ(PPO_find("D"), nullptr);
  MU_setHeapPosition(heapMark);
  EXPECT_EQ(PPO_count(), 0);
  PPO_registerName("E");
  EXPECT_NE(PPO_find("E"), nullptr);
}

TEST_F(PpoStoreTest, StoredValuesComeFromTheServerCodePageAndAreCut) {
  CP_setDefault();
  PPO_registerName("A");
  PPO_link().serverUtf8 = 0;
  // The single byte E4 of the server's code page becomes the two UTF-8 bytes C3 A4 on the way in.
  PPO_storeValue(PPO_find("A"), nullptr, "\xE4");
  EXPECT_STREQ(PPO_getValue("A"), "\xC3\xA4");
  PPO_link().serverUtf8 = 1;
  PPO_storeValue(PPO_find("A"), nullptr, std::string(400, 'x').c_str());
  // Of the 400 characters 255 stay, which with the terminator fills 256 bytes.
  EXPECT_EQ(std::strlen(PPO_getValue("A")), 255u);
  // The name was not registered before, so storing by name creates the entry; "%20" is decoded to
  // a blank.
  EXPECT_EQ(PPO_storeByName("fromUrl", "a%20b"), 1);
  EXPECT_STREQ(PPO_getValue("fromUrl"), "a b");
}

}  // namespace

namespace {

struct Redundancy {
  static inline int32_t bits = 0;
  static inline int32_t watch[2] = {};
  static inline char watchName[256] = "Watch";
  static inline int readResult = 1;
};
// Only the refresh and the write are filled in. The refresh returns the chosen result and stores
// nothing, so the test sets the watch variable by hand.
constexpr PpoProtocol FAKE_CODESYS{[](int, uint32_t) { return Redundancy::readResult; }, nullptr, nullptr, nullptr,
                                   FakeController::write, false};

TEST_F(PpoStoreTest, AFailedReadOnARedundantSystemSwitchesToTheOther) {
  DataHooks& h = DATA_hooks();
  // Bits 0 and 1 stand for the systems at index 0 and 1, so 3 means both are present. The watch
  // values start at 9 so that a cleared 0 or a read 1 can be told apart from an untouched one.
  Redundancy::bits = 3;
  Redundancy::watch[0] = Redundancy::watch[1] = 9;
  h.redundancyState = [] { return &Redundancy::bits; };
  h.redundantUrl = [](int i) { return i == 0 ? "http://a/" : "http://b/"; };
  h.clearRedundantSystem = [](int i) {
    calls().push_back("clear:" + std::to_string(i));
    Redundancy::watch[i] = 0;
  };
  h.setRedundantWatchValue = [](int i, int32_t v) { Redundancy::watch[i] = v; };
  h.redundancyWatchName = [] { return Redundancy::watchName; };
  h.VM_startUrl = [](const char* url) {
    calls().push_back(std::string("start:") + url);
    // Takes over the new address, so that the next refresh counts as one on system 0.
    CO_setValue("@CURRENT_URL", url);
  };
  // Ten failures before a warning shows that the switch does not wait for that count: the first
  // failed read brings it.
  h.VM_failuresUntilWarn = []() -> int32_t { return 10; };
  PPO_link().controllerType = 11;
  PPO_setProtocol(11, &FAKE_CODESYS);
  PPO_registerName("Watch");
  CO_setValue("@CURRENT_URL", "http://b/");

  Redundancy::readResult = 0;
  EXPECT_EQ(PPO_refresh(0), 0);
  // The current address is that of index 1, so its bit goes from 3 and leaves 1; that system is
  // cleared before the other's address is started.
  EXPECT_EQ(Redundancy::bits, 1) << "system B's bit goes";
  EXPECT_EQ(calls(), (std::vector<std::string>{"clear:1", "start:http://a/"}));

  Redundancy::readResult = 1;
  PPO_storeValue(PPO_find("Watch"), nullptr, "1");
  EXPECT_EQ(PPO_refresh(0), 1);
  // The watch value goes to the system now in use, index 0; index 1 keeps the 0 from its clearing.
  EXPECT_EQ(Redundancy::watch[0], 1);
  EXPECT_EQ(Redundancy::watch[1], 0);
  // A read that brought no value of the watch variable is no watch value of 0: the
  // last one read stays.
  PPO_markFailed(PPO_find("Watch"));
  EXPECT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(Redundancy::watch[0], 1);
}

}  // namespace
