// The WEBfactory client against a spyne SOAP service: the namespace from the
// service description, Connect, reads and writes with every text XML-escaped,
// replies in small segments read whole, the reply edge cases, the relay address,
// device messages (also while reads run), and a session id kept to its server.
#include "net/webfactory.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/codepage.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "net/corva_fixture.h"
#include "net/s7_sim.h"

namespace nettest {
namespace {

constexpr const char* kNamespace = "http://wf.sim/webfactory/webservices";

class WfTest : public CorvaTest {
 protected:
  void SetUp() override {
    CorvaTest::SetUp();
    // The service answers through a SOAP stack in Python, slow on a loaded machine;
    // no case here waits for a time-out, so a long one costs nothing when all is well.
    cfg.rcvTimeoutMs = 5000;
    cfg.sndTimeoutMs = 5000;
    WF_reset();
    WF_registerProtocol();
    DATA_resetHandover();
  }
  void TearDown() override {
    WF_reset();
    DATA_resetHandover();
    CorvaTest::TearDown();
  }
  void serve(const WfSim& sim) {
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 2;
    PPO_link().serverLetter = 'f';
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
  static std::string co(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "<none>";
  }
};

TEST_F(WfTest, ConnectReadAndWriteWithEscapedTexts) {
  WfSim sim("A=1\nB&<=x&y<z\n");
  serve(sim);
  PPO_registerName("A");
  PPO_registerName("B&<");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_STREQ(wfNamespace, kNamespace);
  EXPECT_STREQ(wfSessionId, "abc");
  // The session id is a credential: the log says one came, not what it is.
  EXPECT_NE(logText().find("SessionId: \"***\""), std::string::npos) << logText();
  EXPECT_EQ(logText().find("abc"), std::string::npos) << logText();
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /wfmobile/MainService.asmx?WSDL ");
  EXPECT_EQ(requests[1], std::string("POST /wfmobile/MainService.asmx \"") + kNamespace + "/Connect\"");
  EXPECT_NE(sim.body().find("<SessionId>abc</SessionId><signalNames><string>A</string><string>B&amp;&lt;</string>"
                            "</signalNames>"),
            std::string::npos)
      << sim.body();
  EXPECT_EQ(value("A"), "1");
  EXPECT_EQ(value("B&<"), "x&y<z");

  PPO_registerName("W");
  EXPECT_EQ(PPO_setValue("W", "</signalValue><x>", PPO_VALUE_SIZE), 1) << logText();
  EXPECT_NE(sim.body().find("<signalName>W</signalName><signalValue>&lt;/signalValue&gt;&lt;x&gt;</signalValue>"),
            std::string::npos);
  EXPECT_EQ(sim.writes().back(), "W=</signalValue><x>");
  // The service speaks XML in UTF-8 whatever code page the panel is set to: a text
  // arrives as typed and reads back so.
  CP_setDefault();
  PPO_link().serverUtf8 = 0;
  EXPECT_EQ(PPO_setValue("W", "F\xC3\xBCll \xE2\x82\xAC", PPO_VALUE_SIZE), 1) << logText();
  EXPECT_EQ(sim.writes().back(), "W=F\xC3\xBCll \xE2\x82\xAC");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("W"), "F\xC3\xBCll \xE2\x82\xAC");
  CP_reset();
  // Results are decimal, whatever zeros lead them: 08 is the refusal 8, 00 is done.
  for (const char* form : {"", "zeros"}) {
    SCOPED_TRACE(form);
    sim.option("int_form", form);
    sim.option("write_result", "8");
    const char* refused = "Error 8: WriteValueFromString failed";
    const size_t refusals = timesLogged(refused);
    size_t logged = logText().size();
    EXPECT_EQ(PPO_setValue("W", "2", PPO_VALUE_SIZE), 0);
    EXPECT_EQ(timesLogged(refused), refusals + 1) << logText().substr(logged);
    sim.option("write_result", "0");
    EXPECT_EQ(PPO_setValue("W", "3", PPO_VALUE_SIZE), 1);
  }
  // A result is a decimal number and nothing more: the refusal 0x8 is no 0.
  sim.option("int_form", "hex");
  sim.option("write_result", "8");
  EXPECT_EQ(PPO_setValue("W", "2", PPO_VALUE_SIZE), 0);
}

// A reply that comes in 10-byte pieces is read to its end by its framing: its
// Content-Length, the close of a reply without one, or the last chunk of a chunked
// one (a proxy may send one even to an HTTP/1.0 request), whose size lines never
// stand in a value. Its head ends at its first empty line, of bare LFs too. Interim
// answers (100, 103) before it and the trailer behind its last chunk are passed over,
// whatever fields they hold. One that ends early (before its length or last chunk) is
// no reply.
TEST_F(WfTest, ReplyInSmallSegmentsIsReadWhole) {
  std::string longValue(3000, 'v');
  const struct {
    const char* framing;
    const char* chunkSize;
    const char* headLf;
    const char* interim = "0";
  } runs[] = {{"", "", "0"},           {"close", "", "0"},           {"chunked", "7", "0"}, {"chunked", "350", "0"},
              {"", "", "1"},           {"close", "", "1"},           {"chunked", "7", "1"}, {"", "", "0", "1"},
              {"close", "", "0", "1"}, {"chunked", "7", "0", "1"}};
  for (const auto& run : runs) {
    const char* framing = run.framing;
    SCOPED_TRACE(std::string(framing) + " " + run.chunkSize + (run.headLf[0] == '1' ? ", head of bare LFs" : "") +
                 (run.interim[0] == '1' ? ", interim answers first" : ""));
    WfSim sim("A=" + longValue + "\nB=2\nC=abcdefghijklmnopqrstuvwxyz\n");
    serve(sim);
    sim.option("segment", "10");
    sim.option("interim", run.interim);
    sim.option("head_lf", run.headLf);
    sim.option("framing", framing);
    sim.option("chunk_size", run.chunkSize[0] != '\0' ? run.chunkSize : "7");
    for (const char* name : {"A", "B", "C"}) PPO_registerName(name);
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    // Longer than a value holds: a failed read of A, not a cut value.
    EXPECT_EQ(value("A"), "Not available");
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(value("C"), "abcdefghijklmnopqrstuvwxyz");
    if (std::string(framing) != "close") {
      sim.control("set?B=3");
      sim.option("close_early", "1");
      const char* cut = "Relay URL: E! recv failed !";
      const size_t cuts = timesLogged(cut);
      EXPECT_EQ(WF_readValues(sim.host().c_str(), const_cast<PpoList*>(&PPO_list())), 0);
      EXPECT_EQ(value("B"), "2") << "a reply cut short stores nothing";
      EXPECT_GT(timesLogged(cut), cuts);
    }
    PPO_reset();
    WF_reset();
    WF_registerProtocol();
  }

  // One past the reply buffer, one with two lengths and one whose head holds a NUL are
  // no reply.
  WfSim sim("A=1\nB=2\n");
  serve(sim);
  PPO_registerName("A");
  PPO_registerName("B");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  sim.control("set?B=3");
  struct Case {
    const char* option;
    const char* value;
    const char* logged;
  } const cases[] = {
      {"pad", "2800000", "Relay URL: reply longer than 2799999 bytes"},
      {"length_line", "10", "Invalid Content-Length: 10, "},
      {"head_nul", "1", "Reply head with a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    sim.option(c.option, c.value);
    const size_t logged = logText().size();
    EXPECT_EQ(WF_readValues(sim.host().c_str(), const_cast<PpoList*>(&PPO_list())), 0);
    EXPECT_EQ(value("B"), "2");
    EXPECT_NE(logText().find(c.logged, logged), std::string::npos) << logText().substr(logged);
    sim.option(c.option, c.option == std::string("length_line") ? "" : "0");
  }
}

TEST_F(WfTest, ReadReplyEdgeCases) {
  WfSim sim("A=1\nB=2\n");
  serve(sim);
  PPO_registerName("A");
  PPO_registerName("Unknown");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_NE(logText().find("Failed to read PPO:\n \"Unknown\""), std::string::npos) << logText();
  EXPECT_EQ(value("A"), "1");
  // A signal the service could not read (its error code) has no value.
  EXPECT_EQ(value("Unknown"), "Not available");
  EXPECT_TRUE(PPO_nameHasFailedMark("Unknown"));
  // After an outage a good read clears the mark of every value it carries.
  PPO_markAllUnavailable();
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(value("A"), "1");
  EXPECT_FALSE(PPO_nameHasFailedMark("A"));
  // A variable the relay keeps refusing is named once, not every cycle.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(PPO_refresh(1), 1);
  const std::string refused = logText();
  const size_t first = refused.find("Failed to read PPO:");
  EXPECT_EQ(refused.find("Failed to read PPO:", first + 1), std::string::npos) << refused;
  // The failed reply is logged as a short excerpt, however long the server's texts.
  sim.option("drop_string", "1");
  sim.control("set?A=" + std::string(3000, 'z'));
  size_t before = logText().size();
  ASSERT_EQ(PPO_refresh(1), 0);
  const std::string log = logText().substr(before);
  EXPECT_TRUE(isExcerpt(lineAfter(log, "1 <string> token(s) missing !\n"))) << log;
  EXPECT_EQ(log.find(std::string(LOG_EXCERPT_BYTES + 1, 'z')), std::string::npos) << log;
  sim.option("connect_result", "0");
}

// A read reply is read by the grammar of XML: what a comment or CDATA section holds
// is no element and no text, and the letters of a declared encoding are that
// encoding's.
TEST_F(WfTest, ReadRepliesAreReadByTheirGrammar) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
  auto reply = [&head](const std::string& result, const std::string& errors, const std::string& values,
                       const std::string& declaration = "") {
    return head + declaration +
           "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body>"
           "<ReadValuesToStringResponse xmlns='http://wf.sim/webfactory/webservices'>" + result +
           "<errors>" + errors + "</errors>" + values + "</ReadValuesToStringResponse></s:Body></s:Envelope>";
  };
  auto strings = [](const std::string& content) { return "<signalValues>" + content + "</signalValues>"; };
  const std::string good = "<ReadValuesToStringResult>0</ReadValuesToStringResult>";
  const std::string noErrors = "<int>0</int><int>0</int>";
  const std::string values12 = strings("<string>1</string><string>2</string>");
  const struct {
    const char* name;
    std::string reply;
    int result;
    const char* a;
    const char* b;
  } cases[] = {
      {"plain", reply(good, noErrors, values12), 1, "1", "2"},
      {"a result inside a comment",
       reply("<!-- <ReadValuesToStringResult>0</ReadValuesToStringResult> -->"
             "<ReadValuesToStringResult>5</ReadValuesToStringResult>",
             noErrors, values12),
       0, "old", "old"},
      {"a value list inside a comment",
       reply(good, noErrors, "<!-- " + strings("<string>9</string><string>9</string>") + " -->" + values12), 1, "1",
       "2"},
      {"an error code inside a CDATA section",
       reply(good, "<note><![CDATA[<int>0</int>]]></note><int>5</int><int>0</int>", values12), 1, "Not available",
       "2"},
      {"a comment inside a value", reply(good, noErrors, strings("<string>1<!-- 9 -->2</string><string>x</string>")),
       1, "12", "x"},
      {"ISO-8859-1",
       reply(good, noErrors, strings("<string>hei\xDF</string><string>\xB0</string>"),
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       1, "hei\xC3\x9F", "\xC2\xB0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PPO_reset();
    for (const char* name : {"A", "B"}) {
      PPO_registerName(name);
      PPO_storeValue(PPO_find(name), nullptr, "old");
    }
    EXPECT_EQ(WF_parseReadReply(c.reply, const_cast<PpoList*>(&PPO_list())), c.result) << logText();
    EXPECT_EQ(value("A"), c.a);
    EXPECT_EQ(value("B"), c.b);
    WF_reset();
  }
}

// Values go to the names by position: an empty value in any spelling takes its
// own place, and a reply with one value more or fewer than asked fills no
// variable and fails the read, named once while it repeats.
TEST_F(WfTest, EachValueGoesToItsOwnVariable) {
  struct {
    const char* option;
    const char* setting;
    int result;
    const char* logged;  // null: a good read
  } cases[] = {
      {"empty_form", "", 1, nullptr},
      {"empty_form", "selfclosing", 1, nullptr},
      {"empty_form", "tight", 1, nullptr},
      {"empty_form", "nil", 1, nullptr},
      {"drop_string", "1", 0, "1 <string> token(s) missing !"},
      {"extra_string", "1", 0, "1 <string> token(s) too many !"},
      {"int_form", "empty", 0, "<ReadValuesToStringResult> holds no number !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + "=" + c.setting);
    WfSim sim("Alpha=\nSpeed=77\nGamma=5\n");
    serve(sim);
    for (const char* name : {"Alpha", "Speed", "Gamma"}) PPO_registerName(name);
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    sim.option(c.option, c.setting);
    sim.set("Alpha", "");
    sim.set("Speed", "78");
    sim.set("Gamma", "6");
    EXPECT_EQ(PPO_refresh(1), c.result) << logText();
    bool good = c.logged == nullptr;
    EXPECT_EQ(value("Alpha"), "");
    EXPECT_EQ(value("Speed"), good ? "78" : "77");
    EXPECT_EQ(value("Gamma"), good ? "6" : "5");
    if (!good) {
      EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
      // The same failure the next cycle is not named again.
      size_t before = logText().size();
      EXPECT_EQ(PPO_refresh(1), 0);
      EXPECT_EQ(logText().find("ReadValuesToString", before), std::string::npos) << logText().substr(before);
    }
    PPO_reset();
    WF_reset();
    WF_registerProtocol();
  }
}

// Only a namespace of the accepted form is taken; without one no Connect is sent,
// and the next cycle asks again.
TEST_F(WfTest, NamespaceOfTheServiceDescription) {
  WfSim sim("A=1\n");
  serve(sim);
  sim.option("namespace", "http://evil/x");
  PPO_registerName("A");
  EXPECT_EQ(PPO_refresh(1), 0);
  EXPECT_EQ(PPO_refresh(1), 0);
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& r : requests) EXPECT_EQ(r.rfind("GET /wfmobile/MainService.asmx?WSDL", 0), 0u) << r;
  EXPECT_NE(logText().find("no usable service namespace"), std::string::npos);
  char out[WF_NAMESPACE_SIZE];
  struct {
    const char* wsdl;
    bool taken;
  } cases[] = {{"<d targetNamespace=\"http://a.b/webfactory/webservices\">", true},
               {"<d targetNamespace='http://a.b/webfactory/webservices'>", true},
               {"<d\r\n targetNamespace = \"http://a.b/webfactory/webservices\">", true},
               {"<d targetNamespace=\"http://a.b/webfactory/webservices'>", false},
               {"<d targetNamespace=\"https://a.b/webfactory/webservices\">", false},
               {"<d targetNamespace=\"http:///webfactory/webservices\">", false},
               {"<d targetNamespace=\"http://a\"b/webfactory/webservices\">", false},
               {"<d targetNamespace=\"http://a/b/webfactory/webservices\">", false},
               {"<d targetNamespace=\"http://a.b/webfactory/webservices", false}};
  for (const auto& c : cases) EXPECT_EQ(WF_namespaceFromWsdl(c.wsdl, out), c.taken) << c.wsdl;
  std::string longHost(120, 'h');
  EXPECT_FALSE(WF_namespaceFromWsdl("targetNamespace=\"http://" + longHost + "/webfactory/webservices\"", out));
}

TEST_F(WfTest, RelayAddress) {
  WfSim sim("A=1\n");
  std::strcpy(wfNamespace, kNamespace);
  EXPECT_EQ(WF_exchange("[fe80::1]", wf_command::Connect, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(logText().find("No connection"), std::string::npos);
  EXPECT_EQ(WF_exchange(sim.host().c_str(), wf_command::Connect, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sim.requests().size(), 1u);
  EXPECT_EQ(WF_exchange(sim.host().c_str(), 77, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(logText().find("Relay URL: Undefined command !"), std::string::npos);
}

TEST_F(WfTest, DeviceMessageAsksForItsAction) {
  WfSim sim;
  serve(sim);
  WF_handleDeviceMessage("04A1B2");
  EXPECT_EQ(co("TagContent"), "04A1B2");
  EXPECT_EQ(co("ActionString"), "open");
  EXPECT_EQ(co("ActionId"), "7");
  EXPECT_EQ(sim.writes().back(), "TagContent=04A1B2");
  EXPECT_EQ(sim.requests().back(),
            std::string("POST /SampleRequestAction/RequestAction.asmx \"") + kNamespace + "/RequestActionFromString\"");
  sim.option("action_result", "1");
  sim.option("action_string", "close");
  WF_handleDeviceMessage("99");
  EXPECT_EQ(co("TagContent"), "99");
  EXPECT_EQ(co("ActionString"), "open") << "a refused action leaves the old one";
}

// Replies are read by the grammar of XML: elements under a prefix of the SOAP stack's
// own, blanks before a tag's '>' and line ends between elements all read as the
// plain form does, for the connect, the read, the write and a device message's action.
TEST_F(WfTest, RepliesInTheirUnusualValidFormsRead) {
  for (const char* form : {"prefixed", "spaced", "lines"}) {
    SCOPED_TRACE(form);
    WfSim sim("A=1\nB=x&y<z\n");
    sim.option("xml_form", form);
    serve(sim);
    PPO_registerName("A");
    PPO_registerName("B");
    const size_t before = logText().size();
    ASSERT_EQ(PPO_refresh(1), 1) << logText().substr(before);
    EXPECT_STREQ(wfSessionId, "abc");
    EXPECT_EQ(value("A"), "1");
    EXPECT_EQ(value("B"), "x&y<z");
    EXPECT_EQ(PPO_setValue("A", "5", PPO_VALUE_SIZE), 1) << logText().substr(before);
    WF_handleDeviceMessage("04A1B2");
    EXPECT_EQ(co("ActionString"), "open");
    EXPECT_EQ(co("ActionId"), "7");
    EXPECT_EQ(logText().find("not found", before), std::string::npos) << logText().substr(before);
    PPO_reset();
    WF_reset();
    WF_registerProtocol();
    CO_resetStore();
  }
}

// Messages handed over from another thread run between the worker's reads.
TEST_F(WfTest, DeviceMessagesDuringReads) {
  WfSim sim("A=1\n");
  serve(sim);
  PPO_registerName("A");
  DATA_setWorkerThread();
  std::atomic<int> delivered{0};
  std::atomic<bool> done{false};
  std::thread window([&] {
    for (int i = 0; i < 5; ++i) {
      std::string tag = "TAG" + std::to_string(i);
      if (DATA_runOnWorker([tag] { WF_handleDeviceMessage(tag.c_str()); }, 10000)) ++delivered;
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    EXPECT_EQ(PPO_refresh(1), 1);
    DATA_serviceHandover();
    ++reads;
  }
  window.join();
  EXPECT_EQ(delivered.load(), 5);
  EXPECT_EQ(co("TagContent"), "TAG4");
  EXPECT_EQ(value("A"), "1");
  EXPECT_GT(reads, 0);
}

// A session id belongs to the relay that issued it.
TEST_F(WfTest, SessionIdStaysWithItsServer) {
  WfSim a("X=1\n");
  WfSim b("X=2\n");
  a.option("session", "sessA");
  b.option("session", "sessB");
  serve(a);
  PPO_registerName("X");
  ASSERT_EQ(PPO_refresh(1), 1);
  EXPECT_STREQ(wfSessionId, "sessA");
  serve(b);
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_STREQ(wfSessionId, "sessB");
  EXPECT_EQ(value("X"), "2");
  for (int i = 0;; ++i) {
    std::string body = b.body(i);
    if (body.empty()) break;
    EXPECT_EQ(body.find("sessA"), std::string::npos);
  }
}

}  // namespace
}  // namespace nettest
