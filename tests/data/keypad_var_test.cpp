#include "data/keypad_var.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysco_fixture.h"

namespace {

using datatest::calls;

class KeypadTest : public datatest::SysCoTest {
 protected:
  void SetUp() override {
    SysCoTest::SetUp();
    SysCoHooks& h = SYSCO_hooks();
    h.openKeypadView = [](const char* page) { calls().push_back(std::string("open:") + page); };
    h.closeKeypadView = [] { calls().push_back("close"); };
    h.writeEditedValue = [](const char* text) { calls().push_back(std::string("write:") + text); };
    h.postEditedText = [] { calls().push_back("post"); };
    h.endEdit = [] { calls().push_back("end"); };
  }
};

TEST_F(KeypadTest, KeyEventsEditUtf8TextWhole) {
  struct Case {
    const char* text;
    int cursor;
    const char* key;
    int shift;
    const char* expected;
    int expectedCursor;
  } const cases[] = {
      // A cursor "at the end" (0) stays there; one at a place moves with the sign.
      {"12", 0, "plusminus", 0, "-12", 0},
      {"12", 2, "plusminus", 0, "-12", 3},
      {"-12", 1, "plusminus", 0, "12", 0},
      {"-12", 0, "plusminus", 0, "12", 0},
      {"", 0, "plusminus", 0, "-", 0},
      {"ab", 0, "plusminus", 0, "ab", 0},
      {"aü", 0, "bkspace", 0, "a", 0},
      {"a€", 0, "bkspace", 0, "a", 0},
      {"x😀", 0, "bkspace", 0, "x", 0},
      {"aüb", 3, "BS", 0, "ab", 1},
      {"aüb", 2, "BS", 0, "ab", 1},  // a cursor inside "ü" takes it whole
      {"a😀b", 5, "BS", 0, "ab", 1},
      {"aüb", 0, "BS", 0, "aüb", 0},
      {"ab", 9, "BS", 0, "a", 1},
      {"ab", 0, "CE", 0, "", 0},
      {"ab", 0, "", 0, "ab", 0},
      {"x", 0, "a", 0, "xA", 0},
      {"x", 0, "A", 1, "xa", 0},
      {"x", 0, "ü", 0, "xü", 0},
      {"x", 0, "😀", 0, "x😀", 0},
      {"x", 0, "space", 0, "xspa", 0},
      {"x", 0, "äöü", 0, "xä", 0},  // three bytes, never half a character
  };
  for (const Case& c : cases) {
    CO_setValue("_KEYPAD", c.text);
    CO_setValue("_KEYPOS", std::to_string(c.cursor).c_str());
    CO_setValue("_KEYPAD_SHIFT", std::to_string(c.shift).c_str());
    CO_setValue("_KEYEVENT", c.key);
    EXPECT_STREQ(CO_keypadText(), c.expected) << c.text << " " << c.key;
    EXPECT_EQ(SV_keypadCursor(), c.expectedCursor) << c.text << " " << c.key;
  }
  EXPECT_EQ(value("_KEYEVENT"), "äöü");
}

// An entry opened with a start text: the first character replaces it, a sign chosen
// before it stays, an editing key keeps the text, and reading the text never cuts it
// to its sign.
TEST_F(KeypadTest, TheFirstCharacterReplacesTheStartText) {
  struct Case {
    const char* start;
    std::vector<const char*> keys;
    const char* expected;
  } const cases[] = {
      {"6", {"5"}, "5"},
      {"6", {"5", "0"}, "50"},
      {"65", {"plusminus"}, "-65"},
      {"65", {"plusminus", "7"}, "-7"},
      {"65", {"plusminus", "7", "plusminus"}, "7"},
      {"65", {"plusminus", "plusminus", "7"}, "7"},
      {"-65", {"7"}, "7"},  // the start text's own sign goes with it
      {"65", {"bkspace", "7"}, "67"},
      {"65", {"CE", "plusminus", "7"}, "-7"},
      {"", {"plusminus"}, "-"},
      {"http://", {"a"}, "http://A"},
  };
  for (const Case& c : cases) {
    std::string sequence;
    for (const char* key : c.keys) sequence += std::string(key) + " ";
    CO_setValue("_KEYPAD", c.start);
    CO_setValue("_KEYPOS", "0");
    SV_startKeypadEntry();
    for (const char* key : c.keys) {
      CO_setValue("_KEYEVENT", key);
      value("_KEYPAD");  // the keypad page reads it after every key
    }
    EXPECT_EQ(value("_KEYPAD"), c.expected) << c.start << ": " << sequence;
  }
  // A text the keypad page writes itself is the one the next keys edit.
  CO_setValue("_KEYPAD", "65");
  SV_startKeypadEntry();
  CO_setValue("_KEYPAD", "12");
  CO_setValue("_KEYEVENT", "3");
  EXPECT_EQ(value("_KEYPAD"), "123");
}

TEST_F(KeypadTest, AFullTextTakesNoMoreKeys) {
  struct Case {
    size_t length;  // of the text before the key
    const char* key;
    const char* added;
  } const cases[] = {
      {254, "a", ""},
      {253, "€", ""},  // three bytes would pass the 255-byte limit
      {253, "ü", "ü"},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    CO_setValue("_KEYPAD", text.c_str());
    CO_setValue("_KEYEVENT", c.key);
    EXPECT_EQ(std::string(CO_keypadText()), text + c.added) << c.length << " " << c.key;
  }
}

TEST_F(KeypadTest, ReadingTheKeypadTextCutsAtTheCursorAndTheLengthLimit) {
  struct Case {
    const char* cursor;
    bool cutAtThree;  // a length limit of three from the keypad
    const char* expected;
  } const cases[] = {
      {"2", false, "12"},
      {"0", false, "12345"},
      {"0", true, "123"},
  };
  const auto noCut = DATA_hooks().KP_cutToMaxLength;
  for (const Case& c : cases) {
    DATA_hooks().KP_cutToMaxLength = noCut;
    if (c.cutAtThree)
      DATA_hooks().KP_cutToMaxLength = [](char* text) {
        text[3] = '\0';
        return 1;
      };
    CO_setValue("_KEYPAD", "12345");
    CO_setValue("_KEYPOS", c.cursor);
    char out[256];
    ASSERT_EQ(CO_getValueCopy("_KEYPAD", out), 1);
    EXPECT_STREQ(out, c.expected) << c.cursor << " " << c.cutAtThree;
    EXPECT_STREQ(CO_keypadText(), "12345");  // the copy is cut, the text is kept
  }
}

TEST_F(KeypadTest, ClosingWritesOrDropsTheEditAndEndingHandsItOn) {
  CO_setValue("_KEYPAD", "42");
  CO_setValue("_KEYPADCLOSE", "-1");
  EXPECT_STREQ(CO_keypadText(), "");
  EXPECT_EQ(SV_keypadCloseMode(), 2);
  EXPECT_EQ(value("_KEYPAD_LEAVE_WRITEDONE"), "1");
  SV_endKeypadInput();
  EXPECT_EQ(SV_keypadCloseMode(), 0);

  CO_setValue("_KEYPAD", "7");
  CO_setValue("_KEYPADCLOSE", "alphapad.teq");
  EXPECT_STREQ(CO_keypadText(), "7");
  CO_setValue("_KEYPADCLOSE", "0");
  SV_endKeypadInput();
  SV_endKeypadInput();  // nothing more to end
  EXPECT_EQ(calls(), (std::vector<std::string>{"write:42", "close", "post", "open:alphapad.teq", "close", "end"}));
}

TEST_F(KeypadTest, VariablesReadBackAndOtherKeyNamesAreStored) {
  struct Case {
    const char* name;
    std::vector<const char*> written;  // in this order
    const char* readBack;
  } const cases[] = {
      {"_KEYPAD_DEST_NAME", {"Motor.Speed"}, "Motor.Speed"},
      {"_KEYPAD_DEST_TYPE", {"5", "x"}, "5"},  // "x" does not scan: kept
      {"_KEYPAD_X", {"120"}, "120"},
      {"_KEYPAD_EN", {"1"}, "1"},
      {"_KEYBOARD_LAYOUT", {"de"}, "de"},
  };
  CO_setValue("_KEYPAD_OPEN", "");
  for (const Case& c : cases)
    for (const char* text : c.written) CO_setValue(c.name, text);
  for (const Case& c : cases) EXPECT_EQ(value(c.name), c.readBack) << c.name;
  EXPECT_EQ(cfg.sip, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"open:keypad.teq"});
}

TEST_F(KeypadTest, TraceMasksKeysForPasswordDestinations) {
  traceFlags = trace::KeypadWrite;
  CO_setValue("_KEYEVENT", "5");
  CO_setValue("_KEYPAD_DEST_TYPE", "10");
  CO_setValue("_KEYEVENT", "7");
  std::string log = logText();
  EXPECT_NE(log.find("keyPadWriteVal('_KEYEVENT', '5') \n"), std::string::npos);
  EXPECT_NE(log.find("keyPadWriteVal('_KEYEVENT', '********') \n"), std::string::npos);
  EXPECT_EQ(log.find("'7'"), std::string::npos);
}

}  // namespace
