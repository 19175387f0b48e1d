// Colour texts and the font cache.
#include "draw/gfx_color.h"

#include <gtest/gtest.h>

#include <string>

#include "draw/draw_page_hooks.h"
#include "draw/gfx_font_cache.h"
#include "draw/gfx_value.h"
#include "page/teq_hooks.h"
#include "page/teq_scale.h"
#include "support/test_support.h"

namespace {

// Checks how colour texts become ColorRef values and back, and how font texts become entries of a
// shared table. The colour parser reports success as 1 or 0 and writes through pointers, so the
// tests preset the targets to see what a refused text leaves alone. The font tests work on
// process-wide state: the table, the page scale and the hooks, which the fixture resets around
// each test. The last tests join both halves, reading colours, fonts and numbers from value
// sources, and then cover the table when it is frozen or full.
constexpr ColorRef kUntouched = 0x123456;
// Lies outside the range of a uint8_t, so it can't be mistaken for an alpha that was parsed.
constexpr int kNoAlpha = -1;

struct ColorCase {
  const char* text;
  int result;
  ColorRef colour;  // kUntouched when the call must not write it
  int alpha;        // kNoAlpha when the call must not write it
};

TEST(ParseColor, EveryNotation) {
  // A ColorRef has red in its low byte, so "#ff8000" gives 0x0080FF. The decimal 4278190335 is
  // 0xFF0000FF and loses its top byte, leaving 0x0000FF. Plain lists and rgb() without an alpha
  // set it to 255, but rgba() with three components leaves it unwritten, as names and six-digit
  // hexadecimal do.
  const ColorCase cases[] = {
      // hexadecimal, red first
      {"#FF0000", 1, 0x0000FF, kNoAlpha},
      {"#ff8000", 1, 0x0080FF, kNoAlpha},
      {"#FF000080", 1, 0x0000FF, 0x80},
      {"#00FF00 trailing", 1, 0x00FF00, kNoAlpha},
      {"#FF0000F", 0, kUntouched, kNoAlpha},
      {"#FF00", 0, kUntouched, kNoAlpha},
      {"#FF00000080", 0, kUntouched, kNoAlpha},
      {"#GG0000", 0, kUntouched, kNoAlpha},
      // a decimal ColorRef, masked to 24 bits
      {"255", 1, 0x0000FF, kNoAlpha},
      {"16711680", 1, 0xFF0000, kNoAlpha},
      {"4278190335", 1, 0x0000FF, kNoAlpha},
      // component lists
      {"0,128,255", 1, 0xFF8000, 255},
      {"0,128,255,64", 1, 0xFF8000, 64},
      {"10, 20, 30", 1, 0x1E140A, 255},
      {"1,2", 0, kUntouched, kNoAlpha},
      // rgba with a fraction or a percentage
      {"rgba(255, 0, 0, 0.5)", 1, 0x0000FF, 128},
      {"rgba(255,0,0,50%)", 1, 0x0000FF, 128},
      {"RGBA( 0,0,255,1)", 1, 0xFF0000, 255},
      {"rgba(255,0,0)", 1, 0x0000FF, kNoAlpha},
      {"rgba(255,0,0,0.5", 0, kUntouched, kNoAlpha},
      {"rgba 255,0,0,0.5)", 0, kUntouched, kNoAlpha},
      {"rgba(255)", 0, kUntouched, kNoAlpha},
      // rgb: alpha 255, no closing parenthesis needed
      {"RGB( 0,0,255 )", 1, 0xFF0000, 255},
      {"rgb(0,255,0", 1, 0x00FF00, 255},
      {"RGB 0,0,255", 0, kUntouched, kNoAlpha},
      {"rgb(1,2)", 0, kUntouched, kNoAlpha},
      // names, case ignored
      {"Grey", 1, 0x808080, kNoAlpha},
      {"GREY", 1, 0x808080, kNoAlpha},
      {"lightblue", 1, 0xE6D8AD, kNoAlpha},
      {"Fuchsia", 1, 0xFF00FF, kNoAlpha},
      {"brawn", 1, 0x2A2AA5, kNoAlpha},
      {"brown", 0, kUntouched, kNoAlpha},
      {"turquoise", 1, 0xD0E040, kNoAlpha},
      {"", 0, kUntouched, kNoAlpha},
  };
  for (const ColorCase& c : cases) {
    ColorRef colour = kUntouched;
    // No row expects an alpha of 7, so a write that should not happen shows up.
    uint8_t alpha = 7;
    EXPECT_EQ(GFX_parseColor(c.text, &colour, &alpha), c.result) << c.text;
    EXPECT_EQ(colour, c.colour) << c.text;
    EXPECT_EQ(alpha, c.alpha == kNoAlpha ? 7 : c.alpha) << c.text;
  }
  ColorRef colour = kUntouched;
  EXPECT_EQ(GFX_parseColor(nullptr, &colour, nullptr), 0);
  EXPECT_EQ(GFX_parseColor("#FF000080", &colour, nullptr), 1);  // alpha not asked for
  EXPECT_EQ(colour, 0x0000FFu);
}

TEST(ParseColor, AllFortyOneNamesAreKnown) {
  const char* names[] = {"black",     "white",      "blue",      "lightblue", "darkblue",   "red",
                         "darkred",   "green",      "lightgreen", "yellow",   "cyan",       "aqua",
                         "magenta",   "fuchsia",    "navy",      "maroon",    "lime",       "orange",
                         "darkorange", "olive",     "purple",    "silver",    "gray",       "grey",
                         "darkgray",  "darkgrey",   "lightgray", "lightgrey", "teal",       "violet",
                         "gold",      "pink",       "salmon",    "snow",      "ivory",      "azure",
                         "beige",     "brawn",      "chartreuse", "lavender", "turquoise"};
  for (const char* n : names) {
    ColorRef c = kUntouched;
    EXPECT_EQ(GFX_parseColor(n, &c, nullptr), 1) << n;
    EXPECT_EQ(c & 0xFF000000u, 0u) << n;
  }
  ColorRef c = 0;
  GFX_parseColor("orange", &c, nullptr);
  EXPECT_EQ(c, 0x00A5FFu);  // red 255, green 165, blue 0
}

TEST(FormatColor, RedFirst) {
  // Room for "#", six digits and the terminating zero.
  char buffer[8];
  EXPECT_STREQ(GFX_formatColor(0x0080FF, buffer), "#FF8000");
  EXPECT_STREQ(GFX_formatColor(0xFFFFFF, buffer), "#FFFFFF");
  EXPECT_EQ(GFX_formatColor(0x0080FF, nullptr), nullptr);
  ColorRef back = 0;
  // The text in between is "#563412", since red comes first there and sits in the low byte here.
  ASSERT_EQ(GFX_parseColor(GFX_formatColor(0x123456, buffer), &back, nullptr), 1);
  EXPECT_EQ(back, 0x123456u);
}

// Resets before the test as well as after it, because entries, scale or hooks left by another test
// would change the counts, sizes and pointers expected here.
class FontCache : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    DRAW_reset();
    TEQ_resetScale();
  }
  void TearDown() override {
    DRAW_reset();
    TEQ_resetScale();
    TEQ_resetHooks();
  }
};

