// Service frames written byte by byte and replies read tag by tag.
#include <string>
#include <vector>

#include "codesys/cds3_fixture.h"
#include "draw/draw_frame.h"
#include "support/draw_recorder.h"

namespace cds3test {
namespace {

// The key the test key text makes, worked out by hand from the stored text.
constexpr uint8_t kTestKeyBytes[32] = {0x86, 0x59, 0x9F, 0x6F, 0x98, 0x52, 0x60, 0x68, 0xA2, 0x7B, 0x44,
                                       0x6E, 0x57, 0x3B, 0x50, 0x3A, 0x45, 0x5B, 0x38, 0x4A, 0x84, 0x44,
                                       0x7B, 0x3F, 0x94, 0x67, 0x81, 0x72, 0x8A, 0x6F, 0x97, 0x78};

std::string bytesHex(const std::vector<uint8_t>& bytes) {
  return lvtest::hex(std::string(bytes.begin(), bytes.end()));
}

// Starts each test from an initialised session with client id 7. That id shows up as 07 00 00 00
// in the event frames, and as the value a reply without a client id tag must leave alone.
class Frames : public Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    // Initialising has to follow the base set-up, whose resetAll() resets the client, and has to
    // come before the id is set.
    ASSERT_EQ(CDS3_init(), 0);
    session()->clientId = 7;
  }
  static Cds3Session* session() { return CDS3_session(); }
  // The byte order is held twice, in the session and in the send buffer, so a test that switches
  // it has to change both.
  static void order(uint8_t bigEndian) {
    session()->serverBigEndian = bigEndian;
    CDS3_sendBuffer().bigEndian = bigEndian;
  }
  // The reply bytes behind a 20-byte service header, parsed.
  static int32_t reply(const std::vector<uint8_t>& tags) {
    uint8_t* io = CDS3_ioBuffer();
    // The header is filled with 0xEE instead of valid fields, so whatever the parser returns must
    // come from the tags alone.
    std::memset(io, 0xEE, 20);
    std::memcpy(io + 20, tags.data(), tags.size());
    return CDS3_parseReply(static_cast<int32_t>(20 + tags.size()));
  }
};

// The id and the length are written as 7-bit groups, lowest first, and the length is stretched
// with 0x80 bytes until the header has its width. For example 300 is 0x2C + 2 * 128, which gives
// AC 82 00 in the three bytes left after a one-byte id. Two length bytes hold at most 16383, one
// holds 127 and three hold 2^21 - 1, hence the refused cases.
TEST_F(Frames, TagHeadersTakeTheirFixedWidth) {
  struct Case {
    uint32_t id, length;
    int32_t width;
    const char* bytes;  // "" refused
  } cases[] = {
      {0x01, 16, 4, "01 90 80 00 "},  {0x22, 4, 4, "22 84 80 00 "},  {0x84, 20, 4, "84 01 94 00 "},
      {0x81, 4, 4, "81 01 84 00 "},   {0x10, 2, 2, "10 02 "},        {0x02, 300, 4, "02 AC 82 00 "},
      {0x84, 16383, 4, "84 01 FF 7F "}, {0x84, 16384, 4, ""},       {0x10, 128, 2, ""},
      {0x01, 1u << 21, 4, ""},
  };
  for (const Case& c : cases) {
    uint8_t bytes[8] = {};
    ByteBuffer out{bytes, sizeof bytes, 0, 0};
    EXPECT_EQ(CDS3_writeTagHeader(&out, c.id, c.length, c.width), c.bytes[0] != '\0') << c.id << "/" << c.length;
    // For a refused header the expected text is empty, so the refusal must also leave the length
    // at 0 and no half-written tag.
    EXPECT_EQ(lvtest::hex(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(out.length))), c.bytes);
  }
}

// Padded and short forms read alike: 90 80 00 is 16 + 0 + 0, and AC 02 is 44 + 2 * 128 = 300. The
// last read starts at the end of the buffer and must still return.
TEST_F(Frames, NumbersReadUntilAByteWithoutTheHighBitAndZeroAtTheEnd) {
  uint8_t bytes[] = {0x90, 0x80, 0x00, 0xAC, 0x02, 0x85};
  ByteBuffer r{bytes, sizeof bytes, 0, 0};
  EXPECT_EQ(CDS3_readVarint(&r), 16u);
  EXPECT_EQ(CDS3_readVarint(&r), 300u);
  EXPECT_EQ(CDS3_readVarint(&r), 5u);  // the missing byte counts as 0
  EXPECT_EQ(CDS3_readVarint(&r), 0u);
}

