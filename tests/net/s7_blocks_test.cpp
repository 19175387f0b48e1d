// S7 block access: the job PDUs byte by byte as the S7 protocol lays them out, the
// cyclic read of a data block in part blocks against the simulator's data-block
// image, values decoded by their symbol entries, writes that count only when the
// controller takes them, and settings that cannot be walked safely.
#include "net/s7_blocks.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/heap.h"
#include "data/tcr_table.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"

namespace nettest {
namespace {

std::map<std::string, std::string> params;

std::string hex(const uint8_t* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += (i ? " " : "") + std::string(b);
  }
  return out;
}

// A symbol entry of a TYPE 22 file: field 4 marks an S7 address, 6 type, 7 count,
// 8 area, 9 data block, 10 byte, 11 bit.
void symbol(const char* name, int type, int count, int db, int byte, int bit = 0) {
  std::string fields = " x; x; x; x;1; x;" + std::to_string(type) + ";" + std::to_string(count) + ";132;" +
                       std::to_string(db) + ";" + std::to_string(byte) + ";" + std::to_string(bit);
  std::vector<char> key(name, name + std::strlen(name) + 1);
  TCR_addEntry(key.data(), name, fields.c_str());
  TCR_setActive(1);
}

class S7BlockTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    TCR_reset();
    S7_resetBlocks();
    S7_registerBlockProtocol();
    params.clear();
    SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
      auto it = params.find(name);
      return it != params.end() ? it->second.c_str() : nullptr;
    };
  }
  void TearDown() override {
    S7_resetBlocks();
    TCR_reset();
    CorvaEngineTest::TearDown();
  }
  void serve(const S7Sim& sim) {
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 7;
    PPO_link().serverLetter = 'k';
  }
  // DB 5 from byte 0, total bytes, part size, flags per part.
  static void block(int total, int part, const std::vector<const char*>& flags) {
    params = {{"RACK", "0"},
              {"SLOT", "2"},
              {"ONBLOCKREAD_PARTBLOCKSIZE", std::to_string(part)},
              {"ONBLOCKREADS7VARIABLETYPE0", "2"},
              {"ONBLOCKREADS7REPFACTOR0", std::to_string(total)},
              {"ONBLOCKREADS7VARIABLESUBAREA0", "5"},
              {"ONBLOCKREADS7VARIABLEBYTEADRESS0", "0"},
              {"ONBLOCKREADS7VARIABLEBITADRESS0", "0"},
              {"ONBLOCKREADNBROFPARTBLOCKS", std::to_string(flags.size())}};
    for (size_t i = 0; i < flags.size(); ++i) params["PPOINONBLOCKREADPARTBLOCK_" + std::to_string(i)] = flags[i];
    char buffer[256];
    S7_readBlockSettings(buffer);
  }
  // Element counts of the read jobs the simulator received, in order.
  static std::vector<int> readCounts(const S7Sim& sim) {
    std::vector<int> out;
    for (int i = 0;; ++i) {
      std::string body = sim.body(i);
      if (body.size() < 24) break;
      if (static_cast<uint8_t>(body[10]) == 4) out.push_back((static_cast<uint8_t>(body[16]) << 8) | static_cast<uint8_t>(body[17]));
    }
    return out;
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
};