TEST_F(FontCache, OneSharedEntryPerFont) {
  FontEntry* a = GFX_parseFont("Arial, 1, 12");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 12);
  EXPECT_EQ(a->style, 1);
  EXPECT_STREQ(a->name, "Arial");
  EXPECT_EQ(GFX_parseFont("Arial, 1, 12"), a);
  // The name is matched without regard to case, while style and size must be equal.
  EXPECT_EQ(GFX_getFont("ARIAL", 1, 12), a);
  EXPECT_EQ(GFX_parseFont("Arial 1 12"), nullptr);  // no comma: no style, no size
  EXPECT_NE(GFX_getFont("Arial", 0, 12), a);
  EXPECT_EQ(GFX_getFont("", 1, 12), a);  // empty means Arial
  // One entry for Arial in style 1 and one for style 0; the repeated lookups and the refused text
  // added none.
  EXPECT_EQ(GFX_fontCount(), 2);
  FontEntry* longName = GFX_getFont("A face name that is longer than thirty-one chars", 0, 10);
  // A name that is too long is cut to 31 characters, not refused.
  EXPECT_EQ(std::string(longName->name).size(), 31u);
}

TEST_F(FontCache, FontTextsThatAreRefused) {
  // Styles 0 to 3 are accepted elsewhere in these tests, so 4 and -1 fall just outside on either
  // side.
  const char* refused[] = {"Arial, 4, 12", "Arial, 1, 0", "Arial, -1, 12", "Arial",
                           "", "font-family: Arial, 1, 12", "A very long font name indeed, surely too long, 0, 12"};
  for (const char* t : refused) EXPECT_EQ(GFX_parseFont(t), nullptr) << t;
  EXPECT_EQ(GFX_parseFont(nullptr), nullptr);
  // A refused text must not use up a place in the table.
  EXPECT_EQ(GFX_fontCount(), 0);
  FontEntry* f = GFX_parseFont("Courier New,3,20");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "Courier New");
  EXPECT_EQ(f->style, 3);
}

bool loadingInitialValues() { return true; }

TEST_F(FontCache, SizesScaleWithThePagesHeight) {
  // The factors differ so that using the wrong one would show: 13 * 3.0 is 39, while 13 * 1.5 is
  // 19.5 and becomes 19.
  TEQ_pageScale().xFactor = 3.0f;
  TEQ_pageScale().yFactor = 1.5f;
  FontEntry* f = GFX_parseFont("Arial, 0, 13");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 19);  // truncated
}

