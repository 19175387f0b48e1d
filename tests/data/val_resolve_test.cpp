/*
 * Checks how references inside a name are replaced by stored values, language texts or small
 * integer results. A fixture resets the resolver and formats around each test and fills the CO
 * store with a fixed set of values, and the tests then compare resolved text, null results and log
 * lines. PPO references also depend on the link state, so their test sets up a protocol, refreshes
 * and stores values in that order. The last test covers the scanner that reports embedded
 * references without replacing them.
 */
#include "data/val_resolve.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/fmt_display.h"
#include "data_fixture.h"

namespace {

int readOk(const char*, const char*) { return 1; }
// Reads succeed through readOk, and the write slot stays null because these tests store PPO values
// directly.
constexpr PpoProtocol kReadsFine{PPO_refreshOrdered, nullptr, nullptr, readOk, nullptr, false};

class Resolver : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VAL_resetResolver();
    FMT_reset();
    CO_initStore();
    // Inner and Self hold references themselves, so that nested and endless expansion can be
    // tested. Zero, m1 and Big feed the arithmetic edge cases.
    for (auto& [name, value] : std::map<std::string, std::string>{{"Nr", "3"},
                                                                   {"Zero", "0"},
                                                                   {"Txt", "abc"},
                                                                   {"m1", "-1"},
                                                                   {"Big", "2147483647"},
                                                                   {"@GV.Speed", "fast"},
                                                                   {"Inner", "#CO_Nr#"},
                                                                   {"Self", "a#CO_Self#"}})
      CO_setValue(name.c_str(), value.c_str());
  }
  void TearDown() override {
    VAL_resetResolver();
    FMT_reset();
    DataTest::TearDown();
  }
};

// Turns null into visible text, since building a std::string from null is undefined; a null result
// also stays distinct from an empty one.
std::string str(const char* text) { return text != nullptr ? text : "(null)"; }

TEST_F(Resolver, Expansions) {
  // Returning null means there is no translation, and the key itself is then used: $CSV_Bye$
  // becomes Bye.
  FMT_hooks().languageText = [](const char* key) -> const char* {
    return std::string(key) == "Hello" ? "Hallo" : nullptr;
  };
  // A number and operator beside a COFF or COP reference are calculated with its value, so 5+3
  // gives 8. Text that is not a number counts as 0, and a zero divisor leaves the left operand. At
  // most two operands to the left are taken: 1+2+10*3 becomes 1+32, with the leading 1+ kept as
  // text.
  const std::pair<const char*, const char*> cases[] = {
      {"Motor#CO_Nr#.Speed", "Motor3.Speed"},
      {"@CO_Nr@-@CO_Nr@", "3-3"},
      {"Motor#CO_Nr", "Motor3"},  // no closing delimiter: the name runs to the end
      {"#CO_Inner#", "3"},        // a substituted reference is expanded too
      {"x#COFF_Txt#", "x0"},
      {"5+#COFF_Nr#", "8"},
      {"-5-#COFF_Nr#", "-8"},
      {"7/#COFF_Zero#", "7"},
      {"#COP_Nr#+1", "4"},
      {"10-#COP_Nr#", "7"},
      {"#COP_5#*2", "10"},
      {"8/#COP_Zero#", "8"},
      {"#COP_Nr#%0", "3"},
      {"2+10*#COP_Nr#", "32"},
      {"1+2+10*#COP_Nr#", "1+32"},
      {"-10*#COP_Nr#", "-30"},
      {"2-10*#COP_Nr#", "-28"},
      {"Tag@CO_@GV.Speed@End", "TagfastEnd"},
      {"$CSV_Hello$ $CSV_Bye$", "Hallo Bye"},
      {"$CSVFF_Hello$", "0"},
      {"#HTML_title#", "title"},
      {"#CO_Missing#.x", ".x"},
      // 32-bit arithmetic wraps; INT_MIN by -1 does not trap
      {"-2147483648/#COP_m1#", "-2147483648"},
      {"-2147483648%#COP_m1#", "0"},
      {"-2147483648/#COFF_m1#", "-2147483648"},
      {"-2147483648%#COFF_m1#", "0"},
      {"#COP_Big#+1", "-2147483648"},
      {"#COP_Big#*2", "-2"},
      {"-2147483648-#COP_1#", "2147483647"},
  };
  for (const auto& [name, resolved] : cases) EXPECT_EQ(str(VAL_resolveName(name)), resolved) << name;
}

TEST_F(Resolver, PlainNamesAndNull) {
  const char* plain = "Motor.Speed";
  // Both sides are char pointers, so this compares addresses and not text.
  EXPECT_EQ(VAL_resolveName(plain), plain) << "no copy without a delimiter";
  EXPECT_EQ(VAL_resolveName(nullptr), nullptr);
  EXPECT_EQ(VAL_resolveNameWithPpo(plain), plain);
}

