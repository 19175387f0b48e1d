// OPC XML-DA against the simulator's endpoint, which parses every envelope with
// Python's namespace-aware xml.etree: Read and Write envelopes byte by byte with
// their SOAPAction, both reply forms over Content-Length and chunked replies, the
// kept connection, replies with Errors, ResultIDs and SOAP faults, servers that
// fail, and the back-end path of CoDeSys V2 pages.
#include "net/opc_xmlda.h"

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "net/corva_fixture.h"

namespace nettest {
namespace {

constexpr const char* kStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Body>";
constexpr const char* kReadStart =
    "<Read xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><Options ReturnErrorText=\"true\" "
    "ReturnDiagnosticInfo=\"false\" ReturnItemTime=\"false\" ReturnItemPath=\"true\" ReturnItemName=\"true\" />"
    "<ItemList>";
constexpr const char* kReadEnd = "</ItemList></Read></soap:Body></soap:Envelope>\r\n";
constexpr const char* kWriteStart =
    "<Write ReturnValuesOnReply=\"false\" xmlns=\"http://opcfoundation.org/webservices/XMLDA/1.0/\"><Options "
    "ReturnDiagnosticInfo=\"true\" ReturnItemTime=\"false\" ReturnItemPath=\"true\" ReturnItemName=\"true\" />"
    "<ItemList>";
constexpr const char* kWriteEnd = "</ItemList></Write></soap:Body></soap:Envelope>\r\n";

int32_t pageKind = 0;
int typeRequests = 0;

class OpcTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    VAL_registerHooks();
    TCR_reset();
    OPC_reset();
    OPC_registerProtocol();
    pageKind = 0;
    typeRequests = 0;
    DATA_hooks().VM_pageType = [] { return pageKind; };
  }
  void TearDown() override {
    TCR_reset();
    OPC_reset();
    CorvaEngineTest::TearDown();
  }
  void opcServer(const CorvaSim& sim) {
    connect(sim);
    PPO_link().controllerType = 3;
    PPO_link().serverLetter = 'g';
    std::strcpy(opcPath, "opc/xmlda");
  }
  // The socket path of family pages for the own engine; the back end of CoDeSys V2
  // pages for the other.
  void opcServerOfEngine(const CorvaSim& sim) {
    opcServer(sim);
    if (GetParam() == 0) return;
    pageKind = 2;
    OPC_setEndpointUrl(("http://" + sim.host() + "/opc/xmlda").c_str());
  }
  static void forgetServer() {
    PPO_reset();
    OPC_reset();
    SRVR_resetClient();
    pageKind = 0;
  }
  static void symbol(const char* name, const char* format) {
    std::string fields = std::string(" ; ;") + format + "; ";
    std::vector<char> key(name, name + std::strlen(name) + 1);
    TCR_addEntry(key.data(), name, fields.c_str());
    TCR_setActive(1);
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
  static void registerNames(std::initializer_list<const char*> names) {
    for (const char* n : names) PPO_registerName(n);
  }
  static PpoList* list() { return const_cast<PpoList*>(&PPO_list()); }
  static std::string read(const char* name) { return std::string("<Items ItemPath=\"\" ItemName=\"") + name + "\" />"; }
  static std::string writeItem(const char* name, const char* type, const char* text) {
    return std::string("<Items ItemPath=\"\" ItemName=\"") + name + "\"><Value xsi:type=\"xsd:" + type + "\">" + text +
           "</Value></Items>";
  }
};

// One Read carries every PPO in list order; both reply forms, with a length,
// chunked or with neither on a kept connection, store the values, and the endpoint
// parsed the envelope as XML. A reply without framing ends at its envelope's end
// tag, whatever its prefix, not at a receive time-out.
TEST_P(OpcTest, ReadEnvelopeAndBothReplyForms) {
  cfg.rcvTimeoutMs = 10000;
  for (const char* style : {"ns1", "plain"}) {
    for (const char* framing : {"length", "chunked", "unframed"}) {
      SCOPED_TRACE(std::string(style) + " " + framing);
      CorvaSim sim("A=1.5\nB=a&b<c\na<b&\"c=x\nOn=True\n");
      sim.option("opc_style", style);
      sim.option("chunked", std::strcmp(framing, "chunked") == 0 ? "1" : "0");
      sim.option("unframed", std::strcmp(framing, "unframed") == 0 ? "1" : "0");
      sim.option("opc_types", "On:boolean,A:float");
      opcServer(sim);
      registerNames({"A", "B", "a<b&\"c", "On"});
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(PPO_refresh(1), 1) << logText();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(cfg.rcvTimeoutMs))
          << "the read waited for a receive time-out";
      EXPECT_EQ(sim.body(), std::string(kStart) + kReadStart + read("A") + read("B") + read("a&lt;b&amp;&quot;c") +
                                read("On") + kReadEnd);
      auto actions = sim.headers("soapaction");
      EXPECT_EQ(actions.back().second, "\"http://opcfoundation.org/webservices/XMLDA/1.0/Read\"");
      EXPECT_EQ(sim.headers("content-type").back().second, "text/xml; charset=utf-8");
      EXPECT_EQ(sim.control("opc_parsed"), "Read 4\n");
      EXPECT_EQ(sim.control("opc_refused"), "");
      EXPECT_EQ(value("A"), "1.5");
      EXPECT_EQ(value("B"), "a&b<c");
      EXPECT_EQ(value("a<b&\"c"), "x");
      EXPECT_EQ(value("On"), "1");
      EXPECT_EQ(logText().find("OPC XML: Failed"), std::string::npos) << logText();
      PPO_reset();
      OPC_reset();
      OPC_registerProtocol();
    }
  }
}