TEST_F(Frames, ServerInformationTextLowersUseLocalHostAndNamesWhatIsMissing) {
  params({{"PLCADDRESS", "0000.0001"}, {"COMMBUFFERSIZE", "50000"}, {"USELOCALHOST", "TRUE"}});
  CDS3_buildServerInfo();
  EXPECT_EQ(sent(), "01 00 00 00 " + lvtest::hex("|0000.0001|50000|true|"));
  HTML_reset();
  // HTML_reset() drops the first set of parameters, and lookups are enabled again as in the
  // fixture's set-up. A parameter the page lacks is then sent as its own name, and the third field
  // is lowered even then.
  HTML_state().lookupsEnabled = 1;
  params({{"PLCADDRESS", "x"}});
  CDS3_buildServerInfo();
  EXPECT_EQ(sent(), "01 00 00 00 " + lvtest::hex("|x|COMMBUFFERSIZE|uselocalhost|"));
}

TEST_F(Frames, OpenSessionWithoutLoginInBothByteOrders) {
  // The content size 0x10 is 8 bytes for tag 0x22 and 8 for container 0x81, whose empty user name
  // is a terminator padded to two bytes.
  CDS3_buildOpenSession("", nullptr, 0);
  EXPECT_EQ(sent(),
            "02 00 00 00 55 CD 10 00 01 00 02 00 CD AB 00 00 10 00 00 00 00 00 00 00 "
            "22 84 80 00 00 00 00 00 81 01 84 00 10 02 00 00 ");
  // Only the 16-bit and 32-bit fields of the service header turn around. The first four bytes and
  // the tag headers are the same in both orders.
  order(1);
  CDS3_buildOpenSession("", nullptr, 0);
  EXPECT_EQ(sent(),
            "02 00 00 00 CD 55 00 10 00 01 00 02 00 00 AB CD 00 00 00 10 00 00 00 00 "
            "22 84 80 00 00 00 00 00 81 01 84 00 10 02 00 00 ");
}

TEST_F(Frames, TheTestKeyTextMakesItsKey) {
  uint8_t key[32];
  ASSERT_TRUE(CDS3_deriveKey(kTestKey, key));
  // Two pointers in braces choose the vector's range constructor, so all 32 bytes are compared.
  EXPECT_EQ(bytesHex({key, key + 32}), bytesHex({kTestKeyBytes, kTestKeyBytes + 32}));
  EXPECT_FALSE(CDS3_deriveKey("short", key));
  EXPECT_FALSE(CDS3_deriveKey("", key));
}

// What a scrambled password is: each byte XOR (key byte + challenge's low byte on
// every fourth position), up to the first zero.
std::vector<uint8_t> expectedScramble(const std::string& password, uint8_t challenge) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < 32; ++i) {
    // Places behind the password count as 0, so the key bytes themselves are sent there. This is
    // why an empty password still gives 32 bytes.
    uint8_t plain = i < password.size() ? static_cast<uint8_t>(password[i]) : 0;
    // With challenge 0x5A, position 0 uses 0x86 + 0x5A = 0xE0, and 'p' (0x70) becomes 0x90. The
    // sum is cut to 8 bits before the XOR.
    uint8_t b = plain ^ static_cast<uint8_t>(kTestKeyBytes[i] + (i % 4 == 0 ? challenge : 0));
    if (b == 0) break;
    out.push_back(b);
  }
  return out;
}