TEST(S7Jobs, WriteJobsAreTheProtocolsBytes) {
  S7_resetBlocks();
  struct {
    const char* name;
    S7BlockItem item;
    const char* text;
    const char* job;
  } cases[] = {
      {"REAL 1.5 at DB5.12", {8, 1, 132, 5, 12, 0}, "1.5",
       "32 01 00 00 08 14 00 0E 00 08 05 01 12 0A 10 08 00 01 00 05 84 00 00 60 FF 07 00 04 3F C0 00 00"},
      {"STRING[6] abc at DB5.20", {19, 8, 132, 5, 20, 0}, "abc",
       "32 01 00 00 08 15 00 0E 00 0C 05 01 12 0A 10 02 00 08 00 05 84 00 00 A0 FF 04 00 40 06 03 61 62 63 30 30 30"},
      {"BOOL DB5.3.6", {1, 1, 132, 5, 3, 6}, "1",
       "32 01 00 00 08 16 00 0E 00 05 05 01 12 0A 10 01 00 01 00 05 84 00 00 1E FF 03 00 01 01"},
      {"INT -2 at DB7.0", {5, 1, 132, 7, 0, 0}, "-2",
       "32 01 00 00 08 17 00 0E 00 06 05 01 12 0A 10 05 00 01 00 07 84 00 00 00 FF 05 00 10 FF FE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t data[S7_MAX_JOB_SIZE];
    int32_t n = S7_encodeValue(data, &c.item, c.text);
    uint8_t job[S7_JOB_HEAD_SIZE + S7_MAX_JOB_SIZE];
    int32_t length = S7_buildJobPdu(5, &c.item, job, c.item.count, data, n);
    EXPECT_EQ(hex(job, length), c.job);
  }
}

TEST(S7Jobs, DecodingKeepsToTheDeclaredLengthAndTheBytesAtHand) {
  struct {
    S7BlockItem item;
    std::vector<uint8_t> data;
    const char* text;
  } cases[] = {
      {{8, 1, 132, 5, 0, 0}, {0x3F, 0xC0, 0, 0}, "1.5"},
      {{5, 1, 132, 5, 0, 0}, {0xFF, 0xFE}, "-2"},
      {{4, 1, 132, 5, 0, 0}, {0xFF, 0xFE}, "65534"},
      {{7, 1, 132, 5, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFD}, "-3"},
      {{1, 1, 132, 5, 0, 6}, {0x40}, "1"},
      {{19, 8, 132, 5, 0, 0}, {6, 3, 'a', 'b', 'c', '0', '0', '0'}, "abc"},
      // A length byte past the declared length or the image stops at them.
      {{19, 8, 132, 5, 0, 0}, {6, 200, 'a', 'b', 'c', 'd', 'e', 'f'}, "abcdef"},
      {{19, 8, 132, 5, 0, 0}, {6, 200, 'a', 'b'}, "ab"},
      {{8, 1, 132, 5, 0, 0}, {0x3F, 0xC0}, "old"},
  };
  for (const auto& c : cases) {
    char text[PPO_VALUE_SIZE] = "old";
    S7_decodeValue(&c.item, text, c.data.data(), static_cast<int32_t>(c.data.size()));
    EXPECT_STREQ(text, c.text) << c.item.type << " " << c.data.size();
  }
}

// 450 bytes in parts of 200: three jobs of 200, 200 and 50 bytes, the first with
// reference 2068; an unflagged part sends nothing and reads as zeros.
TEST_P(S7BlockTest, BlockIsReadInPartBlocks) {
  S7Sim sim;
  serve(sim);
  sim.fill(12, "3FC00000");
  sim.fill(210, "0007");
  sim.fill(420, "0102");
  block(450, 200, {"YES", "YES", "YES"});
  symbol("R", 8, 1, 5, 12);
  symbol("W", 5, 1, 5, 210);
  symbol("E", 4, 1, 5, 420);
  for (const char* n : {"R", "W", "E"}) PPO_registerName(n);
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(readCounts(sim), (std::vector<int>{200, 200, 50}));
  std::string first = sim.body(0);
  EXPECT_EQ((static_cast<uint8_t>(first[4]) << 8) | static_cast<uint8_t>(first[5]), 2068);
  EXPECT_EQ(sim.requests().front().find("POST /__S7Sys/get/bin/rs/0/2/sps7"), 0u) << sim.requests().front();
  EXPECT_EQ(value("R"), "1.5");
  EXPECT_EQ(value("W"), "7");
  EXPECT_EQ(value("E"), "258");
  EXPECT_EQ(errorLines(), 0) << logText();

  // A variable in a part whose flag is off is not read: it shows no value, named once.
  sim.control("clear");
  block(450, 200, {"YES", "NO", "YES"});
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(readCounts(sim), (std::vector<int>{200, 50}));
  EXPECT_EQ(value("W"), "Not available");
  EXPECT_EQ(value("R"), "1.5");
  EXPECT_NE(logText().find("S7: PPO \"W\" lies in a part block that is not read"), std::string::npos) << logText();
}

// 18 bytes of acknowledgement are the rule; 20 are copied from the end, logged. A
// 200 that is no acknowledgement of the read (the controller's login page, a stopped
// controller's error) or one whose item failed or came short is no data: the read
// fails and the part's variables get the failed-read mark, with one line per cause,
// however long the reply. A controller that is switched off fails the same way.
TEST_P(S7BlockTest, AcknowledgementOfARead) {
  struct {
    const char* ack;
    const char* jobReply;
    const char* value;
    const char* logged;  // "": no line
  } cases[] = {
      {"18", "", "9", ""},
      {"20", "", "9", "not equal 18"},
      {"18", "html", "Not available", "is no S7 acknowledgement"},
      {"18", "refused", "Not available", "is no S7 acknowledgement"},
      {"18", "stopped", "Not available", "is no S7 acknowledgement"},
      {"18", "otherref", "Not available", "the reply answers another job"},
      {"18", "short", "Not available", "the reply carries 14 of the 16 bytes asked"},
      {"18", "cuthead", "Not available", "the reply carries 0 of the 16 bytes asked"},
      {"18", "cutdata", "Not available", "returned bytes count not correct (14 of 16 data bytes)"},
      {"18", "off", "Not available", "error during s7Targetrequest"},
      {"18", "redirect", "Not available", "error during s7Targetrequest"},
      {"18", "forbidden", "Not available", "error during s7Targetrequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ack) + " " + c.jobReply);
    auto sim = std::make_unique<S7Sim>();
    serve(*sim);
    sim->fill(4, "0009");
    // What a reply two bytes short would show in V's place.
    sim->fill(2, "0005");
    block(16, 16, {"YES"});
    symbol("V", 5, 1, 5, 4);
    PPO_registerName("V");
    // A good read first: a failure must not leave its value standing either.
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("V"), "9") << logText();
    sim->option("ack", c.ack);
    if (std::string(c.jobReply) == "off")
      sim.reset();
    else
      sim->option("job_reply", c.jobReply);
    const bool fails = std::string(c.value) != "9";
    const int errorsBefore = errorLines();
    EXPECT_EQ(PPO_refresh(1), fails ? 0 : 1);
    EXPECT_EQ(value("V"), c.value);
    EXPECT_EQ(PPO_nameHasFailedMark("V"), fails);
    if (c.logged[0] == '\0') {
      EXPECT_EQ(errorLines(), errorsBefore) << logText();
    } else {
      EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
      // The same failure the next cycle is not named again.
      const size_t before = logText().size();
      PPO_refresh(1);
      EXPECT_EQ(logText().find("s7Targetrequest", before), std::string::npos) << logText().substr(before);
    }
    PPO_reset();
    TCR_reset();
    MU_clearHeap2();
    S7_registerBlockProtocol();
  }
}

// The failure counts as every failed refresh does: past the page's warning count
// "Failed to update PPOs!" is reported.
TEST_P(S7BlockTest, AFailedPartFailsTheRefresh) {
  S7Sim sim;
  serve(sim);
  sim.fill(4, "0009");
  sim.fill(20, "0007");
  block(40, 16, {"YES", "YES", "YES"});
  symbol("V", 5, 1, 5, 4);
  symbol("W", 5, 1, 5, 20);
  PPO_registerName("V");
  PPO_registerName("W");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  sim.option("job_reply", "stopped");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_NE(logText().find("Failed to update PPOs!"), std::string::npos) << logText();
  EXPECT_EQ(value("V"), "Not available");
  EXPECT_EQ(value("W"), "Not available");
  sim.option("job_reply", "");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("V"), "9");
  EXPECT_EQ(value("W"), "7");
  EXPECT_FALSE(PPO_nameHasFailedMark("V"));
}