// A reply is read by the grammar of XML, not by the spelling of one server: end tags
// with a blank before their '>', a comment, a processing instruction, blank text or a
// NUL byte after the envelope, line ends inside tags, attributes in single quotes and
// prefixes of the server's own choosing all read, framed or not, on both paths (the
// socket path of family pages, the back end of CoDeSys V2 pages); a write answered
// so is done.
TEST_P(OpcTest, RepliesInTheirUnusualValidFormsRead) {
  if ((cfg.mfc_http_en & 2) == 0 && GetParam() != 0) GTEST_SKIP() << "no OPC on this back end";
  cfg.rcvTimeoutMs = 10000;
  struct Case {
    const char* form;
    const char* framing;
  } const cases[] = {
      {"spaced", "length"},  {"comment", "length"}, {"blank", "length"},        {"nul", "length"},
      {"lines", "length"},   {"prefix", "length"},  {"spaced", "unframed"},     {"comment", "unframed"},
      {"lines,prefix,spaced,comment,nul", "length"}, {"lines,prefix,spaced", "unframed"},
  };
  for (const Case& c : cases) {
    for (const char* style : {"ns1", "plain"}) {
      if (std::string(c.form).find("prefix") != std::string::npos && std::string(style) == "plain") continue;
      SCOPED_TRACE(std::string(c.form) + " " + style + " " + c.framing);
      CorvaSim sim("A=True\nB=a&b<c\nC=7\n");
      sim.option("opc_style", style);
      sim.option("opc_types", "A:boolean,C:int");
      sim.option("opc_form", c.form);
      sim.option("unframed", std::strcmp(c.framing, "unframed") == 0 ? "1" : "0");
      opcServerOfEngine(sim);
      registerNames({"A", "B", "C"});
      const size_t before = logText().size();
      EXPECT_EQ(PPO_refresh(1), 1) << logText().substr(before);
      EXPECT_EQ(value("A"), "1");
      EXPECT_EQ(value("B"), "a&b<c");
      EXPECT_EQ(value("C"), "7");
      EXPECT_EQ(PPO_setValue("C", "8", PPO_VALUE_SIZE), 1) << logText().substr(before);
      EXPECT_EQ(sim.value("C"), "8");
      const std::string log = logText().substr(before);
      EXPECT_EQ(log.find("OPC XML: Failed"), std::string::npos) << log;
      EXPECT_EQ(log.find("OPC XML: Write value failed"), std::string::npos) << log;
      forgetServer();
      OPC_registerProtocol();
    }
  }
}

TEST_P(OpcTest, WriteEnvelopesByFormat) {
  struct {
    const char* name;
    const char* format;  // null: no symbol
    const char* text;
    const char* type;
    const char* sent;
  } cases[] = {
      {"S", nullptr, "x<y", "string", "x&lt;y"},
      {"F", "FLT2DEC", "1.5", "float", "1.5"},
      {"I", "DEC3", "42", "int", "42"},
      {"Y", "boolean", "1", "boolean", "1"},
      {"H", "DEC", "</Value></Items><Items ItemName=\"X\"><Value>1",
       "int", "&lt;/Value&gt;&lt;/Items&gt;&lt;Items ItemName=&quot;X&quot;&gt;&lt;Value&gt;1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaSim sim("X=0\n");
    opcServer(sim);
    opcConnected = 1;
    if (c.format != nullptr) symbol(c.name, c.format);
    PPO_registerName(c.name);
    ASSERT_EQ(OPC_writeValue(PPO_link().currentServer, c.name, c.name, c.text), 1) << logText();
    EXPECT_EQ(sim.body(), std::string(kStart) + kWriteStart + writeItem(c.name, c.type, c.sent) + kWriteEnd);
    EXPECT_EQ(sim.headers("soapaction").back().second, "\"http://opcfoundation.org/webservices/XMLDA/1.0/Write\"");
    EXPECT_EQ(sim.writes(), std::vector<std::string>{std::string(c.name) + "=" + c.text});
    EXPECT_EQ(sim.control("opc_parsed"), std::string("Write ") + c.name + " xsd:" + c.type + "\n");
    EXPECT_EQ(sim.value("X"), "0");
    TCR_reset();
    PPO_reset();
    OPC_registerProtocol();
  }
}

// The envelopes are UTF-8 whatever code page the panel converts a write to: a text
// with letters of that code page arrives as typed and reads back so.
TEST_P(OpcTest, TextsOutsideAsciiArriveAndReadBackAsTyped) {
  CorvaSim sim("T=x\n");
  opcServer(sim);
  opcConnected = 1;
  CP_setDefault();
  PPO_link().serverUtf8 = 0;
  PPO_registerName("T");
  const char* typed = "F\xC3\xBCll \xE2\x82\xAC";
  EXPECT_EQ(PPO_setValue("T", typed, PPO_VALUE_SIZE), 1) << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{std::string("T=") + typed});
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("T"), typed);
  CP_reset();
}