TEST_F(Frames, ScrambledPasswords) {
  std::strcpy(cfg.cds3_key, kTestKey);
  // A character equal to its key byte ends what is sent there.
  std::string stopper = "ab";
  // Position 2 is not a multiple of 4, so the challenge does not enter: 0x9F XOR 0x9F is 0, and
  // only the two bytes before it remain.
  stopper += static_cast<char>(kTestKeyBytes[2]);
  stopper += "cd";
  struct Case {
    const char* name;
    std::string password;
    int32_t length;
  } cases[] = {
      {"empty", "", 32},
      {"31 characters", std::string(31, 'p'), 32},
      {"a zero byte shortens it", stopper, 2},
      {"32 characters do not fit", std::string(32, 'p'), -1},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    // The challenge is wider than a byte on purpose: the result must equal the one expected for
    // 0x5A, its low byte.
    const int32_t n = CDS3_scramblePassword(c.password.c_str(), 0x15A, out);
    EXPECT_EQ(n, c.length) << c.name;
    if (n > 0) {
      EXPECT_EQ(bytesHex({out, out + n}), bytesHex(expectedScramble(c.password, 0x5A))) << c.name;
    }
  }
  // Without a stored key even a password that fits is refused.
  cfg.cds3_key[0] = '\0';
  uint8_t out[32];
  EXPECT_EQ(CDS3_scramblePassword("pw", 0x5A, out), -1);
}

TEST_F(Frames, OpenSessionWithLogin) {
  // Type and challenge are set directly here; in a session they arrive in reply tags 0x22 and
  // 0x23, and the login frame repeats both.
  session()->loginType = 2;
  session()->loginChallenge = 0x5A;
  const uint8_t scrambled[3] = {0xA1, 0xB2, 0xC3};
  CDS3_buildOpenSession("op", scrambled, 3);
  // 27 + 2 + 3 content bytes; the container holds the user tag (2 + 3) and the password tag (4 + 3).
  EXPECT_EQ(sent(),
            "02 00 00 00 55 CD 10 00 01 00 02 00 CD AB 00 00 20 00 00 00 00 00 00 00 "
            "22 84 80 00 02 00 00 00 23 84 80 00 5A 00 00 00 81 01 8C 00 "
            "10 03 6F 70 00 11 83 80 00 A1 B2 C3 ");
  // An empty user name is sent as its terminator alone, without the padding of the frame without
  // login. The container then holds 3 + 7 = 10 bytes (8A 00).
  CDS3_buildOpenSession("", scrambled, 3);
  EXPECT_EQ(sent().substr(sent().size() - 3 * 18), "5A 00 00 00 81 01 8A 00 10 01 00 11 83 80 00 A1 B2 C3 ");
}

TEST_F(Frames, LoginWithoutKeyOrWithALongPasswordIsRefusedBeforeAnythingIsSent) {
  session()->loginType = 2;
  CDS3_setLogin("op", "pw");
  EXPECT_EQ(CDS3_openSession(), -3);
  EXPECT_STRNE(CO_getValue("cds3_error"), "");
  std::strcpy(cfg.cds3_key, kTestKey);
  // Cleared so that the second refusal has to set a message of its own.
  CO_setValue("cds3_error", "");
  const std::string longPassword(32, 'x');
  CDS3_setLogin("op", longPassword.c_str());
  EXPECT_EQ(CDS3_openSession(), -3);
  EXPECT_STRNE(CO_getValue("cds3_error"), "");
  // Neither the refused password nor the stored key may appear in the log.
  EXPECT_EQ(logText().find(longPassword), std::string::npos);
  EXPECT_EQ(logText().find(kTestKey), std::string::npos);
}

// The bytes that the expected event frames share. It stops before the content size, which varies
// with the event.
constexpr char kEventHead[] = "02 00 00 00 55 CD 10 00 04 00 04 00 CD AB 00 00 ";

// A pointer event packs x into the high and y into the low 16 bits: (10, 20) is 0x000A0014, sent
// as 14 00 0A 00. For y = -1 only FF FF may reach the low half, or x would be overwritten. The
// text case adds a 4-byte tag head and 3 bytes padded to 4, so the size grows from 0x18 to 0x20.
TEST_F(Frames, EventContainers) {
  const uint8_t text[] = {'a', 'b', 0};
  struct Case {
    const char* name;
    Cds3Event event;
    const char* rest;  // after the service header's first 12 bytes
  } cases[] = {
      {"idle", {CDS3_EV_IDLE, 0, 0, nullptr, 0},
       "18 00 00 00 00 00 00 00 84 01 94 00 01 90 80 00 01 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 "},
      {"press", CDS3_makePointerEvent(CDS3_EV_PRESS, 10, 20),
       "18 00 00 00 00 00 00 00 84 01 94 00 01 90 80 00 02 00 00 00 14 00 0A 00 00 00 00 00 07 00 00 00 "},
      {"a negative y keeps x", CDS3_makePointerEvent(CDS3_EV_MOVE, 3, -1),
       "18 00 00 00 00 00 00 00 84 01 94 00 01 90 80 00 10 00 00 00 FF FF 03 00 00 00 00 00 07 00 00 00 "},
      {"text data padded", {CDS3_EV_EDIT_TEXT, 1, 0, text, 3},
       "20 00 00 00 00 00 00 00 84 01 9C 00 01 90 80 00 00 02 00 00 01 00 00 00 00 00 00 00 07 00 00 00 "
       "02 84 80 00 61 62 00 00 "},
  };
  for (const Case& c : cases) {
    CDS3_buildEvent(c.event);
    EXPECT_EQ(sent(), std::string(kEventHead) + c.rest) << c.name;
  }
}