// Two parts that fail for two causes at once are each named once while it lasts,
// not both every cycle; once the reads come whole again they are news again.
TEST_P(S7BlockTest, TwoPartsFailingForTwoCausesAreNamedOnceEach) {
  S7Sim sim;
  serve(sim);
  block(40, 16, {"YES", "YES", "YES"});
  symbol("V", 5, 1, 5, 4);
  PPO_registerName("V");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  sim.option("job_reply", "refused@16,short@32");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(timesLogged("the reply is no S7 acknowledgement"), 1u) << logText();
  EXPECT_EQ(timesLogged("the reply carries 6 of the 8 bytes asked"), 1u) << logText();
  sim.option("job_reply", "");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  sim.option("job_reply", "refused@16,short@32");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(timesLogged("the reply is no S7 acknowledgement"), 2u) << logText();
  EXPECT_EQ(timesLogged("the reply carries 6 of the 8 bytes asked"), 2u) << logText();
}

TEST_P(S7BlockTest, WriteCountsOnlyWhenTheControllerTakesIt) {
  S7Sim sim;
  serve(sim);
  block(300, 300, {"YES"});
  symbol("R", 8, 1, 5, 12);
  symbol("S", 19, 6, 5, 20);
  symbol("L", 19, 254, 5, 40);
  PPO_registerName("R");
  PPO_registerName("S");
  PPO_registerName("L");
  EXPECT_EQ(PPO_setValue("R", "1.5", PPO_VALUE_SIZE), 1) << logText();
  EXPECT_EQ(sim.imageHex(12, 4), "3fc00000");
  EXPECT_EQ(PPO_setValue("S", "abc", PPO_VALUE_SIZE), 1);
  EXPECT_EQ(sim.imageHex(20, 8), "0603616263303030");
  EXPECT_EQ(sim.requests().back().find("POST /__S7Sys/put/bin/rs/0/2/sps7"), 0u);
  // A STRING holds the controller's 8-bit code page: a text goes in converted and
  // is read back as it was written.
  CP_setDefault();
  EXPECT_EQ(PPO_setValue("S", "F\xC3\xBCll", PPO_VALUE_SIZE), 1);
  EXPECT_EQ(sim.imageHex(20, 8), "060446fc6c6c3030");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("S"), "F\xC3\xBCll");
  // A STRING as long as it may be, in the code page and in the panel's text alike.
  const std::string full = std::string(253, 'a') + "\xC3\xBC";
  EXPECT_EQ(PPO_setValue("L", full.c_str(), PPO_VALUE_SIZE), 1) << logText();
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("L"), full);
  CP_reset();
  // A refusal, whether by status, by the login page or by the item's return code,
  // is no write.
  for (const char* refusal : {"put_status=500", "job_reply=html", "job_reply=refused", "job_reply=otherref"}) {
    SCOPED_TRACE(refusal);
    sim.control(std::string("option?") + refusal);
    EXPECT_EQ(PPO_setValue("R", "2.5", PPO_VALUE_SIZE), 0);
    sim.option("put_status", "200");
    sim.option("job_reply", "");
  }
  PPO_registerName("NoSymbol");
  EXPECT_EQ(PPO_setValue("NoSymbol", "1", PPO_VALUE_SIZE), 0);
}