// A write is done only when the server answered it with a WriteResponse and no Errors
// or fault.
TEST_P(OpcTest, RefusedWritesFail) {
  struct {
    const char* option;
    const char* value;
    const char* logged;
  } cases[] = {{"opc_write_status", "500", "500 Server Error"},
               {"opc_fault", "1", "faultstring: device not ready"},
               {"opc_errors", "1", "OPC XML: Write value failed!"},
               {"opc_errors", "prefix", "<opc:Errors xmlns:opc="},
               {"opc_errors", "result", "the item's result is an error"},
               {"opc_errors", "clamp", "a clamped value [<?xml"},
               {"opc_errors", "qname", "a clamped value [<?xml"},
               {"opc_errors", "qclamp", "a clamped value [<?xml"},
               {"fault", "empty", "OPC XML: Write value failed!\n no WriteResponse in the reply []"}};
  for (const auto& c : cases) {
    CorvaSim sim("W=0\n");
    opcServer(sim);
    if (std::string(c.option) == "fault")
      sim.fault(c.value);
    else
      sim.option(c.option, c.value);
    sim.option("opc_fault_status", "200");
    PPO_registerName("W");
    EXPECT_EQ(PPO_setValue("W", "5", PPO_VALUE_SIZE), 0) << c.option;
    EXPECT_NE(logText().find(c.logged), std::string::npos) << c.option << logText();
    EXPECT_NE(logText().find("CL: Failed to write on PPO !"), std::string::npos);
    PPO_reset();
    OPC_reset();
    OPC_registerProtocol();
  }
}

struct ReplyCase {
  const char* name;
  std::string reply;
  std::vector<const char*> values;  // A, B, C
  int result;
  const char* logged;
};

