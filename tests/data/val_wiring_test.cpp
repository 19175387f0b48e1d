/*
 * Runs the symbol table, formats, resolver and data stores together, with a fake protocol in place
 * of a controller. The fixture registers the hooks, loads a small symbol file and makes it active;
 * the tests then register page names and work with the addresses they map to. Stored raw values
 * come back formatted, and written values pass the limit check and conversion before the fake
 * protocol records them.
 */
#include "data/val_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "data_fixture.h"

namespace {

using datatest::calls;

int readOk(const char*, const char*) { return 1; }
// Records the write as alias=text and reports success, so a test can see the raw value that would
// be sent.
int recordWrite(const char*, const char*, const char* alias, char* text, int32_t) {
  calls().push_back(std::string(alias) + "=" + text);
  return 1;
}
constexpr PpoProtocol kFake{PPO_refreshOrdered, nullptr, nullptr, readOk, recordWrite, false};

// The stores, the symbol table, the formats and the resolver wired together as the
// program wires them.
class Wired : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    TCR_reset();
    FMT_reset();
    VAL_resetResolver();
    // Connects the modules after their resets and before the symbol file is loaded.
    VAL_registerHooks();
    cfg.mem_ramdisk_kb = 64;
    OS_setHmiPath(dir.path().c_str());
    PPO_link().linkMode = 1;
    PPO_link().controllerType = 5;
    PPO_link().serverUtf8 = 1;
    PPO_setProtocol(5, &kFake);
    CO_initStore();
    // The maximum of Temp is itself a reference to TempMax, so its limit follows a live variable.
    lvtest::writeFile(dir.file("symbols.txt"),
                      "#!-- VERSION = 4\n"
                      "Temp;MW100;0;@PPO_TempMax@;dec.1;bar\n"
                      "TempMax;MW102;0;1000;dec.1\n"
                      "Speed;MW104;0;100;int; ; ;2;0\n");
    ASSERT_EQ(TCR_loadFile("symbols.txt"), 0);
    TCR_setActive(1);
  }
  void TearDown() override {
    TCR_reset();
    FMT_reset();
    VAL_resetResolver();
    DataTest::TearDown();
  }
};

TEST_F(Wired, PageNamesBecomeAddressesAndValuesAreFormatted) {
  EXPECT_STREQ(PPO_registerName("Temp"), "MW100");
  EXPECT_NE(PPO_find("MW100"), nullptr);
  EXPECT_NE(PPO_find("MW102"), nullptr) << "the limit's variable is registered with it";
  EXPECT_EQ(PPO_find("MW100")->typeCode, 6);
  PPO_storeByName("MW100", "123");
  // With dec.1 the raw 123 is shown with one decimal place, as 12.3.
  EXPECT_STREQ(PPO_getValue("MW100"), "12.3");
  PPO_registerName("Speed");
  PPO_storeByName("MW104", "21");
  EXPECT_STREQ(PPO_getValue("MW104"), "42") << "gain 2";
}

TEST_F(Wired, WritesAreCheckedAndConvertedToRawUnits) {
  PPO_registerName("Temp");
  PPO_registerName("Speed");
  PPO_storeByName("MW102", "800");  // the maximum of Temp: 80.0 on display
  FMT_setEntryErrorDisplay(0);
  calls().clear();
  // Writes take display units: 5.5 becomes raw 55, and 42 divided by the gain of 2 becomes 21.
  EXPECT_EQ(PPO_setValue("MW100", "5.5", 256), 1);
  EXPECT_EQ(PPO_setValue("MW104", "42", 256), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"MW100=55", "MW104=21"}));

  // Above the referenced maximum (80.0 -> 800): shown to the operator and refused.
  FMT_setEntryErrorDisplay(1);
  calls().clear();
  // 90 is raw 900, above the limit of 800, so nothing may reach the protocol.
  EXPECT_EQ(PPO_setValue("MW100", "90", 256), 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_STREQ(CO_getValue("LV_ERRORTYPE"), "1");
}

TEST_F(Wired, CoFormatsAndReferencesThroughTheStores) {
  CO_setValue("Nr", "4");
  CO_setValue("Level", "0");
  CO_attachFormat("Level", TCR_findByName("Temp"), 1);
  CO_setValue("Level", "3.14159");
  // The CO value is not scaled as a raw PPO value is; it only loses its further decimals.
  EXPECT_STREQ(CO_getValue("Level"), "3.1");
  EXPECT_STREQ(DATA_hooks().VAL_resolveName("Motor#CO_Nr#"), "Motor4");
  EXPECT_EQ(TCR_findForName("Temp"), nullptr) << "page names are looked up by address";
  EXPECT_EQ(TCR_findForName("MW100"), TCR_findByName("Temp"));
}

}  // namespace