// An 8-bit STRING of 254 letters that UTF-8 writes in two bytes each is longer than
// a value holds: it is shown cut between letters, and the log says so once while it
// stays too long.
TEST_P(S7BlockTest, ALongStringReadsBackCutWithALine) {
  S7Sim sim;
  serve(sim);
  block(300, 300, {"YES"});
  symbol("L", 19, 254, 5, 40);
  PPO_registerName("L");
  CP_setDefault();
  std::string image = "fefe";  // at most 254 letters, 254 of them: "ü" in the code page
  for (int i = 0; i < 254; ++i) image += "fc";
  sim.fill(40, image);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PPO_refresh(1), 1) << logText();
  std::string shown;
  for (int i = 0; i < 127; ++i) shown += "\xC3\xBC";
  EXPECT_EQ(value("L"), shown);
  const std::string line = "The value of PPO \"L\" is 508 bytes long, more than a value holds";
  const std::string log = logText();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
  CP_reset();
}

// The controller stores what was entered, or nothing: a text longer than its
// STRING, a number its type cannot hold and a text that is no number are refused
// with a line and no job is sent, where they arrived cut or as another number.
TEST_P(S7BlockTest, AWrittenValueArrivesWholeOrIsRefused) {
  struct {
    const char* name;
    int type;
    int count;
    const char* text;
    const char* image;   // the bytes of the variable afterwards ("" = refused)
    const char* logged;  // the refusal's line
  } cases[] = {
      {"S", 19, 6, "uvwxyz", "060675767778797a", ""},
      {"S", 19, 6, "uvwxyz!", "", "Value too long to write on PPO \"S\" (at most 6 bytes)"},
      {"S", 19, 6, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "", "(at most 6 bytes)"},
      {"B", 2, 1, "255", "ff", ""},
      {"B", 2, 1, "300", "", "an S7 BYTE holds whole numbers from 0 to 255"},
      {"B", 2, 1, "-1", "", "an S7 BYTE holds whole numbers from 0 to 255"},
      {"I", 5, 1, "-32768", "8000", ""},
      {"I", 5, 1, " 12 ", "000c", ""},
      {"I", 5, 1, "70000", "", "an S7 INT holds whole numbers from -32768 to 32767"},
      {"I", 5, 1, "abc", "", "an S7 INT holds whole numbers"},
      {"I", 5, 1, "12abc", "", "an S7 INT holds whole numbers"},
      {"I", 5, 1, "1.5", "", "an S7 INT holds whole numbers"},
      {"I", 5, 1, "", "", "an S7 INT holds whole numbers"},
      {"W", 4, 1, "65536", "", "an S7 WORD holds whole numbers from 0 to 65535"},
      {"D", 7, 1, "-2147483648", "80000000", ""},
      {"D", 7, 1, "3000000000", "", "an S7 DINT holds whole numbers"},
      {"U", 6, 1, "-1", "", "an S7 DWORD holds whole numbers from 0 to 4294967295"},
      {"X", 1, 1, "false", "", "an S7 BOOL holds whole numbers from 0 to 1"},
      {"X", 1, 1, "2", "", "an S7 BOOL holds whole numbers from 0 to 1"},
      {"R", 8, 1, "1e40", "", "it is no number an S7 REAL holds"},
      {"R", 8, 1, "x", "", "it is no number an S7 REAL holds"},
      {"R", 8, 1, "1e-50", "", "it is no number an S7 REAL holds"},
      {"R", 8, 1, "-0", "80000000", ""},
      {"B", 2, 1, "+5", "05", ""},
      {"B", 2, 1, "0x10", "", "an S7 BYTE holds whole numbers"},
      {"U", 6, 1, "4294967295", "ffffffff", ""},
      // Types and arrays this client has no value bytes for: no job that carries none.
      {"A", 7, 2, "9", "", "its S7 address cannot take it"},
      {"Y", 2, 3, "9", "", "its S7 address cannot take it"},
      {"T", 11, 1, "9", "", "its S7 address cannot take it"},
  };
  S7Sim sim;
  serve(sim);
  block(100, 100, {"YES"});
  for (const auto& c : cases) {
    if (PPO_find(c.name) != nullptr) continue;
    symbol(c.name, c.type, c.count, 5, 20);
    PPO_registerName(c.name);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    const int size = c.type == 19 ? c.count + 2 : c.count * (c.type <= 3 ? 1 : c.type >= 6 ? 4 : 2);
    const std::string zeros(2 * static_cast<size_t>(size), '0');
    sim.fill(20, zeros);
    sim.control("clear");
    const size_t refusals = c.image[0] == '\0' ? timesLogged(c.logged) : 0;
    const size_t before = logText().size();
    EXPECT_EQ(PPO_setValue(c.name, c.text, PPO_VALUE_SIZE), c.image[0] != '\0' ? 1 : 0);
    const std::string log = logText().substr(before);
    if (c.image[0] != '\0') {
      EXPECT_EQ(sim.imageHex(20, size), c.image);
      EXPECT_EQ(log.find("] Error "), std::string::npos) << log;
    } else {
      EXPECT_EQ(sim.imageHex(20, size), zeros);
      EXPECT_EQ(sim.requests().size(), 0u) << sim.control("requests");
      EXPECT_GT(timesLogged(c.logged), refusals) << log;
    }
  }
}

// Settings that would loop, read past the flags or allocate without bound are
// refused (or cut) with a message, and nothing is sent for them.
TEST_P(S7BlockTest, SettingsThatCannotBeWalkedAreRefused) {
  struct {
    int total;
    int part;
    std::vector<const char*> flags;
    std::vector<int> jobs;
    const char* logged;
  } cases[] = {
      {450, 0, {"YES"}, {}, "part block size"},
      {450, -5, {"YES"}, {}, "part block size"},
      {2000000000, 200, {"YES"}, {}, "block size"},
      {450, 200, {"YES"}, {200}, "2 part blocks have no flag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    S7Sim sim;
    serve(sim);
    block(c.total, c.part, c.flags);
    PPO_registerName("X");
    EXPECT_EQ(PPO_refresh(1), 1);
    EXPECT_EQ(readCounts(sim), c.jobs);
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
    PPO_reset();
    S7_registerBlockProtocol();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, S7BlockTest, ::testing::Values(0, 3), engineName);

}  // namespace
}  // namespace nettest