TEST_P(OpcTest, ReplyWalk) {
  static const std::string head = "<SOAP-ENV:Envelope><SOAP-ENV:Body><ns1:ReadResponse><ns1:RItemList>";
  static const std::string tail = "</ns1:RItemList></ns1:ReadResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  auto item = [](const char* name, const char* type, const char* text) {
    return std::string("<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"") + name + "\"><ns1:Value xsi:type=\"xsd:" +
           type + "\">" + text + "</ns1:Value></ns1:Items>";
  };
  // B's item with the given content between A's and C's.
  auto around = [&item](const std::string& content) {
    return head + item("A", "int", "1") + "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"B\">" + content +
           "</ns1:Items>" + item("C", "int", "3") + tail;
  };
  auto quality = [](const char* field) { return std::string("<ns1:Quality QualityField=") + field + "/>"; };
  const std::string value5 = "<ns1:Value xsi:type=\"xsd:int\">5</ns1:Value>";
  const ReplyCase cases[] = {
      {"types", head + item("A", "boolean", "True") + item("B", "boolean", "false") + item("C", "string", "a&amp;b") + tail,
       {"1", "0", "a&b"}, 3, nullptr},
      {"result id", head + item("A", "int", "1") +
                     "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"B\" ResultID=\"E_UNKNOWNITEMNAME\"></ns1:Items>" +
                     item("C", "int", "3") + tail,
       {"1", "Not available", "3"}, 3, "ResultID=\"E_UNKNOWNITEMNAME\""},
      // Blanks may stand around an attribute's '=': B's result is still its own.
      {"result id spaced", head + item("A", "int", "1") +
                               "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"B\" ResultID = \"E_UNKNOWNITEMNAME\">"
                               "</ns1:Items>" + item("C", "int", "3") + tail,
       {"1", "Not available", "3"}, 3, "ResultID = \"E_UNKNOWNITEMNAME\""},
      {"fewer items", head + item("A", "int", "1") + tail, {"1", "old", "old"}, 1, "counter missmatch"},
      {"errors", head + item("A", "int", "1") + item("B", "int", "2") + item("C", "int", "3") +
                  "<ns1:Errors ID=\"E_FAIL\"><ns1:Text>bad</ns1:Text></ns1:Errors>" + tail,
       {"1", "2", "3"}, 3, "<ns1:Errors ID=\"E_FAIL\">"},
      {"by name", head + item("C", "int", "3") + item("A", "int", "1") + item("B", "int", "2") + tail,
       {"1", "2", "3"}, 3, nullptr},
      {"plain", "<soapenv:Envelope><soapenv:Body><ReadResponse xmlns=\"x\"><RItemList><Items ItemName=\"A\">"
                "<Value xsi:type=\"xsd:string\">x &lt; y</Value></Items><Items ItemName=\"B\"><Value xsi:type=\"xsd:string\" />"
                "</Items><Items ItemName=\"C\"><Value xsi:type=\"xsd:int\">7</Value></Items></RItemList></ReadResponse>"
                "</soapenv:Body></soapenv:Envelope>\r\n",
       {"x < y", "", "7"}, 3, nullptr},
      // An item of another name leaves an entry without its result.
      {"undefined", head + item("A", "int", "1") + item("Z", "int", "9") + item("C", "int", "3") + tail,
       {"1", "old", "3"}, 2, "undefined PPO name \"Z\""},
      {"fault", "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                "<faultstring>down</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       {"old", "old", "old"}, 0, "faultcode: SOAP-ENV:Server"},
      {"unclosed name", head + "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"A><ns1:Value>1</ns1:Value>" + tail,
       {"old", "old", "old"}, 0, "syntax error near"},
      // A reply without the values asked for stores nothing and says why.
      {"empty", "", {"old", "old", "old"}, 0, "OPC XML: Failed to read values from target!\n empty reply []"},
      {"no ReadResponse", "<SOAP-ENV:Envelope><SOAP-ENV:Body><Busy/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       {"old", "old", "old"}, 0, "OPC XML: Failed to read values from target!\n no ReadResponse in the reply"},
      {"cut inside a value", head + item("A", "int", "1") + item("B", "int", "2") +
                                 "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"C\">"
                                 "<ns1:Value xsi:type=\"xsd:int\">3",
       {"old", "old", "old"}, 0, "OPC XML: Failed to read values from target!\n reply ended before its envelope end"},
      {"cut after its last item", head + item("A", "int", "1") + item("B", "int", "2") + item("C", "int", "3"),
       {"old", "old", "old"}, 0, "reply ended before its envelope end"},
      // Well-formed XML in the spellings other servers write reads the same.
      {"a blank before the end tags' '>'",
       "<SOAP-ENV:Envelope ><SOAP-ENV:Body><ns1:ReadResponse ><ns1:RItemList>" + item("A", "int", "1") +
           "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"B\"><ns1:Value xsi:type=\"xsd:int\">2</ns1:Value >"
           "</ns1:Items >" + item("C", "int", "3") +
           "</ns1:RItemList ></ns1:ReadResponse ></SOAP-ENV:Body ></SOAP-ENV:Envelope \r\n>",
       {"1", "2", "3"}, 3, nullptr},
      {"a comment and a processing instruction after the envelope",
       head + item("A", "int", "1") + item("B", "int", "2") + item("C", "int", "3") + tail +
           "\r\n<!-- 3 items --> <?trace x?>\r\n\t ",
       {"1", "2", "3"}, 3, nullptr},
      {"a NUL after the envelope",
       head + item("A", "int", "1") + item("B", "int", "2") + item("C", "int", "3") + tail + std::string("\r\n\0", 3),
       {"1", "2", "3"}, 3, nullptr},
      {"line ends inside tags, single quotes",
       "<soap:Envelope\r\n><soap:Body><ReadResponse\r\n xmlns='x'><RItemList><Items\r\n  ItemPath=''\r\n  "
       "ItemName='A'><Value\r\n xsi:type='xsd:boolean'>true</Value></Items><Items\tItemName = 'B'\r\n><Value\n"
       "xsi:type = 'xsd:string'>x&amp;y</Value></Items><Items ItemName='C'><Value>3</Value></Items></RItemList>"
       "</ReadResponse></soap:Body></soap:Envelope>",
       {"1", "x&y", "3"}, 3, nullptr},
      {"prefixes of the server's own",
       "<e:Envelope xmlns:e='s' xmlns:i='xi' xmlns:xs='xd'><e:Body><opc:ReadResponse xmlns:opc='o'><opc:RItemList>"
       "<opc:Items i:type='opc:ItemValue' ItemName='A'><opc:Value i:type='xs:boolean'>True</opc:Value></opc:Items>"
       "<opc:Items ItemName='B'><opc:Value i:type='xs:string'>a&lt;b</opc:Value></opc:Items>"
       "<opc:Items ItemName='C'><opc:Value i:type='xs:int'>3</opc:Value></opc:Items>"
       "</opc:RItemList></opc:ReadResponse></e:Body></e:Envelope>",
       {"1", "a<b", "3"}, 3, nullptr},
      // Text in a CDATA section is a value's text, whatever tags it holds.
      {"CDATA", head + item("A", "string", "<![CDATA[a</ns1:Value></soap:Envelope>&amp;]]>&amp;") +
                    item("B", "int", "2") + item("C", "int", "3") + tail,
       {"a</ns1:Value></soap:Envelope>&amp;&", "2", "3"}, 3, nullptr},
      // A value the server calls bad or uncertain, a nil value and an item without
      // its value are failed reads of their variables, not values: the next item's
      // value stays the next item's.
      {"bad quality", around(value5 + quality("\"badCommFailure\" ")), {"1", "Not available", "3"}, 3,
       "item \"B\" holds no good value (quality badCommFailure)"},
      {"uncertain quality", around(value5 + quality("'uncertainLastUsableValue'")), {"1", "Not available", "3"}, 3,
       "(quality uncertainLastUsableValue)"},
      {"good local override", around(value5 + quality("\"goodLocalOverride\"")), {"1", "5", "3"}, 3, nullptr},
      {"bad quality without a value", around(quality("\"bad\" ")), {"1", "Not available", "3"}, 3,
       "item \"B\" holds no good value (quality bad)"},
      {"nil value", around("<ns1:Value xsi:type=\"xsd:int\" xsi:nil=\"true\"/>"), {"1", "Not available", "3"}, 3,
       "item \"B\" holds no good value (nil value)"},
      {"nil by a prefix of the server's own", around("<ns1:Value i:type='xs:int' i:nil = ' true '/>"),
       {"1", "Not available", "3"}, 3, "item \"B\" holds no good value (nil value)"},
      // An error result is a failed read even where the server puts a default value
      // beside it; a success code beside a value is that value.
      {"error result beside a value",
       head + item("A", "int", "1") + "<ns1:Items ItemName=\"B\" ResultID=\"ns1:E_BADTYPE\">" + value5 +
           "</ns1:Items>" + item("C", "int", "3") + tail,
       {"1", "Not available", "3"}, 3, "ResultID=\"ns1:E_BADTYPE\""},
      // A value without a type is XML content as a typed one is.
      {"untyped values", head + "<Items ItemName='A'><Value>a&amp;b</Value></Items>" +
                             "<Items ItemName='B'><Value><![CDATA[<b>]]></Value></Items>" + item("C", "int", "3") + tail,
       {"a&b", "<b>", "3"}, 3, nullptr},
      {"success result beside a value",
       head + item("A", "int", "1") + "<ns1:Items ItemName=\"B\" ResultID='S_UNSUPPORTEDRATE'>" + value5 +
           "</ns1:Items>" + item("C", "int", "3") + tail,
       {"1", "5", "3"}, 3, nullptr},
      {"last item without a value", head + item("A", "int", "1") + item("B", "int", "2") +
                                        "<Items ItemName=\"C\"><Quality QualityField=\"badNotConnected\"/></Items>" +
                                        tail,
       {"1", "2", "Not available"}, 3, "(quality badNotConnected)"},
      // A boolean is any of XML Schema's four spellings, blanks around it collapsed;
      // any other text is no value.
      {"booleans as digits and with blanks", head + item("A", "boolean", "1") + item("B", "boolean", " true\r\n") +
                                                 item("C", "boolean", "0") + tail,
       {"1", "1", "0"}, 3, nullptr},
      {"a boolean that is no boolean", around("<ns1:Value xsi:type=\"xsd:boolean\">yes</ns1:Value>"),
       {"1", "Not available", "3"}, 3, "item \"B\" holds no good value (no boolean)"},
      // A comment or CDATA section holding a Value is no Value, nor is a Value of
      // another namespace than its item's; a comment inside a value is no text of it.
      {"a value inside a comment", around("<!-- <ns1:Value xsi:type=\"xsd:int\">9</ns1:Value> -->" + value5),
       {"1", "5", "3"}, 3, nullptr},
      {"a value inside a CDATA section",
       around("<ns1:Note><![CDATA[<ns1:Value xsi:type=\"xsd:int\">9</ns1:Value>]]></ns1:Note>" + value5),
       {"1", "5", "3"}, 3, nullptr},
      {"a value of another namespace", around("<x:Value xmlns:x=\"urn:other\">9</x:Value>" + value5),
       {"1", "5", "3"}, 3, nullptr},
      {"a value of another default namespace",
       "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body>"
       "<ReadResponse xmlns='http://opcfoundation.org/webservices/XMLDA/1.0/'><RItemList>"
       "<Items ItemName='A'><Value>1</Value></Items>"
       "<Items ItemName='B'><Value xmlns='urn:vendor'>9</Value><Value>5</Value></Items>"
       "<Items ItemName='C'><Value>3</Value><Quality xmlns='urn:vendor' QualityField='bad'/></Items>"
       "</RItemList></ReadResponse></s:Body></s:Envelope>",
       {"1", "5", "3"}, 3, nullptr},
      {"a comment inside a value", around("<ns1:Value xsi:type=\"xsd:string\">a<!-- 9 -->b</ns1:Value>"),
       {"1", "ab", "3"}, 3, nullptr},
      // The quality is the item's wherever it stands in it.
      {"bad quality before the value", around(quality("\"badCommFailure\"") + value5), {"1", "Not available", "3"}, 3,
       "item \"B\" holds no good value (quality badCommFailure)"},
      {"quality inside a comment", around(value5 + "<!-- " + quality("\"bad\"") + " -->"), {"1", "5", "3"}, 3,
       nullptr},
      // The letters of a declared 8-bit encoding are read as that encoding's.
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head + item("A", "string", "F\xFCll") +
                         item("B", "string", "<![CDATA[\xB0" "C]]>") + item("C", "int", "3") + tail,
       {"F\xC3\xBCll", "\xC2\xB0" "C", "3"}, 3, nullptr},
      {"windows-1252", "<?xml version='1.0' encoding='windows-1252' ?>" + head + item("A", "string", "5 \x80") +
                           item("B", "string", "\x84x\x93") + item("C", "int", "3") + tail,
       {"5 \xE2\x82\xAC", "\xE2\x80\x9Ex\xE2\x80\x9C", "3"}, 3, nullptr},
      // Of an encoding the reader does not know, the numbers read and the other letters
      // are marked as unknown; a stack that writes UTF-8 but declares UTF-16 is read.
      {"an encoding the reader does not know",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + head + item("A", "string", "\xA3\xF3" "d\xBC") +
           item("B", "int", "2") + item("C", "int", "3") + tail,
       {"\xEF\xBF\xBD\xEF\xBF\xBD" "d\xEF\xBF\xBD", "2", "3"}, 3, nullptr},
      {"UTF-8 declared as UTF-16", "<?xml version=\"1.0\" encoding=\"utf-16\"?>" + head + item("A", "string", "\xC3\xBC") +
                                      item("B", "int", "2") + item("C", "int", "3") + tail,
       {"\xC3\xBC", "2", "3"}, 3, nullptr},
      {"cut inside a CDATA section", head + item("A", "int", "1") + item("B", "int", "2") +
                                         "<ns1:Items xsi:type=\"ns1:ItemValue\" ItemName=\"C\"><ns1:Value "
                                         "xsi:type=\"xsd:string\"><![CDATA[a</soap:Envelope>",
       {"old", "old", "old"}, 0, "reply ended before its envelope end"},
  };
  registerNames({"A", "B", "C"});
  PPO_link().linkMode = 1;
  // A line of each failure: the lines of a lasting one are one a minute.
  CLK_useManual(0);
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLK_advanceMs(LogRateLimit::kIntervalMs);
    for (const char* n : {"A", "B", "C"}) PPO_storeValue(PPO_find(n), nullptr, "old");
    EXPECT_EQ(OPC_parseReadResponseIn(c.reply, list()), c.result);
    for (const char* n : {"A", "B", "C"})
      EXPECT_EQ(PPO_nameHasFailedMark(n), value(n) == "Not available") << n;
    int i = 0;
    for (const char* n : {"A", "B", "C"}) EXPECT_EQ(value(n), c.values[i++]) << n;
    if (c.logged != nullptr) {
      EXPECT_NE(logText().find(c.logged), std::string::npos) << c.logged;
    }
  }
  CLK_useSystem();
}