TEST_F(Resolver, SelfReferenceEnds) {
  // Each round turns the reference into one more a followed by the same reference, so the
  // substitution limit has to end it. The prefix check does not depend on the exact limit.
  EXPECT_EQ(str(VAL_resolveName("#CO_Self#")).substr(0, 5), "aaaaa");
  EXPECT_NE(logText().find("Too many substitutions"), std::string::npos);
  EXPECT_EQ(str(VAL_resolveName("#CO_Nr#")), "3") << "the next resolution works as before";
}

TEST_F(Resolver, LongResultsAreCut) {
  CO_setValue("Long", std::string(200, 'x').c_str());
  // Two values of 200 characters make 400, of which 255 remain.
  std::string resolved = str(VAL_resolveName("#CO_Long##CO_Long#"));
  EXPECT_EQ(resolved.size(), 255u);
}

// A name that names a file is never cut: cut, "log.txt.old" in a folder of 247
// characters would be its sibling "log.txt". It resolves to "" with a line instead.
TEST_F(Resolver, AFileNameIsRefusedRatherThanCut) {
  // 247 characters plus the 8 of /log.txt make 255, which just fits; the 12 of /log.txt.old make
  // 259.
  const std::string folder(247, 'd');
  CO_setValue("Dir", folder.c_str());
  CO_setValue("Path", (folder + "/log.txt.old").c_str());  // a value past 255 characters
  const struct {
    std::string name;
    std::string resolved;  // "" when refused
  } cases[] = {
      {"#CO_Dir#/log.txt", folder + "/log.txt"},  // 255 characters: whole
      {"#CO_Dir#/log.txt.old", ""},
      {"@CO_Dir@/log.txt.old", ""},
      {"#CO_Path#", ""},
      {"#CO_" + std::string(300, 'n') + "#.txt", ""},  // a reference's name past 255 characters
      {"#CO_Nr#/log.txt.old", "3/log.txt.old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    // Remembers where the log ends now, so that the search below cannot find a line from an
    // earlier case.
    const size_t logAt = logText().size();
    EXPECT_EQ(str(VAL_resolveFileName(c.name.c_str(), false)), c.resolved);
    EXPECT_EQ(str(VAL_resolveFileName(c.name.c_str(), true)), c.resolved);
    EXPECT_EQ(logText().find("File name too long once its references are resolved", logAt) != std::string::npos,
              c.resolved.empty());
  }
  EXPECT_EQ(str(VAL_resolveName("#CO_Dir#/log.txt.old")), folder + "/log.txt") << "other names are cut as before";
}

TEST_F(Resolver, PpoReferencesWaitForTheFirstRefreshAndForAReadValue) {
  PPO_link().linkMode = 1;
  PPO_link().controllerType = 5;
  // The protocol is registered under the same number as controllerType.
  PPO_setProtocol(5, &kReadsFine);
  PPO_registerName("X");
  // Null tells the caller to wait, unlike an empty string, which would be a resolved name.
  EXPECT_EQ(VAL_resolveNameWithPpo("@PPO_X@"), nullptr);
  EXPECT_EQ(str(VAL_resolveNameWithPpo("#CO_Nr#")), "3") << "names without PPO references resolve at once";
  ASSERT_EQ(PPO_refresh(1), 1);
  PPO_storeByName("X", "7");
  EXPECT_EQ(str(VAL_resolveNameWithPpo("@PPO_X@")), "7");
  EXPECT_EQ(str(VAL_resolveNameWithPpo("M#PPO_X#.#CO_Nr#")), "M7.3");
  EXPECT_EQ(str(VAL_resolveNameWithPpo("10+@PPOFF_X@")), "17");
  // A value no reply carried names nothing: not "MNot available.3".
  PPO_markAllUnavailable();
  EXPECT_EQ(VAL_resolveNameWithPpo("M#PPO_X#.#CO_Nr#"), nullptr);
  EXPECT_EQ(str(VAL_resolveNameWithPpo("#CO_Nr#")), "3");
  // Storing a new value makes the reference usable again after everything was marked unavailable.
  PPO_storeByName("X", "8");
  EXPECT_EQ(str(VAL_resolveNameWithPpo("M#PPO_X#.#CO_Nr#")), "M8.3");
}

// Lives at namespace scope so that the callback can fill it without capturing anything.
std::vector<std::pair<std::string, int>> seen;

TEST_F(Resolver, EmbeddedReferences) {
  seen.clear();
  auto record = [](const char* name, int length) { seen.emplace_back(name, length); };
  EXPECT_EQ(VAL_forEachEmbeddedRef("a@PPO_X@b@PPO_Long", "@PPO_", record), 2);
  ASSERT_EQ(seen.size(), 2u);
  // The name is cut by the reported length, so the check holds even if the text passed runs on
  // past the closing delimiter.
  EXPECT_EQ(seen[0].first.substr(0, static_cast<size_t>(seen[0].second)), "X");
  // An unclosed reference is still counted and reported, but with length 0, whereas
  // VAL_resolveName lets such a name run to the end.
  EXPECT_EQ(seen[1].second, 0) << "no closing delimiter";
  EXPECT_EQ(VAL_forEachEmbeddedRef("nothing", "@PPO_", record), 0);
  EXPECT_EQ(VAL_forEachEmbeddedRef(nullptr, "@PPO_", record), 0);
}

}  // namespace