TEST_F(Frames, PendingPaintDataTurnEveryEventIntoTheContinuation) {
  Cds3PaintState& paint = CDS3_paintState();
  paint.pending = 1;
  paint.continuation = 0x77;
  // The size must follow the same rule as the builder: 4 bytes of container head, 4 of tag head
  // and 4 of continuation value, instead of the 24 of a press.
  EXPECT_EQ(CDS3_eventSize(CDS3_makePointerEvent(CDS3_EV_PRESS, 1, 1)), 12u);
  CDS3_buildEvent(CDS3_makePointerEvent(CDS3_EV_PRESS, 1, 1));
  EXPECT_EQ(sent(), std::string(kEventHead) + "0C 00 00 00 00 00 00 00 84 01 88 00 04 84 80 00 77 00 00 00 ");
}

TEST_F(Frames, EventDataBeyondOneContainerAreRefusedWhole) {
  // 16,357 bytes are padded to 16,360, and with 24 bytes of tags make 16,384, one more than a
  // two-byte length can hold.
  std::vector<uint8_t> data(16357, 'x');
  EXPECT_EQ(CDS3_buildEvent({CDS3_EV_CHAR_MEASURES, 0, 0, data.data(), static_cast<int32_t>(data.size())}), 0);
  EXPECT_NE(logText().find("do not fit"), std::string::npos);
  // The largest data one container holds: 16,383 less 24 bytes of tags, to a multiple of 4.
  data.resize(16356);
  EXPECT_GT(CDS3_buildEvent({CDS3_EV_CHAR_MEASURES, 0, 0, data.data(), static_cast<int32_t>(data.size())}), 0);
}

TEST_F(Frames, AnApplicationNameOfAnyLengthIsSentWhole) {
  const std::string name(255, 'A');
  const int32_t length = CDS3_buildGetClientId(name.c_str());
  // 24 bytes of frame head, 4 of tag head, the name with terminator padded to 256, and 0x80000.
  ASSERT_EQ(length, 24 + 4 + 256 + 4);
  // The tag's length covers the name and the number behind it: 256 + 4 = 260, which is 4 + 2 * 128
  // and so is written 84 82 00.
  EXPECT_EQ(sent().substr(24 * 3, 4 * 3), "01 84 82 00 ");
  EXPECT_EQ(sent().substr(sent().size() - 4 * 3), "00 00 08 00 ");
}

// ---------------------------------------------------------------- replies