// The simulator's server calls a value bad or uncertain, answers it nil or leaves
// it out: its variable shows no value while the others read; once the server
// gives it again it reads again.
TEST_P(OpcTest, AnItemTheServerGivesNoGoodValueShowsNone) {
  CorvaSim sim("A=1\nB=2\nC=3\n");
  opcServer(sim);
  sim.option("opc_types", "A:int,B:int,C:int");
  registerNames({"A", "B", "C"});
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(value("B"), "2");
  for (auto [option, setting] : {std::pair{"opc_quality", "B:bad"}, {"opc_quality", "B:uncertain"},
                                 {"opc_nil", "B"}, {"opc_novalue", "B"}}) {
    SCOPED_TRACE(std::string(option) + "=" + setting);
    sim.option(option, setting);
    EXPECT_EQ(PPO_refresh(0), 1) << logText();
    EXPECT_EQ(value("A"), "1");
    EXPECT_EQ(value("B"), "Not available");
    EXPECT_EQ(value("C"), "3");
    EXPECT_TRUE(PPO_nameHasFailedMark("B"));
    sim.option(option, "");
    EXPECT_EQ(PPO_refresh(0), 1);
    EXPECT_EQ(value("B"), "2");
    EXPECT_FALSE(PPO_nameHasFailedMark("B"));
  }
}

