// The named-list alarm CGI against the controller simulator: the status replies of
// both versions, block queries with their options, values that must arrive as
// they are, error codes, acknowledging and deleting, and the "plc?" variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarm_fixture.h"
#include "core/config_record.h"
#include "net/corva_fixture.h"

namespace {

using alarmtest::AlarmTest;

// The macro decides how a list loads in these tests: kHis and kDef fetch one page of rows at a
// time, as history and as active alarms, while kFull loads a whole history through its
// "LoadAlrsAction." variable.
const std::string kHis = "@MACROALRHISONAlarmsList.H1";
const std::string kDef = "@MACROALRDEFONAlarmsList.D1";
const std::string kFull = "@MACROALRHISOFFAlarmsList.F1";

// %xx of a query value back to its bytes.
std::string decoded(const std::string& text) {
  // A '%' with fewer than two characters behind it is copied as it stands, and so is a '+', which
  // is not taken for a space. Two characters that are no number, such as "%zz", make std::stoi
  // throw and fail the test.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of a parameter of a query, "(none)" when it is not there.
std::string param(const std::string& query, const std::string& name) {
  // The query is split at '&' before anything is decoded, so a "%26" inside a value cannot end
  // that value. The last pair has no '&' behind it: end becomes the query's size, and pos = size +
  // 1 then ends the loop.
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(pos, end - pos);
    // The name must start the pair and be followed by '=', so "TID" does not match "filterTID=7".
    // The first match wins, and a parameter that is there but empty gives "" rather than "(none)".
    if (pair.rfind(name + "=", 0) == 0) return decoded(pair.substr(name.size() + 1));
    pos = end + 1;
  }
  return "(none)";
}

// Base of the tests below. Its list() stores the list name and the version before it makes the
// object, so the first update already sends its status query in the form of that version.
class AlarmCgi : public AlarmTest {
 protected:
  // A list object of the macro on list `name` of CGI version `version` ("Version.").
  FileViewerObject* list(const std::string& macro, const std::string& name, int version = 1) {
    set(macro, "AlarmsListNr.", name);
    set(macro, "Version.", std::to_string(version));
    return viewer(macro);
  }
};

// ---------------------------------------------------------------- status

TEST_F(AlarmCgi, StatusRepliesOfBothVersionsParseWhateverTheFirstLineHolds) {
  // The service field is the status version times 100, so "2.01" gives 201. A counter of -1 means
  // that none is known. A status that is refused leaves no partial result: version and counts stay
  // 0 even when the fields before the bad one were good.
  struct Case {
    const char* name;
    int version;  // "Version."
    std::string settings;
    bool parsed;
    int32_t service, active, history, block, counter;
  } cases[] = {
      {"version 2 after a short first line", 20, "status=2.01;5;0;120;20;7", true, 201, 5, 120, 20, 7},
      {"version 2 after a 300-byte first line", 20, "first=" + std::string(300, 'x') + "&status=2.01;5;0;120;20;7",
       true, 201, 5, 120, 20, 7},
      {"version 1.00 needs no counter", 1, "status=1.00;5;0;120;20", true, 100, 5, 120, 20, -1},
      {"the largest counts", 1, "status=1.00;2147483647;0;2147483647;20", true, 100, 2147483647, 2147483647, 20, -1},
      {"version 1.50 without a counter", 1, "status=1.50;5;0;120;20", false, 0, 0, 0, 0, -1},
      {"an unsupported version", 1, "status=3.00;5;0;120;20;1", false, 0, 0, 0, 0, -1},
      {"a missing field", 1, "status=1.00;5;0;120", false, 0, 0, 0, 0, -1},
      {"a version past every number", 1, "status=333333333311.2;0;105;127;0;7", false, 0, 0, 0, 0, -1},
      {"a negative history count", 1, "status=1.00;5;0;-2147483648;20", false, 0, 0, 0, 0, -1},
      {"a negative block size", 20, "status=2.01;5;0;120;-20;7", false, 0, 0, 0, 0, -1},
      // Counts past 32 bits, which an int32 would wrap into a count of 1, 5 or 20.
      {"a history count below -2^32", 1, "status=1.00;5;0;-4294967295;20", false, 0, 0, 0, 0, -1},
      {"an active count below -2^32", 1, "status=1.00;-4294967291;0;120;20", false, 0, 0, 0, 0, -1},
      {"a history count above 2^32", 20, "status=2.01;5;0;4294967297;20;7", false, 0, 0, 0, 0, -1},
      {"a history count above INT32_MAX", 1, "status=1.00;5;0;2147483648;20", false, 0, 0, 0, 0, -1},
      {"a block size below -2^32", 20, "status=2.01;5;0;120;-4294967276;7", false, 0, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    configure("S1", c.settings);
    FileViewerObject* v = list(kHis, "S1", c.version);
    ASSERT_NE(v, nullptr);
    update(v);
    AlarmListCtx* x = ctx(v);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->version, c.service);
    EXPECT_EQ(x->activeCount, c.active);
    EXPECT_EQ(x->historyCount, c.history);
    EXPECT_EQ(x->blockSize, c.block);
    EXPECT_EQ(x->changeCounter, c.counter);
    const std::vector<std::string> qs = queries();
    ASSERT_FALSE(qs.empty());
    // The form of the query follows the page's "Version." and not the version in the reply, which
    // is not known yet when this first query goes out.
    EXPECT_EQ(qs[0], c.version >= 20 ? "cgiVer=2&list=S1&action=sta" : "list=S1&action=configNSta");
    // A list that answers a status fetches its first page; one that does not, nothing.
    EXPECT_EQ(hasQuery(qs, "startLine="), c.parsed);
    // Compared as two booleans, so the check works both ways: a refused status must leave the
    // message and an accepted one must not.
    EXPECT_EQ(env.log().find("Failed to parse the response!") != std::string::npos, !c.parsed);
  }
}

// ---------------------------------------------------------------- blocks

TEST_F(AlarmCgi, BlockQueriesCarryTheModesThatAreSet) {
  // endLine is inclusive: a history page of 10 rows is 0 to 9, and the 5 active alarms are 0 to 4.
  // Modes that are 0 are left out of the history queries and of the version 1 active list, but the
  // version 2 active list sends its sort and filter modes even when they are 0.
  struct Case {
    const char* name;
    std::string macro;
    int version;
    int sort, filter, ack;
    std::string tids;
    std::string query;  // the block query
  } cases[] = {
      {"history, filter mode only", kHis, 1, 0, 2, 0, "", "list=Q&action=loadHistory&startLine=0&endLine=9&filterON=2"},
      {"history, all three", kHis, 1, 1, 3, 1, "",
       "list=Q&action=loadHistory&startLine=0&endLine=9&sortTON=1&filterON=3&filterACK=1"},
      {"history, a trimmed type filter", kHis, 1, 0, 0, 0, " 12,14 ",
       "list=Q&action=loadHistory&startLine=0&endLine=9&filterTID=12,14"},
      {"history, type filter 0 is none", kHis, 1, 0, 0, 0, "0", "list=Q&action=loadHistory&startLine=0&endLine=9"},
      {"version 2 history", kHis, 20, 2, 0, 0, "7", "cgiVer=2&list=Q&action=lhis&startLine=0&endLine=9&sortTON=2&TID=7"},
      {"active list", kDef, 1, 1, 4, 0, "", "list=Q&action=loadDefOverview&startLine=0&endLine=4&sortTON=1&filterON=4"},
      {"version 2 active list", kDef, 20, 0, 0, 0, "", "cgiVer=2&list=Q&action=ldef&startLine=0&endLine=4&sortTON=0&filterON=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPage();
    configure("Q", "history=150&active=5&block=20");
    set(c.macro, "SortMode.", std::to_string(c.sort));
    set(c.macro, "FilterMode.", std::to_string(c.filter));
    set(c.macro, "FilterAckMode.", std::to_string(c.ack));
    set(c.macro, "FilterTIDs.", c.tids);
    FileViewerObject* v = list(c.macro, "Q", c.version);
    update(v);
    const std::vector<std::string> qs = queries();
    // One update sends both requests, the status at index 0 and the first page at index 1. Any
    // further request would be a fault of its own, hence the exact count.
    ASSERT_EQ(qs.size(), 2u);
    EXPECT_EQ(qs[1], c.query);
  }
}

TEST_F(AlarmCgi, PageValuesArriveAsTheyAreWithoutAddingParameters) {
  // The name holds the characters that have a meaning in a query: separator, fragment mark,
  // escape, plus and equals sign. The simulator's settings take it already encoded, the object
  // gets it plain.
  const std::string name = "A&B #1 %+=x";
  configure("A%26B%20%231%20%25%2B%3Dx", "history=30&block=20");
  set(kHis, "FilterTIDs.", "1,2 3&action=del");
  set(kHis, "FilterPrios.", "4#5");
  FileViewerObject* v = list(kHis, name, 20);
  update(v);
  // The simulator knew the list by its name: its status came back.
  EXPECT_EQ(ctx(v)->historyCount, 30);
  const std::vector<std::string> qs = queries();
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(param(qs[1], "list"), name);
  // This comparison shows whether the '&' was encoded: sent raw, it would end the value at "1,2
  // 3". The check of "action" below could miss that, as param() returns the first match.
  EXPECT_EQ(param(qs[1], "TID"), "1,2 3&action=del");
  EXPECT_EQ(param(qs[1], "prio"), "4#5");
  EXPECT_EQ(param(qs[1], "action"), "lhis");
  // A raw space would end the target in the HTTP request line, so the space of the name and that
  // of the type filter must both be encoded.
  EXPECT_EQ(qs[1].find(' '), std::string::npos);
}

TEST_F(AlarmCgi, AFilterThatWouldPassTheQueryLimitIsLeftOut) {
  configure("Q", "history=30&block=20");
  // Values of 255 bytes (the CO's buffer), 765 bytes encoded each.
  set(kHis, "FilterTIDs.", std::string(255, '&'));
  set(kHis, "FilterPrios.", std::string(255, '#'));
  set(kHis, "FilterGrp1s.", "3");
  FileViewerObject* v = list(kHis, "Q", 20);
  update(v);
  const std::vector<std::string> qs = queries();
  ASSERT_EQ(qs.size(), 2u);
  // The query is 49 bytes up to endLine=9, and "&TID=" with 765 encoded bytes makes it 819.
  // "&prio=" with another 765 would bring it to 1590, past the limit, so that filter is dropped
  // whole rather than cut. The short grp1 is sent all the same.
  EXPECT_EQ(param(qs[1], "TID"), std::string(255, '&'));
  EXPECT_EQ(param(qs[1], "prio"), "(none)");
  EXPECT_EQ(param(qs[1], "grp1"), "3");
  EXPECT_LT(qs[1].size(), 1499u);
}

TEST_F(AlarmCgi, TheQuietCodeIsSilentAndOtherCodesResetThePage) {
  for (int version : {1, 20}) {
    SCOPED_TRACE(version);
    freshPage();
    configure("E", "history=150&block=20");
    FileViewerObject* v = list(kHis, "E", version);
    update(v);
    AlarmListCtx* x = ctx(v);
    // Page and counter get values that differ from their reset values, in the context as well as
    // in the page variable, so that a reset can be told from a value that was never set.
    x->pageNr = 3;
    set(kHis, "PageNr.", "3");
    x->changeCounter = 7;
    // The log keeps growing, so the search for "Error" covers just the text added after this
    // point.
    const size_t logBefore = env.log().size();

    change("E", "reply=-1335");
    EXPECT_EQ(ALR_loadBlock(x, 30, 10, 0, 0), 1);
    EXPECT_EQ(x->changeCounter, -1);
    EXPECT_EQ(x->pageNr, 3);
    EXPECT_EQ(env.log().substr(logBefore).find("Error"), std::string::npos) << env.log().substr(logBefore);

    change("E", "reply=-3");
    // Any page but the first may be the wrong place after an error, so the failed load (0) puts
    // both the context and the page variable back to 0.
    EXPECT_EQ(ALR_loadBlock(x, 30, 10, 0, 0), 0);
    EXPECT_EQ(x->pageNr, 0);
    EXPECT_EQ(get(kHis, "PageNr."), "0");
    EXPECT_NE(env.log().find("AL-Error: -3"), std::string::npos);
    EXPECT_NE(env.log().find("Failed to load alarm block!"), std::string::npos);
  }
}

// ---------------------------------------------------------------- acknowledge, delete, maintenance

TEST_F(AlarmCgi, CommandsSendTheirQueryAndResetTheCommandVariable) {
  struct Case {
    const char* command;
    int version;
    std::string query;  // "" none
    const char* log;    // a log text it leaves, or null
  } cases[] = {
      {"ACKALRSLIST", 1, "list=C&action=acknowledge&completList=1", nullptr},
      {"DELALRSLIST", 20, "cgiVer=2&list=C&action=del&all=1", nullptr},
      {"CLEARTRGTLOGFILES", 1, "list=C&action=clearLogFiles", nullptr},
      {"RESTARTTRGTALARMING", 20, "cgiVer=2&list=C&action=reinitAlarming", nullptr},
      {"ACKALRSSOMETHING", 1, "", "Unknown Alarm Action [ACKALRSSOMETHING]"},
      {"BOGUS", 1, "", "Unknown Alarm Action [BOGUS]"},
      {"ACKALRSHISADV", 20, "", nullptr},  // every ACK variable empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    freshPage();
    configure("C", "history=40&block=20");
    FileViewerObject* v = list(kHis, "C", c.version);
    update(v);
    // queries() hands over the requests made since its last call. This call drops those of the
    // first update, so that the next one holds the command's request alone.
    queries();
    set(kHis, "SelAlrsTypesAct.", c.command);
    ALR_runListAction(ctx(v));
    const std::vector<std::string> qs = queries();
    EXPECT_EQ(qs, c.query.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.query});
    // The variable goes back to "0" for unknown commands and for those that send nothing, too;
    // otherwise the same command would still stand there at the next look.
    EXPECT_EQ(get(kHis, "SelAlrsTypesAct."), "0");
    if (c.log != nullptr) {
      EXPECT_NE(env.log().find(c.log), std::string::npos);
    }
  }
}

TEST_F(AlarmCgi, AdvancedAcknowledgeSendsTheSetVariablesInOneRequest) {
  configure("C", "history=40&block=20");
  FileViewerObject* v = list(kHis, "C", 20);
  update(v);
  queries();
  set(kHis, "ACKItems.", "0");
  set(kHis, "ACKTIDs.", "-1");
  set(kHis, "ACKGrp2s.", "3,4");
  set(kHis, "ACKPrios.", "2");
  set(kHis, "SelAlrsTypesAct.", "ACKALRSHISADV");
  ALR_runListAction(ctx(v));
  // "0" and "-1" both count as not set, as do the variables that were never stored, so just grp2
  // and prio go out. The query has its own order, whatever the order of the set() calls.
  EXPECT_EQ(queries(), std::vector<std::string>{"cgiVer=2&list=C&action=ack&grp2=3,4&prio=2"});

  for (const char* word : {"ACKItems.", "ACKTIDs.", "ACKGrp1s.", "ACKGrp2s.", "ACKGrp3s.", "ACKGrp4s.", "ACKPrios."})
    set(kHis, word, "0");
  set(kHis, "SelAlrsTypesAct.", "ACKALRSHISADV");
  ALR_runListAction(ctx(v));
  EXPECT_TRUE(queries().empty());
}

TEST_F(AlarmCgi, AMultiSelectionAcknowledgesEachRowWithAValueOnce) {
  // The middle line does not parse: its row has no item column.
  configure("M", "history=3&block=20&version=2.00&lines=1;101;0;0;0;1;5F3A1B00;0;0;0;0\\n"
                 "garbage\\n3;103;0;0;0;1;5F3A1B00;0;0;0;0\\nend");
  FileViewerObject* v = list(kHis, "M", 20);
  paint(v);
  queries();
  // The line that does not parse still takes a row, so marks 0, 1 and 2 all point at existing
  // rows. The middle one has no item to send and is passed over, which leaves the requests for
  // items 1 and 3.
  ASSERT_EQ(v->lineCount, 3);
  // The grid's multiple selection (a mode of the page's properties) with three marks.
  v->mode |= FV_MODE_MULTI;
  v->marked[0] = 0, v->marked[1] = 1, v->marked[2] = 2;
  v->markedCount = 3;
  set(kHis, "SelAlrsTypesAct.", "ACKALRSHISITEMS");
  ALR_runListAction(ctx(v));
  EXPECT_EQ(queries(), (std::vector<std::string>{"cgiVer=2&list=M&action=ack&item=1",
                                                 "cgiVer=2&list=M&action=ack&item=3"}));
  EXPECT_EQ(v->markedCount, 0);
}

TEST_F(AlarmCgi, DeletingEveryRowStartsThePagingAgain) {
  configure("P", "history=150&block=20");
  FileViewerObject* v = list(kHis, "P");
  update(v);
  set(kHis, "PageNr.", "1");
  update(v);
  AlarmListCtx* x = ctx(v);
  // The list must really stand on page 1, with its block at row 10; on page 0 the zeros expected
  // below would prove nothing.
  ASSERT_EQ(x->pageNr, 1);
  ASSERT_EQ(x->blockStart, 10);
  set(kHis, "SelAlrsTypesAct.", "DELALRSLIST");
  ALR_runListAction(x);
  EXPECT_EQ(x->pageNr, 0);
  EXPECT_EQ(x->blockStart, 0);
  EXPECT_EQ(x->nextLine, 0);
  EXPECT_EQ(get(kHis, "PageNr."), "0");
  EXPECT_EQ(get(kHis, "MaxPageNr."), "0");
}

// An acknowledgement or a deletion is done only when the service answers with the
// number of rows it hit; every other 200 is the failure message, and a deletion
// that was not done leaves the paging as it is. Both HTTP engines.
class AlarmCgiReplies : public AlarmCgi, public ::testing::WithParamInterface<int32_t> {
 protected:
  // The engine is chosen after the base set-up, so nothing done there can replace the parameter's
  // value.
  void SetUp() override {
    AlarmCgi::SetUp();
    cfg.mfc_http_en = GetParam();
  }
};

TEST_P(AlarmCgiReplies, AnActionIsDoneOnlyOnTheServicesCount) {
  for (int version : {1, 20}) {
    for (const alarmtest::CommandReply& c : alarmtest::kCommandReplies) {
      SCOPED_TRACE(std::string(c.reply) + " version " + std::to_string(version));
      freshPage();
      configure("K", "history=150&block=20");
      FileViewerObject* v = list(kHis, "K", version);
      update(v);
      set(kHis, "PageNr.", "1");
      update(v);
      AlarmListCtx* x = ctx(v);
      ASSERT_EQ(x->pageNr, 1);
      change("K", std::string("act=") + c.reply);
      for (const char* command : {"ACKALRSLIST", "DELALRSLIST"}) {
        // The failure texts are counted anew before each command, since the log still holds those
        // of the earlier ones. An equal count afterwards means that this command added none.
        const size_t failures = timesLogged("failed!");
        set(kHis, "SelAlrsTypesAct.", command);
        ALR_runListAction(x);
        EXPECT_EQ(get(kHis, "SelAlrsTypesAct."), "0");
        EXPECT_EQ(timesLogged("failed!") == failures, c.done) << command << ": " << env.log();
      }
      // Both commands ran on the same list, the deletion last. Page 1 was asserted before them, so
      // 0 here shows a reset and 1 an untouched paging.
      EXPECT_EQ(x->pageNr, c.done ? 0 : 1) << "a deletion not done keeps the page";
      EXPECT_EQ(get(kHis, "PageNr."), c.done ? "0" : "1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, AlarmCgiReplies, ::testing::Values(0, 3), nettest::engineName);

// ---------------------------------------------------------------- "plc?" targets

TEST_F(AlarmCgi, PlcTargetsReloadAFullHistoryWhenItsStatusVariableChanges) {
  PPO_link().controllerType = 12;
  configure("PL1", "history=12&block=20&version=1.01&counter=1");
  set(kFull, "AlarmsListNr.", "unused");
  set(kFull, "LoadAlrsRemoteFile.", "PL1");
  FileViewerObject* v = viewer(kFull);
  update(v);
  // The first sight reads the configuration once.
  std::vector<std::string> qs = queries();
  // The target's name comes from "LoadAlrsRemoteFile." and forms the queries "plc?PL1Cfg" and
  // "plc?PL1Alr" as well as the variable "PL1.Status". The list name "unused" appears in none of
  // them.
  EXPECT_EQ(qs, std::vector<std::string>{"plc?PL1Cfg"});
  AlarmListCtx* x = ctx(v);
  EXPECT_EQ(x->version, 101);
  EXPECT_EQ(x->historyCount, 12);
  update(v);
  EXPECT_TRUE(queries().empty());

  PPO_storeByName("PL1.Status", "5");
  update(v);  // the status changed: the configuration again, and the load starts
  EXPECT_EQ(queries(), std::vector<std::string>{"plc?PL1Cfg"});
  EXPECT_EQ(get(kFull, "LoadAlrsAction."), "STARTLOADDATAS");
  // The load moves one state per update, so the rows arrive with the second of these two calls and
  // not with the one that noticed the change.
  update(v);  // STARTLOADDATAS -> LOADINGDATAS
  update(v);  // one block: the whole list, up to the list size
  EXPECT_EQ(queries(), std::vector<std::string>{"plc?PL1Alr"});
  EXPECT_EQ(x->rowsLoaded, 12);
  update(v);
  EXPECT_TRUE(queries().empty());
  // Storing the same value again is no change: what starts a reload is a different status value,
  // not the act of writing it.
  PPO_storeByName("PL1.Status", "5");
  update(v);
  EXPECT_TRUE(queries().empty());
}

}  // namespace