TEST_F(FontCache, ThePageReaderGetsItsFontsHere) {
  // Has to come before the calls through TEQ_hooks(), which it connects to the font cache and the
  // drawing context.
  DRAW_registerPageHooks();
  FontEntry* f = TEQ_hooks().getFont("Tahoma", 1, 16);
  EXPECT_EQ(f, GFX_getFont("tahoma", 1, 16));
  TEQ_hooks().setPageSize(640, 480);
  EXPECT_EQ(TEQ_hooks().pageWidth(), 640);
  EXPECT_EQ(DRAW_ctx().pageHeight, 480);
  TEQ_hooks().setBackgroundColor(0x123456);
  EXPECT_EQ(DRAW_ctx().backgroundColor, 0x123456u);
}

ValueSource stringSource(char* text) {
  ValueSource s{};
  s.kind = VK_STRING;
  s.value.text = text;
  return s;
}

// The blanks at both ends check that text from this hook is trimmed too; the fraction 0.25 comes
// out as alpha 64.
const char* fromController(const ValueSource*) { return "  rgba(0, 0, 255, 0.25) "; }

TEST_F(FontCache, ColoursFontsAndNumbersFromValueSources) {
  ValueSource colour{};
  colour.kind = VK_COLOR;
  colour.value.color = 0x00FF00;
  ColorRef c = kUntouched;
  uint8_t a = 7;
  EXPECT_EQ(GFX_valueColor(&colour, &c, &a), 1);
  EXPECT_EQ(c, 0x00FF00u);
  // A colour held as a number has no alpha, so the caller's value stays.
  EXPECT_EQ(a, 7);

  // A writable array, so that trimming in place would be possible and the comparison below would
  // catch it.
  char padded[] = "  #FF000080 ";
  ValueSource text = stringSource(padded);
  EXPECT_EQ(GFX_valueColor(&text, &c, &a), 1);
  EXPECT_EQ(c, 0x0000FFu);
  EXPECT_EQ(a, 0x80);
  EXPECT_STREQ(padded, "  #FF000080 ");  // the page's text stays as it is

  FontEntry entry{10, 0, "Arial"};
  ValueSource font{};
  font.kind = VK_FONT;
  font.value.font = &entry;
  // The source's own entry comes back by address, without a copy in the shared table.
  EXPECT_EQ(GFX_valueFont(&font), &entry);
  char fontText[] = "Courier New, 2, 11";
  ValueSource fontString = stringSource(fontText);
  EXPECT_EQ(GFX_valueFont(&fontString), GFX_getFont("Courier New", 2, 11));

  char number[] = "12.5e1 rest";
  ValueSource n = stringSource(number);
  double v = 0;
  // The exponent counts and scanning stops at the blank: 12.5e1 is 125.
  EXPECT_EQ(VAL_scanDouble(&n, &v), 1);
  EXPECT_DOUBLE_EQ(v, 125.0);
  char none[] = "abc";
  ValueSource bad = stringSource(none);
  EXPECT_EQ(VAL_scanDouble(&bad, &v), 0);
  EXPECT_EQ(VAL_scanDouble(nullptr, &v), 0);

  // Other kinds are read through the process data.
  ValueSource ppo{};
  ppo.kind = VK_PPO;
  c = kUntouched;
  // With no valueText hook set there is nothing to parse, and the colour must stay unwritten.
  EXPECT_EQ(GFX_valueColor(&ppo, &c, &a), 0);
  EXPECT_EQ(c, kUntouched);
  EXPECT_EQ(GFX_valueFont(&ppo), nullptr);  // no text
  DRAW_hooks().valueText = fromController;
  EXPECT_EQ(GFX_valueColor(&ppo, &c, &a), 1);
  EXPECT_EQ(c, 0xFF0000u);
  EXPECT_EQ(a, 64);
}

TEST_F(FontCache, InitialValueLoadAddsNothing) {
  FontEntry* first = GFX_getFont("Arial", 0, 12);
  DRAW_hooks().initialValueLoad = loadingInitialValues;
  // During an initial value load an unknown font gets the entry already there, whatever its name,
  // style or size, and the count stays at 1.
  EXPECT_EQ(GFX_getFont("Tahoma", 2, 30), first);
  EXPECT_EQ(GFX_fontCount(), 1);
}

TEST_F(FontCache, TheEntryAfterAFullTableStartsItAfresh) {
  FontEntry* first = GFX_getFont("Arial", 0, 1);
  // Each size makes a new entry in the next place, so size n sits at first + n - 1, and size 200
  // at first + 199.
  for (int32_t i = 2; i <= GFX_FONT_TABLE_SIZE; ++i) GFX_getFont("Arial", 0, i);
  EXPECT_EQ(GFX_fontCount(), GFX_FONT_TABLE_SIZE);
  EXPECT_EQ(GFX_getFont("Arial", 0, 200), first + 199);  // still found
  FontEntry* next = GFX_getFont("Tahoma", 0, 9);
  // The new font takes over the first place, so a pointer kept from before the restart now reads
  // as Tahoma.
  EXPECT_EQ(next, first);
  EXPECT_EQ(GFX_fontCount(), 1);
  EXPECT_STREQ(next->name, "Tahoma");
  // The address is the one this font had before, but only because it is the second font added
  // since the restart.
  EXPECT_EQ(GFX_getFont("Arial", 0, 2), first + 1);  // added again
}

}  // namespace