// A failed exchange is remembered; the next good one says so once.
TEST_P(OpcTest, ServerFaultsFailTheCycleAndReadingResumes) {
  CorvaSim sim("A=1\n");
  opcServer(sim);
  // Longer than the client waits for a head (three receive time-outs).
  sim.option("slow_ms", "4000");
  registerNames({"A"});
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  for (const char* mode : {"silence", "reset", "garbage", "slow", "big"}) {
    SCOPED_TRACE(mode);
    sim.fault(mode);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_EQ(value("A"), "Not available");
    sim.fault("none");
    sim.control(std::string("set?A=") + mode);
    EXPECT_EQ(PPO_refresh(0), 1) << logText();
    EXPECT_EQ(value("A"), mode);
  }
  std::string log = logText();
  EXPECT_NE(log.find(" OPC XML: Is running again"), std::string::npos);
  EXPECT_NE(log.find("Reply too long"), std::string::npos);
  EXPECT_NE(log.find("Failed to update PPOs!"), std::string::npos);
}

// A reply that never completes (a head or a body trickling in, interim heads without
// end) holds the worker no longer than the engines' request deadline, the connect
// time-out plus six receive time-outs, and fails as a time-out with its log line; the
// connection test as well. The peer goes on for 30 s.
TEST_P(OpcTest, RepliesThatNeverCompleteEndAtTheRequestDeadline) {
  if (GetParam() != 0) GTEST_SKIP() << "the socket path is the same for both engines";
  cfg.conTimeoutMs = 300;
  cfg.rcvTimeoutMs = 300;  // a deadline of 2100 ms; the peer sends a piece every 100 ms
  CorvaSim sim("A=1\n");
  opcServer(sim);
  registerNames({"A"});
  struct Case {
    const char* mode;
    bool connectionTest;
  } const cases[] = {
      {"trickle", true}, {"continue", true}, {"trickle", false}, {"continue", false}, {"trickle_body", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.connectionTest ? " in the connection test" : " in a read"));
    opcConnected = c.connectionTest ? 0 : 1;
    sim.fault(c.mode);
    const std::string deadline = "No complete reply within 2100 ms: " + sim.host();
    const char* failed = c.connectionTest ? "OPC XML: Failed to connect on target!" : "OPC XML: Failed to read values";
    const size_t deadlines = timesLogged(deadline), failures = timesLogged(failed);
    size_t before = logText().size();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OPC_readValues(nullptr, list()), 0);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 10.0);
    std::string log = logText().substr(before);
    EXPECT_GT(timesLogged(deadline), deadlines) << log;
    EXPECT_GT(timesLogged(failed), failures) << log;
    sim.fault("none");
    EXPECT_EQ(OPC_readValues(nullptr, list()), 1) << logText();
  }
}

TEST_P(OpcTest, ABigReplyWithoutLengthIsNoWholeReply) {
  CorvaSim sim("A=1\n");
  opcServer(sim);
  sim.option("chunked", "1");
  registerNames({"A"});
  sim.fault("big");
  EXPECT_EQ(OPC_readValues(nullptr, list()), 0);
  EXPECT_NE(logText().find("Reply too long"), std::string::npos);
  sim.fault("none");
  EXPECT_EQ(OPC_readValues(nullptr, list()), 1);
  EXPECT_EQ(value("A"), "1");
}

TEST_P(OpcTest, AnErrorStatusLeavesTheErrorStateAlone) {
  CorvaSim sim("A=1\n");
  opcServer(sim);
  registerNames({"A"});
  opcConnected = 1;
  opcErrorState = 3;
  sim.option("opc_fault", "1");
  EXPECT_EQ(OPC_readValues(nullptr, list()), 0);
  EXPECT_EQ(opcErrorState, 3);
  sim.option("opc_fault", "0");
  EXPECT_EQ(OPC_readValues(nullptr, list()), 1);
  EXPECT_EQ(opcErrorState, 0);
}

TEST_P(OpcTest, ConsecutiveReadsShareOneConnection) {
  for (const char* close : {"0", "1"}) {
    CorvaSim sim("A=1\n");
    sim.option("close", close);
    opcServer(sim);
    registerNames({"A"});
    for (int i = 0; i < 5; ++i) ASSERT_EQ(OPC_readValues(PPO_link().currentServer, list()), 1) << logText();
    // The connection test has its own connection.
    EXPECT_EQ(sim.connections(), std::string(close) == "0" ? 2 : 6) << "close " << close;
    PPO_reset();
    OPC_reset();
    SRVR_resetClient();
  }
}