TEST_F(Frames, ReplyTags) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tags;
    // The parser's return value. In these cases a client id, a session id or a visualization
    // result of 0 gives 1, while registration, login type or login result alone give 0.
    int32_t answered;
    uint32_t clientId, registration, loginType, challenge, sessionId;
    uint16_t loginResult;
  } cases[] = {
      {"client id", {0x01, 0x84, 0x80, 0x00, 9, 0, 0, 0}, 1, 9, 0, 0, 0, 0xABCD, 0},
      {"registration", {0x03, 0x04, 1, 0, 0, 0}, 0, 7, 1, 0, 0, 0xABCD, 0},
      {"login type and challenge", {0x22, 0x04, 2, 0, 0, 0, 0x23, 0x04, 0x5A, 0, 0, 0}, 0, 7, 0, 2, 0x5A, 0xABCD, 0},
      {"session container with an unknown sub-tag",
       {0x82, 0x01, 0x0D, 0x30, 0x01, 0xAA, 0x20, 0x02, 1, 0, 0x21, 0x04, 0x34, 0x12, 0, 0},
       1, 7, 0, 0, 0, 0x1234, 1},
      {"session container ends at its length",
       {0x82, 0x01, 0x04, 0x20, 0x02, 1, 0, 0x21, 0x04, 0x34, 0x12, 0, 0}, 0, 7, 0, 0, 0, 0xABCD, 1},
      {"0x83 is skipped", {0x83, 0x01, 0x04, 0x01, 0x04, 9, 0, 0x03, 0x04, 2, 0, 0, 0}, 0, 7, 2, 0, 0, 0xABCD, 0},
      {"an unknown tag's content reads as tags", {0x40, 0x06, 0x01, 0x04, 9, 0, 0, 0}, 1, 9, 0, 0, 0, 0xABCD, 0},
      {"a sub-tag id 0 in 0x84 ends the reply",
       {0x84, 0x01, 0x07, 0x01, 0x04, 0, 0, 0, 0, 0x00, 0x01, 0x04, 9, 0, 0, 0}, 1, 7, 0, 0, 0, 0xABCD, 0},
  };
  for (const Case& c : cases) {
    // A fresh start for each case, so nothing an earlier reply stored can satisfy a later one. The
    // session id 0xABCD expected in most rows is the value after initialising.
    ASSERT_EQ(CDS3_init(), 0);
    session()->clientId = 7;
    // Unknown tags differ by level: inside the session container they are skipped with their
    // content, but at the top level only their header is, so the 0x01 inside 0x40 sets the client
    // id. In the last case the id 9 behind the terminating 0 must not be taken.
    EXPECT_EQ(reply(c.tags), c.answered) << c.name;
    const Cds3Session* s = session();
    EXPECT_EQ(s->clientId, c.clientId) << c.name;
    EXPECT_EQ(s->registrationState, c.registration) << c.name;
    EXPECT_EQ(s->loginType, c.loginType) << c.name;
    EXPECT_EQ(s->loginChallenge, c.challenge) << c.name;
    EXPECT_EQ(s->sessionId, c.sessionId) << c.name;
    EXPECT_EQ(s->loginResult, c.loginResult) << c.name;
  }
}

TEST_F(Frames, VisualizationResults) {
  struct Case {
    uint32_t result;
    int32_t answered;
    uint32_t invalid;
    const char* logged;
  } cases[] = {
      {0, 1, 0, nullptr},
      {0xFFFF, 0, 1, "CDS3: Client id is not or no longer valid"},
      {5, 0, 0, "CDS3: Error during initializing visualization 5"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CDS3_init(), 0);
    // The result is written low byte first, and only its low 16 bits, which is enough for these
    // values. The container length 6 is a 2-byte tag head and the 4-byte number.
    const std::vector<uint8_t> tags{0x84, 0x01, 0x06, 0x01, 0x04, static_cast<uint8_t>(c.result),
                                    static_cast<uint8_t>(c.result >> 8), 0, 0};
    EXPECT_EQ(reply(tags), c.answered) << c.result;
    // Only 0xFFFF marks the client id as invalid; result 5 is logged and leaves it valid.
    EXPECT_EQ(session()->clientInvalid, c.invalid) << c.result;
    if (c.logged != nullptr) {
      EXPECT_NE(logText().find(c.logged), std::string::npos) << c.result;
    }
  }
}

struct Recorded {
  int calls = 0;
  std::vector<uint8_t> data;
  uint8_t bigEndian = 0;
};
// Global because the hook is a plain function without a context argument; Paint::SetUp() clears it
// before each test.
Recorded recorded;

void recordPaint(const uint8_t* data, uint32_t size, uint8_t bigEndian) {
  ++recorded.calls;
  // A copy, so the tests can look at the data after the parser has returned.
  recorded.data.assign(data, data + size);
  recorded.bigEndian = bigEndian;
}