// A refusal, or a head that fills the test's 16 KB without ending, is no connection;
// a 200 head that ends is one, however many header lines it has.
TEST_P(OpcTest, AnEndpointThatFailsTheConnectionTestIsNotRead) {
  struct {
    const char* option;
    const char* value;
    const char* logged;  // null: connected and read
  } const cases[] = {
      {"opc_get_status", "404", "OPC XML: Failed to connect on target!\n HTTP code: 404"},
      {"opc_get_pad", "20000", "OPC XML: Failed to connect on target!\n No response from"},
      {"opc_get_pad", "1500", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + "=" + c.value);
    CorvaSim sim("A=1\n");
    opcServer(sim);
    sim.option(c.option, c.value);
    registerNames({"A"});
    const size_t logBefore = logText().size();
    EXPECT_EQ(OPC_readValues(nullptr, list()), c.logged != nullptr ? 0 : 1);
    const std::string log = logText().substr(logBefore);
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(sim.control("opc_parsed"), "");
    } else {
      EXPECT_EQ(log.find("OPC XML:"), std::string::npos) << log;
      EXPECT_EQ(sim.control("opc_parsed"), "Read 1\n");
      EXPECT_EQ(value("A"), "1");
    }
    PPO_reset();
    OPC_reset();
  }
}

// However a well-formed reply is cut into packets (the end chunk apart, every size
// line, chunk and CR LF apart, one byte at a time, a counted body apart from its
// head), whatever width its chunk sizes are written at, and whatever line carries a
// framing field's name inside a longer name or in its value before the real one, it
// gives the values of the reply in one piece; so does the next reply on the same
// connection.
TEST_P(OpcTest, AReplyInPiecesGivesTheValuesOfTheWholeReply) {
  if ((cfg.mfc_http_en & 2) == 0 && GetParam() != 0) GTEST_SKIP() << "no OPC on this back end";
  cfg.rcvTimeoutMs = 2000;  // room for a reply of single bytes on a busy machine
  struct {
    const char* name;
    const char* chunked;
    const char* chunkSize;
    const char* split;
    const char* splitMs;
    const char* sizeWidth;
    const char* headFirst = "";
  } const cases[] = {
      {"end chunk apart", "1", "4096", "end", "300", "1"},
      {"every piece apart", "1", "64", "pieces", "5", "1"},
      {"chunked bytes", "1", "64", "bytes", "0.2", "1"},
      {"counted body apart", "0", "4096", "end", "300", "1"},
      {"sizes of width 8", "1", "64", "", "0", "8"},
      {"sizes of width 16", "1", "64", "", "0", "16"},
      {"sizes of width 16, every piece apart", "1", "64", "pieces", "5", "16"},
      {"a longer length name first", "0", "4096", "end", "5", "1", "X-Original-Content-Length:%2010"},
      {"the length name in a value first", "0", "4096", "end", "5", "1", "X-Info:%20content-length:%2010"},
      {"a longer coding name first", "0", "4096", "end", "5", "1", "X-Transfer-Encoding:%20chunked"},
  };
  CorvaSim sim;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.control("clear");
    sim.control("set?A=5");
    sim.control("set?B=x%26y");
    sim.option("chunked", c.chunked);
    sim.option("chunk_size", c.chunkSize);
    sim.option("split", c.split);
    sim.option("split_ms", c.splitMs);
    sim.option("size_width", c.sizeWidth);
    sim.option("head_first", c.headFirst);
    opcServerOfEngine(sim);
    opcConnected = 1;  // the connection test is another case
    registerNames({"A", "B"});
    ASSERT_EQ(OPC_readValues(nullptr, list()), 1) << logText();
    EXPECT_EQ(value("A"), "5");
    EXPECT_EQ(value("B"), "x&y");
    sim.control("set?A=6");
    ASSERT_EQ(OPC_readValues(nullptr, list()), 1) << logText();
    EXPECT_EQ(value("A"), "6");
    EXPECT_EQ(sim.control("opc_parsed"), "Read 2\nRead 2\n");
    EXPECT_EQ(logText().find("OPC XML:"), std::string::npos) << logText();
    forgetServer();
  }
}

// A reply whose end never comes stores nothing and says why: the server closes
// before the end chunk or the counted length, answers 200 with an empty body, or
// sends a reply without framing that stops (the connection kept) or closes before
// its envelope's end.
TEST_P(OpcTest, ACutReplyFailsWithItsReason) {
  if ((cfg.mfc_http_en & 2) == 0 && GetParam() != 0) GTEST_SKIP() << "no OPC on this back end";
  using Options = std::vector<std::pair<const char*, const char*>>;
  struct {
    const char* name;
    Options framing;  // for every reply
    Options cut;      // for the reply that is cut
    const char* fault;
    const char* reason;  // on the socket path; null: not checked
    bool bothPaths;      // the reason is the same on the back end's path
  } const cases[] = {
      {"chunked, closed before the end chunk", {{"chunked", "1"}}, {{"split", "cut"}}, "none",
       "Reply ended before its last chunk", false},
      {"counted, closed before its length", {}, {{"split", "cut"}}, "none", "Content-Length not reached", false},
      {"an empty 200", {}, {}, "empty", "empty reply []", true},
      {"unframed, silent before its envelope end", {{"unframed", "1"}}, {{"split", "halfstall"}}, "none",
       "ended before its envelope end", false},
      {"close-delimited, closed before its envelope end", {{"unframed", "1"}, {"close", "1"}},
       {{"split", "halfcut"}}, "none", "ended before its envelope end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name as the value: replies of their own length, so that two rows cut
    // the same way are told in lines of their own (a line logged again is counted).
    CorvaSim sim(std::string("A=") + c.name + "\n");
    for (const auto& [key, value] : c.framing) sim.option(key, value);
    opcServerOfEngine(sim);
    registerNames({"A"});
    ASSERT_EQ(OPC_readValues(nullptr, list()), 1) << logText();
    std::strcpy(PPO_find("A")->value, "old");
    for (const auto& [key, value] : c.cut) sim.option(key, value);
    sim.fault(c.fault);
    const char* failed = "OPC XML: Failed to read values from target!";
    const size_t failures = timesLogged(failed), reasons = timesLogged(c.reason);
    const size_t logBefore = logText().size();
    EXPECT_EQ(OPC_readValues(nullptr, list()), 0);
    EXPECT_EQ(value("A"), "old");
    const std::string log = logText().substr(logBefore);
    EXPECT_GT(timesLogged(failed), failures) << log;
    if (GetParam() == 0 || c.bothPaths) {
      EXPECT_GT(timesLogged(c.reason), reasons) << log;
    }
    forgetServer();
  }
}

// A value in a CDATA section that holds the envelope's end tag, arriving at the end
// of a packet, does not end a reply without framing: the read waits for the real end,
// and ends there, on the socket path and the back end's alike, not at a receive
// time-out.
TEST_P(OpcTest, AnEnvelopeEndInsideAValueEndsNoReply) {
  if ((cfg.mfc_http_en & 2) == 0 && GetParam() != 0) GTEST_SKIP() << "no OPC on this back end";
  cfg.rcvTimeoutMs = 10000;
  CorvaSim sim("A=a</soap:Envelope>b\nB=2\n");
  sim.option("unframed", "1");
  sim.option("opc_cdata", "1");
  sim.option("split", "after");
  sim.option("split_text", "a</soap:Envelope>");
  opcServerOfEngine(sim);
  opcConnected = 1;
  registerNames({"A", "B"});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(OPC_readValues(nullptr, list()), 1) << logText();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(cfg.rcvTimeoutMs))
      << "the read waited for a receive time-out";
  EXPECT_EQ(value("A"), "a</soap:Envelope>b");
  EXPECT_EQ(value("B"), "2");
  EXPECT_EQ(logText().find("OPC XML:"), std::string::npos) << logText();
}

TEST_P(OpcTest, ARequestInsideARequestIsRefused) {
  ASSERT_TRUE(OPC_lock());
  registerNames({"A"});
  EXPECT_EQ(OPC_readValues(nullptr, list()), 0);
  EXPECT_EQ(OPC_writeValue(nullptr, "A", "A", "1"), 0);
  EXPECT_NE(logText().find("request refused"), std::string::npos);
  // Another thread waits until the lock is free.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    taken = OPC_lock();
    OPC_unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  OPC_unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

// CoDeSys V2 pages post through the back end with the unquoted SOAPAction and learn
// the types of the first read's items when the converter asks for them.
TEST_P(OpcTest, CodesysPagesPostThroughTheBackEnd) {
  CorvaSim sim("V=2.5\n");
  sim.option("opc_types", "V:double");
  opcServer(sim);
  pageKind = 2;
  OPC_setEndpointUrl(("http://" + sim.host() + "/opc/xmlda").c_str());
  OPC_hooks().takeTypeRequest = [] { return typeRequests++ == 0; };
  registerNames({"V"});
  int result = OPC_readValues(nullptr, list());
  if ((cfg.mfc_http_en & 2) == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_NE(logText().find("OPC XML: Failed to read values from target!\n from"), std::string::npos);
    EXPECT_TRUE(sim.requests().empty());
    return;
  }
  ASSERT_EQ(result, 1) << logText();
  EXPECT_EQ(sim.headers("soapaction").back().second, "http://opcfoundation.org/webservices/XMLDA/1.0/Read");
  EXPECT_EQ(value("V"), "2.5");
  ASSERT_EQ(OPC_writeValue(nullptr, "V", "V", "3.5"), 1) << logText();
  EXPECT_EQ(sim.control("opc_parsed"), "Read 1\nWrite V xsd:double\n");
}

TEST_P(OpcTest, EndpointSettings) {
  struct {
    const char* url;
    const char* host;
    const char* path;
  } cases[] = {{"http://plc:8080/opc/xmlda", "plc:8080", "opc/xmlda"},
               {"HTTP://plc/a", "plc", "a"},
               {"/TcXmlDataSrv/x", "127.0.0.1:81", "TcXmlDataSrv/x"},
               {"http://nohostslash", "127.0.0.1:81", "before"},
               {nullptr, "127.0.0.1:81", "before"}};
  for (const auto& c : cases) {
    std::strcpy(opcPath, "before");
    std::strcpy(opcHost, "127.0.0.1:81");
    PPO_link().controllerType = 1;
    SRVR_setHostText("127.0.0.1:81");
    OPC_setEndpointUrl(c.url);
    EXPECT_EQ(PPO_link().controllerType, 3);
    EXPECT_STREQ(opcHost, c.host) << (c.url != nullptr ? c.url : "null");
    EXPECT_STREQ(opcPath, c.path);
  }
  static std::map<std::string, std::string> parameters;
  SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
    auto it = parameters.find(name);
    return it != parameters.end() ? it->second.c_str() : nullptr;
  };
  parameters["XMLOPCWebserviceAdress"] = "//TcXmlDataSrv/Beckhoff";
  opcConnected = 1;
  PPO_link().controllerType = 3;
  char buffer[256];
  SRVR_applyServerSettings(buffer);
  EXPECT_STREQ(opcPath, "TcXmlDataSrv/Beckhoff");
  EXPECT_EQ(opcConnected, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, OpcTest, ::testing::Values(0, 3, 1), [](const ::testing::TestParamInfo<int32_t>& info) {
  return info.param == 0 ? std::string("Own") : info.param == 3 ? std::string("Inet") : std::string("InetNoOpc");
});

}  // namespace
}  // namespace nettest