class Paint : public Frames {
 protected:
  void SetUp() override {
    Frames::SetUp();
    recorded = Recorded{};
    // Set after Frames::SetUp(), because resetAll() in there resets the hooks.
    CDS3_hooks().runPaintCommands = recordPaint;
  }
  // A paint header in the session's byte order.
  static std::vector<uint8_t> header(uint32_t total) {
    // Container 0x84 is given length 0 here, so the parser has to read the paint tags behind it
    // without taking that length as their end. Tag 0x02 holds four 32-bit numbers, the third being
    // the total size and the fourth the continuation value.
    std::vector<uint8_t> out{0x84, 0x01, 0x80, 0x00, 0x02, 0x10};
    for (uint32_t v : {0u, 0u, total, 0x77u})
      for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (session()->serverBigEndian ? 8 * (3 - i) : 8 * i)));
    return out;
  }
  // The length is a single byte, so n must stay below 128.
  static std::vector<uint8_t> data(uint8_t first, int n) {
    std::vector<uint8_t> out{0x03, static_cast<uint8_t>(n)};
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(first + i));
    return out;
  }
  static std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Tag 0x04 without content marks the paint data as complete. Until it arrives the data are only
  // collected.
  static const std::vector<uint8_t> complete;
};
const std::vector<uint8_t> Paint::complete{0x04, 0x00};

TEST_F(Paint, DataOverThreeRepliesRunOnceWhole) {
  // Must come before header(), which reads the session's byte order when it is called.
  order(1);
  EXPECT_EQ(reply(join({header(24), data(0, 8)})), 1);
  EXPECT_TRUE(CDS3_paintState().pending);
  EXPECT_EQ(CDS3_paintState().continuation, 0x77u);
  // Later replies carry no paint header; their data are appended under the total of the first.
  EXPECT_EQ(reply(join({{0x84, 0x01, 0x80, 0x00}, data(8, 8)})), 1);
  EXPECT_EQ(recorded.calls, 0);
  EXPECT_EQ(reply(join({{0x84, 0x01, 0x80, 0x00}, data(16, 8), complete})), 1);
  ASSERT_EQ(recorded.calls, 1);
  std::vector<uint8_t> expected(24);
  for (int i = 0; i < 24; ++i) expected[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(bytesHex(recorded.data), bytesHex(expected));
  EXPECT_EQ(recorded.bigEndian, 1);
  EXPECT_FALSE(CDS3_paintState().pending);
  EXPECT_EQ(CDS3_paintState().totalSize, 0u);
}

TEST_F(Paint, DataBeyondTheTotalAreNotStored) {
  // Six bytes against a total of 4: 05 and 06 are dropped.
  reply(join({header(4), data(1, 6)}));
  reply(join({{0x84, 0x01, 0x80, 0x00}, complete}));
  ASSERT_EQ(recorded.calls, 1);
  EXPECT_EQ(bytesHex(recorded.data), "01 02 03 04 ");
}

TEST_F(Paint, TotalsOf80000AreIgnoredAndEmptyHeadersCounted) {
  // The refused total leaves nothing to store, yet the complete tag still runs the paint hook,
  // with no data. This does not count as an empty paint.
  reply(join({header(80000), complete}));
  ASSERT_EQ(recorded.calls, 1);
  EXPECT_TRUE(recorded.data.empty());
  EXPECT_EQ(session()->emptyPaintCount, 0);
  reply(header(0));
  reply(header(0));
  EXPECT_EQ(session()->emptyPaintCount, 2);
  // A header with a usable total sets the count back to 0.
  reply(join({header(8), data(0, 8)}));
  EXPECT_EQ(session()->emptyPaintCount, 0);
}

// The window is 800 by 600 from the fixture. The right strip is 800 - 640 = 160 wide and takes the
// full height, so the lower one, 600 - 480 = 120 high, is only 640 wide and the corner is filled
// once.
TEST_F(Paint, WithoutBestFitTheMarginsAreFilledAfterEachPaint) {
  DRAW_setPageSize(640, 480);
  session()->bestFit = 0;
  lvtest::DrawRecorder draw;
  reply(join({header(8), data(0, 8), complete}));
  const std::vector<std::string> fills = draw.named("GW_FillRect");
  ASSERT_EQ(fills.size(), 2u) << draw.dump();
  // rfind at position 0 tests the beginning only, so the arguments after the height are left open.
  EXPECT_EQ(fills[0].rfind("GW_FillRect(640, 0, 160, 600", 0), 0u) << fills[0];
  EXPECT_EQ(fills[1].rfind("GW_FillRect(0, 480, 640, 120", 0), 0u) << fills[1];
  draw.clear();
  session()->bestFit = 1;
  reply(join({header(8), data(0, 8), complete}));
  EXPECT_TRUE(draw.named("GW_FillRect").empty());
}

}  // namespace
}  // namespace cds3test
