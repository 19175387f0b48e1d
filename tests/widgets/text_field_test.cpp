// The text field: what it shows, when it redraws, the marquee, the character
// editor, the three ways an edit runs, and the keypad's entry and write.
#include "widgets/text_field.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../page/act_fixture.h"
#include "core/clock.h"
#include "core/trace.h"
#include "data/keypad_var.h"
#include "data/fmt_entry.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/gfx_font_cache.h"
#include "data/sys_co.h"
#include "page/dialog.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "platform/edit_request.h"
#include "platform/gfx_qt.h"
#include "platform/gfx_test_util.h"
#include "support/reference_picture.h"
#include "widgets/default_text.h"
#include "widgets/event_area.h"
#include "widgets/ibutton.h"
#include "widgets/keypad.h"

namespace {

using acttest::action;
using acttest::value;

constexpr ColorRef kWhite = 0xFFFFFF;

TeqWRepaint repaint(uint16_t property, TeqWValue v) {
  TeqWRepaint r;
  r.property = property;
  r.value = std::move(v);
  return r;
}

// The keypad's text-input action (code 3) on a release.
TeqWAction inputAction() { return action(TRIG_MOUSE_UP, 3, value(VK_STRING, ""), value(VK_STRING, "")); }

bool contentFrame = false;

class TextField : public acttest::ActTest {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }

  void SetUp() override {
    ActTest::SetUp();
    DRAW_reset();
    TF_reset();
    EDIT_reset();
    KB_reset();
    IN_reset();
    VM_resetState();
    TEXTFIELD_register();
    contentFrame = false;
    TF_hooks().hasContentFrame = [] { return contentFrame; };
    KB_hooks().inputTarget = TF_editOwner;
    TEQ_hooks().registerPageName = PPO_registerPageNameIn;
    cfg.sip = 1;
    FMT_setEntryErrorDisplay(0);
    makeBuffer(200, 60);
  }
  void TearDown() override {
    TF_reset();
    DRAW_reset();
    KB_reset();
    KB_resetHooks();
    ActTest::TearDown();
  }

  void makeBuffer(int32_t w, int32_t h) {
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = c.pageWidth = w;
    c.height = c.pageHeight = h;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    clear();
  }
  static void clear() { DRAW_ctx().memDc->fillRect({0, 0, DRAW_ctx().width, DRAW_ctx().height}, kWhite); }
  static size_t ink() { return gfxtest::pixelsNot(DRAW_ctx().bitmap, kWhite).size(); }
  // The dark pixels: text and frame.
  static std::string snapshot() {
    std::string out;
    for (auto [x, y] : gfxtest::pixelsOf(DRAW_ctx().bitmap, 0x000000)) out += std::to_string(x) + "," + std::to_string(y) + " ";
    return out;
  }
  // Keypad variables as the keypad page reads them.
  static std::string kv(const char* name) {
    char out[256];
    CO_getValueCopy(name, out);
    return out;
  }

  // A field of one page at (10, 10) 100 x 30 with a frame and a fill.
  TextFieldObject* load(std::vector<TeqWRepaint> repaints, std::vector<TeqWAction> actions = {},
                        std::vector<std::string> fkeys = {}, int typeCode = -1, int w = 100) {
    TeqWMPainter mp;
    mp.repaints = std::move(repaints);
    mp.actions = std::move(actions);
    mp.fkeys = std::move(fkeys);
    TeqWPainter p;
    p.classNumber = 5;
    p.className = "TextFieldP";
    p.x = 10, p.y = 10, p.w = w, p.h = 30;
    p.typeCode = typeCode;
    int16_t before = OB_table().count;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& wr) {
      wr.interior(true);
      wr.interiorColor(0xE0E0E0);
      wr.outline(true);
      wr.outlineColor(0x000000);
      wr.lineWidth(1);
      wr.painterWithCommonPart(p, mp);
      wr.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    if (OB_table().count == before) return nullptr;
    auto* o = reinterpret_cast<TextFieldObject*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(o != nullptr && o->header.notify == TextFieldP_notify);
    return o;
  }

  static void focus(TextFieldObject* o) { o->header.state |= OB_STATE_FOCUS; }
};

// ---------------------------------------------------------------- showing

TEST_F(TextField, PasswordValuesAreMaskedWhateverTheirLength) {
  CO_setValue("plain", "abc");
  CO_setValue("secret", "hunter2");
  PPO_registerName("pin");
  struct Case {
    std::vector<TeqWRepaint> repaints;
    const char* shown;
  } cases[] = {
      {{repaint(5, value(VK_CO, "plain"))}, "abc"},
      {{repaint(5, value(VK_PWPPO, "pin"))}, "****"},
      {{repaint(5, value(VK_PWCO, "secret"))}, "*******"},
      {{repaint(5, value(VK_CO, "secret")), repaint(118, value(VK_STRING, "#"))}, "#######"},
      {{repaint(5, value(VK_PWPPO, "pin")), repaint(118, value(VK_STRING, ""))}, "****"},
  };
  for (auto& c : cases) {
    TextFieldObject* o = load(c.repaints);
    ASSERT_NE(o, nullptr);
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    EXPECT_STREQ(o->editBuffer, c.shown);
  }
}

TEST_F(TextField, ScaleOffsetFormatAndUnitMakeTheShownText) {
  CO_setValue("v", "2");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v")), repaint(94, value(VK_STRING, "10")),
                             repaint(95, value(VK_STRING, "5")), repaint(83, value(VK_STRING, "bar"))});
  ASSERT_NE(o, nullptr);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  EXPECT_STREQ(o->editBuffer, "25") << "the remembered text has no unit";
  EXPECT_GT(ink(), 0u);
}

TEST_F(TextField, AnUnchangedRepaintDrawsNeitherBoxNorText) {
  CO_setValue("v", "12");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  OB_notify(id, NE_PAINT, 0, nullptr);
  ASSERT_GT(ink(), 0u);
  clear();
  OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_EQ(ink(), 0u) << snapshot();
  CO_setValue("v", "13");
  OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_GT(ink(), 0u) << "a changed text draws the field";
  EXPECT_STREQ(o->editBuffer, "13");
}

TEST_F(TextField, HiddenFieldsDrawNothingAndPropertyOneSixteenBlocks) {
  CO_setValue("v", "12");
  for (uint16_t property : {2, 51, 116}) {
    TextFieldObject* o = load({repaint(5, value(VK_CO, "v")), repaint(property, value(VK_STRING, ""))});
    ASSERT_NE(o, nullptr);
    clear();
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    EXPECT_EQ(ink(), 0u) << property;
    EXPECT_TRUE(o->header.state & 0x02);
    EXPECT_EQ((o->header.state & 0x04) != 0, property == 116);
  }
}

TEST_F(TextField, TheMarqueePausesScrollsRestsAndStartsOver) {
  CO_setValue("v", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v")), repaint(101, value(VK_STRING, "10"))}, {}, {}, -1, 60);
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  auto drawAt = [&](int64_t ms, int16_t event = NE_PAINT) {
    static int64_t now = 0;
    if (ms == 0) now = 0;
    clock.advanceMs(ms - now);
    now = ms;
    clear();
    OB_notify(id, event, 0, nullptr);
    return snapshot();
  };
  auto start = drawAt(0);
  EXPECT_EQ(drawAt(1900), start) << "2 s at the first character";
  auto moving = drawAt(2500);
  EXPECT_NE(moving, start);
  drawAt(2600, NE_REPAINT_CHANGED);
  EXPECT_EQ(ink(), 0u) << "a plain repaint leaves it";
  auto end = drawAt(4600);
  EXPECT_NE(end, moving);
  EXPECT_EQ(drawAt(5000), end) << "it rests at the end";
  drawAt(8000);  // long enough at the end: the next drawing starts over
  EXPECT_EQ(drawAt(8100), start);
}

TEST_F(TextField, ALanguageTextWithoutAnEntryShowsItsName) {
  TextFieldObject* o = load({repaint(5, value(VK_LANG, "Pump"))});
  ASSERT_NE(o, nullptr);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  EXPECT_STREQ(o->editBuffer, "Pump");
  EXPECT_FALSE(gfxtest::pixelsOf(DRAW_ctx().bitmap, 0x000000).empty());
}

TeqWValue ofKind(uint8_t kind) {
  if (kind == VK_COLOR) return TeqWValue::colour(0x0000FF);
  TeqWValue v = value(kind, "v");
  if (kind == VK_FONT) v.font.name = "Arial";
  return v;
}

// Any kind a page can give the records the field reads as texts, shown, pressed
// and edited; a colour or a font carries no text and shows none.
TEST_F(TextField, EveryValueKindIsShownAndEdited) {
  cfg.sip = 0;
  CO_setValue("v", "7");
  for (uint16_t property : {5, 67, 80, 83, 94, 95, 118, 101, 100, 84}) {
    for (int kind = 0; kind <= 15; ++kind) {
      SCOPED_TRACE(std::to_string(property) + " kind " + std::to_string(kind));
      std::vector<TeqWRepaint> records;
      if (property != 5) records.push_back(repaint(5, value(VK_CO, "v")));
      records.push_back(repaint(property, ofKind(static_cast<uint8_t>(kind))));
      TextFieldObject* o = load(records, {inputAction()});
      ASSERT_NE(o, nullptr);
      int16_t id = o->header.id;
      OB_notify(id, NE_PAINT, 0, nullptr);
      PressRecord press{20, 20, 1, 0, 0, nullptr};
      OB_notify(id, NE_PRESS, 0, &press);
      OB_notify(id, NE_RELEASE, 0, &press);
      OB_notify(id, NE_END_INPUT, 27, nullptr);
      OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr);
      if (property == 5 && (kind == VK_COLOR || kind == VK_FONT)) {
        EXPECT_STREQ(o->editBuffer, "");
      }
    }
  }
}

// On pages converted from CoDeSys V2 a line of width 4 from the width property is
// centred once on the box edge and the fill meets it: along the middle row of the
// box (10, 10, 100, 30) the line covers x 8..11 and 108..111, the fill 12..107.
TEST_F(TextField, CodesysFrameIsCentredOnceOnTheBoxEdge) {
  VM_state().targetKind = 2;
  TextFieldObject* o = load({repaint(84, value(VK_STRING, "4"))});
  ASSERT_NE(o, nullptr);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  auto line = [](int32_t fixed, bool across) {
    std::string out;
    for (int32_t i = 0; i < (across ? 120 : 50); ++i) {
      ColorRef c = across ? gfxtest::colorAt(DRAW_ctx().bitmap, i, fixed) : gfxtest::colorAt(DRAW_ctx().bitmap, fixed, i);
      out += c == 0x000000 ? '#' : c == 0xE0E0E0 ? 'f' : c == kWhite ? '.' : '?';
    }
    return out;
  };
  EXPECT_EQ(line(25, true), std::string(8, '.') + std::string(4, '#') + std::string(96, 'f') + std::string(4, '#') +
                                std::string(8, '.'));
  EXPECT_EQ(line(60, false), std::string(8, '.') + std::string(4, '#') + std::string(26, 'f') + std::string(4, '#') +
                                 std::string(8, '.'));
}

// The in-place editor draws its text left-aligned and centred vertically whatever
// the field's own alignment, so that the cursor bar stands after the characters
// before it: here between "12" and ".5".
TEST_F(TextField, TheInPlaceEditorIgnoresTheFieldsAlignment) {
  CO_setValue("v", "12.5");
  std::optional<pgfx::Rect> first;
  for (uint16_t alignment : {0, 7, 8, 30}) {
    SCOPED_TRACE(alignment);
    std::vector<TeqWRepaint> records{repaint(5, value(VK_CO, "v")), repaint(62, TeqWValue::colour(0xFF0000))};
    if (alignment != 0) records.push_back(repaint(alignment, value(VK_STRING, "")));
    TextFieldObject* o = load(records);
    ASSERT_NE(o, nullptr);
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    o->cursor = 2;
    clear();
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    // The text's ink: every pixel inside the frame that is neither fill nor line.
    std::set<gfxtest::Pixel> ink;
    for (auto p : gfxtest::pixelsNot(DRAW_ctx().bitmap, kWhite)) {
      ColorRef c = gfxtest::colorAt(DRAW_ctx().bitmap, p.first, p.second);
      if (c != 0xE0E0E0 && c != 0x000000) ink.insert(p);
    }
    pgfx::Rect text = gfxtest::boundsOf(ink);
    ASSERT_FALSE(text.isEmpty());
    if (!first) first = text;
    EXPECT_EQ(text, *first) << "the same place for every alignment";
    EXPECT_LE(text.left, 14) << "left-aligned in (12, 12, 96, 26)";
    EXPECT_NEAR(text.top - 12, 38 - text.bottom, 3) << "centred vertically";
    DRAW_setFont(GFX_defaultFont());
    const int32_t bar = 12 + GW_TextWidth("12", 94, nullptr);
    for (int32_t y = 12; y < 38; ++y) EXPECT_EQ(gfxtest::colorAt(DRAW_ctx().bitmap, bar, y), 0x000000) << y;
    EXPECT_LT(text.left, bar);
    EXPECT_GT(text.right, bar + 1) << "characters on both sides of the bar";
    OB_reset();
  }
}

// ---------------------------------------------------------------- loading

TEST_F(TextField, DotTypedFieldsWithoutNewVariablesLeaveThePage) {
  PPO_registerName("known");
  EXPECT_EQ(load({repaint(5, value(VK_PPO, "known"))}, {}, {}, '.'), nullptr);
  EXPECT_NE(load({repaint(5, value(VK_PPO, "fresh"))}, {}, {}, '.'), nullptr);
  EXPECT_NE(load({repaint(5, value(VK_PPO, "known"))}, {}, {}, 'A'), nullptr);
}

// ---------------------------------------------------------------- the character editor

struct EditCase {
  const char* name;
  const char* text;
  int16_t cursor;
  bool selectAll;
  std::vector<std::pair<int32_t, int32_t>> keys;  // (character or event, modifiers); 210/211/35/36 move
  const char* after;
  int16_t cursorAfter;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class TextFieldEditor : public TextField, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TextFieldEditor, EditsInPlaceByWholeCharacters) {
  const EditCase& c = GetParam();
  contentFrame = true;
  CO_setValue("v", "");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  focus(o);
  std::strcpy(o->editBuffer, c.text);
  o->length = static_cast<int16_t>(std::strlen(c.text));
  o->cursor = c.cursor;
  o->editing = 1;
  o->selectAll = c.selectAll;
  for (auto [key, mods] : c.keys) {
    if (key == 210 || key == 211 || key == 35 || key == 36)
      TF_moveCursor(o, key);
    else
      EXPECT_EQ(TF_keyChar(o, key, mods), o->header.id);
  }
  EXPECT_STREQ(o->editBuffer, c.after);
  EXPECT_EQ(o->cursor, c.cursorAfter);
  EXPECT_EQ(o->length, static_cast<int16_t>(std::strlen(c.after)));
}

const std::string k254(254, 'a');
const std::string k255 = k254 + "b";

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFieldEditor,
    ::testing::Values(
        EditCase{"BackspaceBeforeThreeByteCharacter", "a\xE2\x82\xAC", 4, false, {{8, 0}}, "a", 1},
        EditCase{"RightOverFourByteCharacter", "\xF0\x9F\x98\x80" "b", 0, false, {{210, 0}}, "\xF0\x9F\x98\x80" "b", 4},
        EditCase{"LeftBackOverIt", "\xF0\x9F\x98\x80" "b", 4, false, {{211, 0}}, "\xF0\x9F\x98\x80" "b", 0},
        EditCase{"DeleteTwoByteCharacter", "\xC3\xA9x", 0, false, {{127, 0}}, "x", 0},
        EditCase{"InsertAtCursorAsUtf8", "ac", 1, false, {{0xE9, 0}}, "a\xC3\xA9" "c", 3},
        EditCase{"SelectAllThenTypeReplaces", "old", 3, false, {{'a', KB_CTRL}, {'n', 0}}, "n", 1},
        EditCase{"BackspaceWithSelectAllEmpties", "old", 3, true, {{8, 0}}, "", 0},
        EditCase{"PlusMinusToggles", "12", 2, false, {{5, 0}}, "-12", 3},
        EditCase{"PlusMinusRemoves", "-12", 3, false, {{5, 0}}, "12", 2},
        EditCase{"HomeAndEnd", "abc", 1, false, {{36, 0}, {'x', 0}, {35, 0}, {'y', 0}}, "xabcy", 5},
        EditCase{"AltTypesNothing", "abc", 3, false, {{'x', KB_ALT}}, "abc", 3},
        EditCase{"NulOnlyAnnouncesAText", "abc", 3, false, {{0, 0}}, "abc", 3},
        EditCase{"CharacterThatDoesNotFitWholeIsRefused", k254.c_str(), 254, false, {{0x20AC, 0}, {'b', 0}, {'c', 0}},
                 k255.c_str(), 255},
        EditCase{"CopyAndPaste", "abc", 3, false, {{'c', KB_CTRL}, {8, 0}, {8, 0}, {'v', KB_CTRL}}, "abc", 3}));

TEST_F(TextField, NothingIsCopiedFromAPasswordField) {
  contentFrame = true;
  CO_setValue("v", "");
  TextFieldObject* secret = load({repaint(5, value(VK_CO, "v")), repaint(118, value(VK_STRING, "*"))});
  TextFieldObject* plain = load({repaint(5, value(VK_CO, "v"))});
  ASSERT_TRUE(secret && plain);
  OB_notify(secret->header.id, NE_PAINT, 0, nullptr);  // takes its password character
  focus(secret);
  focus(plain);
  std::strcpy(plain->editBuffer, "visible");
  TF_keyChar(plain, 'c', KB_CTRL);
  std::strcpy(secret->editBuffer, "hunter2");
  TF_keyChar(secret, 'c', KB_CTRL);
  plain->editBuffer[0] = '\0';
  TF_keyChar(plain, 'v', KB_CTRL);
  EXPECT_STREQ(plain->editBuffer, "visible");
  EXPECT_EQ(plain->modified, 1);
}

TEST_F(TextField, WindowShellTypingStoresUtf8WithinTheBound) {
  CO_setValue("v", "old");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  focus(o);
  EXPECT_EQ(OB_notify(o->header.id, NE_KEY, 0xE9, nullptr), o->header.id);
  EXPECT_STREQ(o->editBuffer, "\xC3\xA9") << "the first character replaces the text";
  EXPECT_EQ(TF_editOwner(), o->header.id);
  EXPECT_EQ(KP_state().editRecord.text, o->editBuffer);
  for (int i = 0; i < 300; ++i) TF_keyChar(o, 0x20AC, 0);
  EXPECT_LE(std::strlen(o->editBuffer), 255u);
  EXPECT_EQ(std::strlen(o->editBuffer) % 3, 2u) << "only whole characters";
  TF_keyChar(o, 8, 0);
  EXPECT_EQ(std::strlen(o->editBuffer) % 3, 2u) << "backspace removes a whole character";
}

// ---------------------------------------------------------------- edit modes

struct ModeCase {
  const char* name;
  int32_t sip;
  bool contentFrame;
  // After the release that starts the input:
  bool keypadPage, ownsControl, editing, cursorAtEnd;
  // After ESC:
  bool idleAfterEsc;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TextFieldModes : public TextField, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TextFieldModes, StartAndEndOfAnEdit) {
  const ModeCase& c = GetParam();
  cfg.sip = c.sip;
  contentFrame = c.contentFrame;
  CO_setValue("v", "42");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  PressRecord press{20, 20, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(id, NE_PRESS, 0, &press), id);
  EXPECT_EQ(OB_notify(id, NE_RELEASE, 0, &press), id);
  EXPECT_EQ(TF_state().keypadObject == id, c.keypadPage);
  EXPECT_EQ(TF_editOwner() == id, c.ownsControl);
  EXPECT_EQ(o->editing != 0, c.editing);
  EXPECT_EQ(o->cursor == 2, c.cursorAtEnd);
  EXPECT_EQ(kv("_KEYPAD_OPEN"), c.keypadPage ? "keypad.teq" : "");
  EXPECT_EQ(co("LV_EditObjId"), std::to_string(id));
  EXPECT_EQ(KB_binding("ENTER")->object, c.cursorAtEnd ? id : -1);
  EXPECT_STREQ(o->editBuffer, "42");
  EXPECT_EQ(OB_notify(id, NE_END_INPUT, 27, nullptr), id);
  EXPECT_EQ(o->editing, 0);
  EXPECT_EQ(o->cursor, -1);
  EXPECT_EQ(TF_editOwner(), -1);
  EXPECT_EQ(KB_binding("ENTER")->object, -1);
  EXPECT_EQ(co("LV_EditObjId"), "-1");
  EXPECT_EQ(co("v"), "42") << "a cancel writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFieldModes,
                         ::testing::Values(ModeCase{"KeypadPage", 0, false, true, false, false, false, true},
                                           ModeCase{"EditControl", 1, false, false, true, true, true, true},
                                           ModeCase{"InPlace", 1, true, false, false, true, true, true}));

TEST_F(TextField, InPlaceEnterWritesAndTheEnterKeyIsPosted) {
  contentFrame = true;
  CO_setValue("v", "1");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()}, {"ENTER=FKEY_9"});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  focus(o);
  EXPECT_EQ(OB_notify(id, NE_KEY, '7', nullptr), id);
  EXPECT_STREQ(o->editBuffer, "7") << "the first key replaces the selected text";
  EXPECT_EQ(OB_notify(id, NE_ACTIVATE, 13, nullptr), id);
  EXPECT_EQ(co("v"), "7");
  char name[KB_NAME_SIZE];
  int32_t kind = 0;
  EXPECT_EQ(KB_popKey(name, &kind, nullptr), 0);
  EXPECT_STREQ(name, "FKEY_9");
  EXPECT_EQ(kind, KB_BOTH);
  EXPECT_EQ(OB_notify(id, NE_ACTIVATE, 13, nullptr), id) << "ENTER without a change ends the edit";
  EXPECT_EQ(o->cursor, -1);
  EXPECT_EQ(o->editing, 0);
}

TEST_F(TextField, TheEditControlsTextReachesTheFieldAsEventsInOrder) {
  CO_setValue("v", "1");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  int16_t id = o->header.id;
  TF_openInput(o);
  ASSERT_EQ(TF_editOwner(), id);
  // What the window thread does on ENTER: the text, then 215 and 214 with 13.
  EDIT_handOverText(id, "123");
  IN_postPointerEvent(id, NE_KEY, 0, 0, 0);
  IN_postPointerEvent(id, NE_EDIT_COMMIT, 0, 0, 13);
  EXPECT_STREQ(o->editBuffer, "1") << "nothing before the worker takes it";
  while (IN_dispatchEvent() != 0) {
  }
  EXPECT_EQ(co("v"), "123");
  EXPECT_EQ(TF_editOwner(), -1) << "the end of the input closes the control";
}

// Keys the worker takes for a field whose edit control is open (they waited behind
// something the control does not type, a Ctrl shortcut say) follow the control: the
// first one replaces the start text a tap shows selected; after the control typed
// into its text, or when a key opened the edit, they go behind the caret at the end.
// A text an earlier edit handed over, whose events the queue lost, is not taken as typed.
TEST_F(TextField, KeysForAnOpenEditControlFollowItsSelection) {
  struct Row {
    const char* name;
    bool tap;                // opened by a tap (else by the first key)
    const char* earlier;     // a text of an earlier edit whose events were lost
    const char* handedOver;  // what the control typed first, if anything
    const char* keys;
    const char* written;
  };
  const Row rows[] = {
      {"AfterATap", true, nullptr, nullptr, "43", "43"},
      {"BackspaceAfterATap", true, nullptr, nullptr, "\b7", "7"},
      {"AfterTheControlTyped", true, nullptr, "59", "43", "5943"},
      {"OpenedByAKey", false, nullptr, nullptr, "43", "43"},
      {"AnEarlierEditsTextIsNotTaken", true, "77", nullptr, "", "512"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    contentFrame = false;
    CO_setValue("v", "512");
    TextFieldObject* o = load({repaint(5, value(VK_CO, "v"))}, {inputAction()});
    ASSERT_NE(o, nullptr);
    const int16_t id = o->header.id;
    focus(o);
    if (row.earlier != nullptr) EDIT_handOverText(id, row.earlier);
    if (row.tap) {
      PressRecord press{20, 20, 1, 0, 0, nullptr};
      OB_notify(id, NE_PRESS, 0, &press);
      OB_notify(id, NE_RELEASE, 0, &press);
      ASSERT_EQ(o->editing, 1);
    }
    if (row.handedOver != nullptr) {
      EDIT_handOverText(id, row.handedOver);
      OB_notify(id, NE_KEY, 0, nullptr);
    }
    for (const char* k = row.keys; *k != '\0'; ++k) OB_notify(id, NE_KEY, *k, nullptr);
    OB_notify(id, NE_ACTIVATE, 13, nullptr);
    EXPECT_EQ(co("v"), row.written);
  }
}

// ---------------------------------------------------------------- keypads

// The keypad starts from the value with every digit: "%G" started it from
// "1.23457E6" for a raw 12345678 scaled by 0.1, and confirming that unchanged wrote
// 12345700.
TEST_F(TextField, AScaledKeypadStartsFromTheWholeValue) {
  cfg.sip = 0;
  CO_setValue("raw", "12345678");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "raw")), repaint(94, value(VK_STRING, "0.1"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  TF_openInput(o);
  EXPECT_EQ(kv("_KEYPAD"), "1234567.8");
  TF_writeValue(kv("_KEYPAD").c_str());
  EXPECT_EQ(co("raw"), "12345678");
}

TEST_F(TextField, KeypadStartsScaledAndWritesBackUnscaled) {
  cfg.sip = 0;
  CO_setValue("raw", "2");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "raw")), repaint(94, value(VK_STRING, "10")),
                             repaint(95, value(VK_STRING, "5"))},
                            {inputAction(), action(TRIG_LEAVE_EDIT_MODE, 14, value(VK_CO, "ended"), value(VK_STRING, "1"))});
  ASSERT_NE(o, nullptr);
  TF_openInput(o);
  EXPECT_EQ(kv("_KEYPAD"), "25");
  EXPECT_EQ(kv("_KEYPADORG"), "25");
  EXPECT_EQ(kv("_KEYPOS"), "0");
  EXPECT_EQ(kv("_KEYPAD_OPEN"), "keypad.teq");
  TF_writeValue("45");
  EXPECT_EQ(co("raw"), "4");
  EXPECT_EQ(co("ended"), "1") << "the input-end actions ran";
  EXPECT_EQ(TF_state().keypadObject, -1);
}

// An entry in a scaled field goes out as the raw value it stands for, every digit
// of it: the same print as every other written number.
TEST_F(TextField, AScaledEntryIsWrittenWithEveryDigit) {
  cfg.sip = 0;
  struct Case {
    const char* scale;
    const char* offset;
    const char* entered;
    const char* written;
  } const cases[] = {
      {"0.1", "0", "123456.7", "1234567"},   {"0.1", "0", "12.3456789", "123.456789"},
      {"0.1", "0", "0.7", "7"},              {"0.1", "0", "-2.3", "-23"},
      {"10", "5", "45", "4"},                {"0.001", "0", "9876.543", "9876543"},
      {"1", "0", "0.000012345678", "1.2345678E-005"},
      // Tiny and huge raw values as they are, and an offset leaves no digits of the
      // subtraction behind.
      {"1000", "0", "0.0000005", "5E-010"},  {"0.001", "0", "1000000000000", "1000000000000000"},
      {"0.1", "100", "100.7", "7"},          {"1", "0", "1e20", "100000000000000000000"},
      // A decimal comma is the point; anything else than one finite number is no
      // entry (the raw value stays 0).
      {"0.1", "0", "1,5", "15"},             {"0.1", "0", "12abc", "0"},
      {"0.1", "0", "0x10", "0"},             {"0.1", "0", "nan", "0"},
      {"0.1", "0", "inf", "0"},              {"0.1", "0", "1e400", "0"},
      {"0.1", "0", "", "0"},                 {"0.1", "0", "1,5.0", "0"},
  };
  for (const Case& c : cases) {
    CO_setValue("raw", "0");
    TextFieldObject* o = load({repaint(5, value(VK_CO, "raw")), repaint(94, value(VK_STRING, c.scale)),
                               repaint(95, value(VK_STRING, c.offset))},
                              {inputAction()});
    ASSERT_NE(o, nullptr);
    TF_openInput(o);
    TF_writeValue(c.entered);
    EXPECT_EQ(co("raw"), c.written) << c.entered << " scaled by " << c.scale;
  }
}

// A value the controller did not give ("Not available" after a failed read) is no
// start for an entry: scaled, it would read as a number the keypad offers and OK
// writes back. The keypad starts empty; once the value is read it starts from it.
TEST_F(TextField, AKeypadOverAValueNoReplyCarriedStartsEmpty) {
  cfg.sip = 0;
  PPO_link().linkMode = 1;
  TextFieldObject* o = load({repaint(5, value(VK_PPO, "Level")), repaint(94, value(VK_STRING, "10")),
                             repaint(95, value(VK_STRING, "5"))},
                            {inputAction()});
  ASSERT_NE(o, nullptr);
  ASSERT_NE(PPO_find("Level"), nullptr);
  PPO_markFailed(PPO_find("Level"));
  TF_openInput(o);
  EXPECT_EQ(kv("_KEYPAD"), "");
  EXPECT_EQ(kv("_KEYPADORG"), "");
  TF_endEdit();
  PPO_storeValue(PPO_find("Level"), nullptr, "2");
  TF_openInput(o);
  EXPECT_EQ(kv("_KEYPAD"), "25");
  TF_endEdit();
}

TEST_F(TextField, KeypadCancelWritesNothing) {
  cfg.sip = 0;
  CO_setValue("raw", "2");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "raw"))},
                            {inputAction(), action(TRIG_LEAVE_EDIT_MODE, 14, value(VK_CO, "ended"), value(VK_STRING, "1"))});
  ASSERT_NE(o, nullptr);
  TF_openInput(o);
  CO_setValue("_KEYPAD", "99");
  TF_endEdit();
  EXPECT_EQ(co("raw"), "2");
  EXPECT_EQ(co("ended"), "1");
}

// What the text field hands the CoDeSys V3 client.
struct SentEditText {
  std::string text;
  int32_t mode;
};
std::vector<SentEditText> sentEditTexts;

TEST_F(TextField, ARejectedEntryReachesNeitherTheTargetNorTheV3Client) {
  sentEditTexts.clear();
  TF_hooks().sendEditTextV3 = [](const char* text, int32_t mode) { sentEditTexts.push_back({text, mode}); };
  CO_setValue("n", "5");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "n")), repaint(80, value(VK_STRING, "int"))}, {inputAction()});
  ASSERT_NE(o, nullptr);
  VM_state().targetKind = 3;
  TF_openInput(o);
  ASSERT_EQ(TF_editOwner(), o->header.id);
  TF_writeValue("abc");
  EXPECT_EQ(co("n"), "5");
  EXPECT_TRUE(sentEditTexts.empty());
  TF_writeValue("0012");
  EXPECT_EQ(co("n"), "12");
  ASSERT_EQ(sentEditTexts.size(), 1u);
  EXPECT_EQ(sentEditTexts[0].text, "12");
  EXPECT_EQ(sentEditTexts[0].mode, 1);
}

// A password field makes its CO a password CO, on the keypad page and in the edit
// control alike: the log, the CO write trace and the audit trail see the mask. An
// entry its limits refuse is masked in the log line and in the message box alike.
TEST_F(TextField, PasswordEntriesAreNotLogged) {
  cfg.debug_level = 2;
  traceFlags = trace::CoWrite;
  static std::vector<std::string> audited;
  static std::string target;
  DATA_hooks().AUDIT_isActive = [] { return true; };
  DATA_hooks().AUDIT_logCoWrite = [](const char* name, const char* old, const char* text) {
    if (target == name) audited.push_back(std::string(old) + " -> " + text);
  };
  struct Case {
    const char* target;
    int32_t sip;
    bool passwordCharacter;  // else the target's kind is PWCO
    int32_t refusedShown = -1;  // 0 or 1: a PIN of at most 99 refuses the entry, reported in this mode
  };
  const Case cases[] = {{"keypadKind", 0, false}, {"keypadChar", 0, true}, {"editKind", 1, false},
                        {"editChar", 1, true},    {"pinLogged", 1, true, 0}, {"pinShown", 0, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    target = c.target;
    audited.clear();
    cfg.sip = c.sip;
    std::vector<TeqWRepaint> repaints{repaint(5, value(c.passwordCharacter ? VK_CO : VK_PWCO, c.target))};
    if (c.passwordCharacter) repaints.push_back(repaint(118, value(VK_STRING, "*")));
    if (c.refusedShown >= 0) {
      repaints.push_back(repaint(80, value(VK_STRING, "int")));
      repaints.push_back(repaint(82, value(VK_STRING, "99")));
      // Refused in either mode; shown, the message box tells why.
      FMT_setEntryErrorDisplay(c.refusedShown);
      errorReporter.msgBoxPageAvailable = 1;
      LOG_hooks().messageBoxText = CO_messageBoxText;
      CO_messageBoxText()[0] = '\0';
    }
    TextFieldObject* o = load(repaints, {inputAction()});
    ASSERT_NE(o, nullptr);
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    TF_openInput(o);
    EXPECT_EQ(kv("_KEYPAD"), "") << "a password field starts empty";
    const char* entered = c.refusedShown < 0 ? "hunter2" : "314159";
    TF_writeValue(entered);
    if (c.refusedShown >= 0) {
      EXPECT_EQ(co(c.target), "");
      EXPECT_TRUE(audited.empty());
      const std::string box = CO_messageBoxText();
      EXPECT_EQ(box, c.refusedShown == 1 ? "Value is out of range!\n ********\n (  .. 99)\n" : "");
      errorReporter = ErrorReporterState{};
      LOG_hooks().messageBoxText = [] { return static_cast<char*>(nullptr); };
    } else {
      EXPECT_EQ(co(c.target), entered);
      ASSERT_NE(CO_findEntry(c.target), nullptr);
      EXPECT_EQ(CO_findEntry(c.target)->password, 1);
      EXPECT_EQ(audited, std::vector<std::string>{"******** -> ********"});
    }
    TF_cancelEdit(o);
    TF_endEdit();
  }
  FMT_setEntryErrorDisplay(0);
  traceFlags = 0;
  std::string log = env.log();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("314159"), std::string::npos) << log;
  EXPECT_NE(log.find("TF: Write: \"********\""), std::string::npos) << log;
  EXPECT_NE(log.find("Value (********) is out of range"), std::string::npos) << log;
}

// A keypad's limit read from the controller that no reply carried ("Not available")
// would be no limit at all: the entry is not written, with a line; once a read
// carries the limit the entry is checked against it.
TEST_F(TextField, AKeypadWhoseLimitNoReplyCarriedWritesNothing) {
  cfg.sip = 0;
  PPO_link().linkMode = 1;
  PPO_registerName("Plc.Max");
  PPO_storeValue(PPO_find("Plc.Max"), nullptr, "100");
  PPO_markFailed(PPO_find("Plc.Max"));
  CO_setValue("v", "1");
  TextFieldObject* o = load({repaint(5, value(VK_CO, "v")), repaint(80, value(VK_STRING, "int")),
                             repaint(82, value(VK_PPO, "Plc.Max"))},
                            {inputAction()});
  ASSERT_NE(o, nullptr);
  TF_openInput(o);
  TF_writeValue("500");
  EXPECT_EQ(co("v"), "1");
  EXPECT_NE(env.log().find("Entry for \"v\" not written: its limit PPO \"Plc.Max\" holds no value the controller gave"),
            std::string::npos)
      << env.log();
  TF_cancelEdit(o);
  TF_endEdit();
  PPO_storeValue(PPO_find("Plc.Max"), nullptr, "100");
  TF_openInput(o);
  TF_writeValue("50");
  EXPECT_EQ(co("v"), "50");
}

TEST_F(TextField, KeypadPagesLimitsAndStringLengths) {
  cfg.sip = 0;
  CO_setValue("s", "abc");
  struct Case {
    std::vector<TeqWRepaint> extra;
    int32_t sip;
    const char* page;  // "" : the edit control
    const char* min;
    int32_t maxLength;
  } cases[] = {
      {{}, 0, "keypad.teq", "", 0},
      {{repaint(80, value(VK_STRING, "string")), repaint(82, value(VK_STRING, "5"))}, 0, "alphapad.teq", "", 5},
      {{repaint(81, value(VK_STRING, "3"))}, 0, "keypad.teq", "3", 0},
      {{repaint(72, value(VK_STRING, "alphapad.teq"))}, 1, "", "", 0},
      {{repaint(72, value(VK_STRING, "mypad.teq"))}, 1, "mypad.teq", "", 0},
  };
  for (auto& c : cases) {
    cfg.sip = c.sip;
    CO_setValue("_KEYPAD_OPEN", "");
    std::vector<TeqWRepaint> repaints{repaint(5, value(VK_CO, "s"))};
    repaints.insert(repaints.end(), c.extra.begin(), c.extra.end());
    TextFieldObject* o = load(repaints, {inputAction()});
    ASSERT_NE(o, nullptr);
    TF_openInput(o);
    EXPECT_EQ(kv("_KEYPAD_OPEN"), c.page);
    EXPECT_EQ(kv("_KEYPAD_MIN"), c.min);
    EXPECT_EQ(KP_state().maxLength, c.maxLength);
    TF_cancelEdit(o);
    TF_endEdit();
  }
}

// The program's own keypad pages over a field: a start text, the keys pressed, the
// entry they make, whether the page takes it (its OK is live) and what OK writes.
// A sign alone, an empty entry or a dot is no number; a limit nobody gave is no
// limit; the first character typed replaces the start text.
TEST_F(TextField, KeypadPagesTakeNumbersWithinTheLimitsGiven) {
  EVENTP_register();
  IBUTTON_register();
  // The keypad variables as the program wires them.
  DATA_hooks().keyPadWriteVal = keyPadWriteVal;
  DATA_hooks().SV_readKeypadVar = SV_readKeypadVar;
  SYSCO_hooks().writeEditedValue = TF_writeValue;
  static std::string opened;
  SYSCO_hooks().openKeypadView = [](const char* name) { opened = name; };
  cfg.sip = 0;
  struct Case {
    const char* page;
    const char* start;
    const char* min;  // "" none
    const char* max;
    std::vector<const char*> keys;
    const char* entry;
    bool valid;
  } const cases[] = {
      {"keypad.teq", "65", "0", "1000", {"plusminus"}, "-65", false},
      {"keypad.teq", "65", "0", "1000", {"plusminus", "7", "plusminus"}, "7", true},
      {"keypad.teq", "65", "0", "1000", {"CE", "plusminus"}, "-", false},
      {"keypad.teq", "65", "0", "1000", {"CE"}, "", false},
      {"keypad.teq", "65", "0", "1000", {"."}, ".", false},
      {"keypad.teq", "65", "0", "1000", {"1", "0", "0", "1"}, "1001", false},
      {"keypad.teq", "65", "-50", "", {"plusminus"}, "-65", false},
      {"keypad.teq", "65", "-50", "", {"plusminus", "7"}, "-7", true},
      {"keypad.teq", "65", "-50", "", {"9", "9", "9", "9", "9"}, "99999", true},
      {"keypad.teq", "65", "", "100", {"plusminus", "9", "9", "9", "9"}, "-9999", true},
      {"keypad.teq", "6", "", "", {"5"}, "5", true},
      {"keypad.teq", "6", "", "", {"plusminus"}, "-6", true},
      {"keypad.teq", "65", "", "", {"bkspace", "7"}, "67", true},
      {"keypad.teq", "65", "", "", {"CE", "plusminus"}, "-", false},
      {"alphapad.teq", "abc", "", "", {"x"}, "X", true},
      {"alphapad.teq", "abc", "", "", {"CE"}, "", true},
      {"alphapad.teq", "5", "0", "", {"x"}, "X", false},
      {"alphapad.teq", "5", "", "10", {"plusminus"}, "-5", true},
      {"alphapad.teq", "5", "0", "10", {"plusminus"}, "-5", false},
  };
  for (const Case& c : cases) {
    std::string sequence;
    for (const char* key : c.keys) sequence += std::string(key) + " ";
    SCOPED_TRACE(std::string(c.page) + " over \"" + c.start + "\" [" + c.min + ".." + c.max + "]: " + sequence);
    OB_reset();
    CO_setValue("Lim", c.start);
    std::vector<TeqWRepaint> repaints{repaint(5, value(VK_CO, "Lim")), repaint(72, value(VK_STRING, c.page))};
    if (c.min[0] != '\0') repaints.push_back(repaint(81, value(VK_STRING, c.min)));
    if (c.max[0] != '\0') repaints.push_back(repaint(82, value(VK_STRING, c.max)));
    TextFieldObject* o = load(repaints, {inputAction()});
    ASSERT_NE(o, nullptr);
    opened.clear();
    TF_openInput(o);
    ASSERT_EQ(opened, c.page);
    // The page over the field, as the view lays it.
    const BuiltinPage* page = DLG_builtinPageTable();
    while (page->name != nullptr && std::string(page->name) != c.page) ++page;
    ASSERT_NE(page->name, nullptr);
    const int16_t first = OB_table().count;
    ASSERT_EQ(pagetest::readPage(pagetest::Bytes(page->bytes, page->bytes + page->size), c.page), 0);
    for (const char* key : c.keys) {
      CO_setValue("_KEYEVENT", key);
      for (int16_t id = first; id < OB_table().count; ++id) OB_notify(id, NE_PAINT, 0, nullptr);
    }
    EXPECT_EQ(kv("_KEYPAD"), c.entry);
    // OK is the page's last object: it hands every entry over, and the write's own
    // reading decides.
    IButtonP_pressByKey(static_cast<int16_t>(OB_table().count - 1));
    EXPECT_EQ(co("Lim"), c.valid ? c.entry : c.start);
    TF_cancelEdit(o);
    TF_endEdit();
    SV_resetKeypad();
  }
}

// Limits without a format make the entry a number on every way it is closed (the
// window's edit control too): a sign alone, an empty or cut entry, or a number past
// a limit given is refused; a limit nobody gave is none.
TEST_F(TextField, LimitsWithoutAFormatTakeOnlyNumbers) {
  struct Case {
    const char* min;
    const char* max;
    const char* entered;
    const char* written;  // nullptr: nothing
  } const cases[] = {
      {"0", "1000", "-", nullptr},    {"0", "1000", "", nullptr},       {"0", "1000", "12abc", nullptr},
      {"0", "1000", "-5", nullptr},   {"0", "1000", "1000", "1000"},    {"0", "1000", " 7 ", "7"},
      {"", "100", "-9999", "-9999"},  {"-50", "", "99999", "99999"},    {"", "100", "101", nullptr},
      {"0", "1000", "1,5", "1.5"},    {"0", "1000", "nan", nullptr},    {"0", "1000", "1e400", nullptr},
      {"", "", "abc", "abc"},  // no limit, no format: a text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.min + ".." + c.max + "] \"" + c.entered + "\"");
    CO_setValue("Lim", "65");
    std::vector<TeqWRepaint> repaints{repaint(5, value(VK_CO, "Lim"))};
    if (c.min[0] != '\0') repaints.push_back(repaint(81, value(VK_STRING, c.min)));
    if (c.max[0] != '\0') repaints.push_back(repaint(82, value(VK_STRING, c.max)));
    TextFieldObject* o = load(repaints, {inputAction()});
    ASSERT_NE(o, nullptr);
    TF_openInput(o);
    TF_writeValue(c.entered);
    EXPECT_EQ(co("Lim"), c.written != nullptr ? c.written : "65");
    TF_cancelEdit(o);
    TF_endEdit();
  }
}

TEST_F(TextField, KeypadTextsAreCutAtTheCursorAndTheLengthLimit) {
  char text[KP_TEXT_SIZE] = "abcdef";
  // The keypad variables own the cursor.
  keyPadWriteVal("_KEYPOS", "3");
  EXPECT_EQ(SV_cutKeypadAtCursor(text), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(SV_cutKeypadAtCursor(text), 0) << "a cursor at the end cuts nothing";
  // A page's cursor inside a letter keeps the whole letters before it, never a byte of one.
  for (const char* position : {"3", "4"}) {
    std::strcpy(text, "\xC3\xA9\xC3\xA9x");
    keyPadWriteVal("_KEYPOS", position);
    EXPECT_EQ(SV_cutKeypadAtCursor(text), 1);
    EXPECT_STREQ(text, std::string(position) == "3" ? "\xC3\xA9" : "\xC3\xA9\xC3\xA9") << position;
  }
  SV_resetKeypad();
  KP_state().maxLength = 2;
  std::strcpy(text, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(KP_cutToMaxLength(text), 1);
  EXPECT_STREQ(text, "\xC3\xA9");
  KP_state().maxLength = 0;
  std::strcpy(text, "abcdef");
  EXPECT_EQ(KP_cutToMaxLength(text), 0);
  std::strcpy(text, "2.5");
  KP_scaleText(text, 1000000, 0);
  EXPECT_STREQ(text, "2.5E6");
  std::strcpy(text, "n/a");
  KP_scaleText(text, 10, 5);
  EXPECT_STREQ(text, "n/a");
}

}  // namespace

namespace {

// ---------------------------------------------------------------- fields made in code, old static texts

TEST_F(TextField, FieldsMadeInCodeEditTheirCo) {
  cfg.sip = 0;
  CO_setValue("entry", "abc");
  TextFieldObject* o = TF_createTextField(80, 20, "entry", 0, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mpainter.nRepaints, 2);
  EXPECT_EQ(o->header.painterType, 24);
  TF_openInput(o);
  EXPECT_EQ(kv("_KEYPAD_OPEN"), "alphapad.teq");
  EXPECT_EQ(kv("_KEYPAD"), "abc");
  TF_writeValue("xyz");
  EXPECT_EQ(co("entry"), "xyz");

  TextFieldObject* hidden = TF_createTextField(80, 20, "entry", 1, 0);
  ASSERT_NE(hidden, nullptr);
  clear();
  OB_notify(hidden->header.id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(ink(), 0u);
}

TEST_F(TextField, OldStaticTextsDrawTheirTextInTheLineColour) {
  DEFAULTTEXT_register();
  TeqWPainter p;
  p.classNumber = 0;
  p.className = "DefaultTextP";
  p.x = 10, p.y = 10, p.w = 120, p.h = 30;
  pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
    w.interior(false);
    w.outline(false);
    w.outlineColor(0x0000FF);
    TeqVectorSink body;
    TeqWriter b(body, 105);
    b.utf("Hello");
    b.u32(3);
    b.u32(4);
    w.painter(p, body.bytes);
    w.endMarker();
  });
  ASSERT_EQ(pagetest::readPage(bytes), 0);
  auto* o = reinterpret_cast<DefaultTextObject*>(OB_get(OB_table().count - 1));
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->text, "Hello");
  EXPECT_EQ(o->textX, 3);
  EXPECT_EQ(o->textY, 4);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  ASSERT_FALSE(gfxtest::pixelsOf(DRAW_ctx().bitmap, 0x0000FF).empty()) << "no fill, no frame: only the text";
  pgfx::Rect inked = gfxtest::boundsOf(gfxtest::pixelsNot(DRAW_ctx().bitmap, kWhite));
  EXPECT_GE(inked.top, 20) << "bottom-aligned";
  EXPECT_LE(inked.bottom, 38);
  EXPECT_GE(inked.left, 12);
  clear();
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_EQ(ink(), 0u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- gallery

TEST_F(TextField, GalleryMatchesItsReference) {
  makeBuffer(240, 200);
  cfg.show_selection = 1;
  CO_setValue("n", "12.5");
  CO_setValue("pw", "secret");
  CO_setValue("long", "A text that wraps over lines");
  struct Field {
    std::vector<TeqWRepaint> repaints;
    int16_t x, y, w, h;
  };
  std::vector<Field> fields = {
      {{repaint(5, value(VK_CO, "n"))}, 10, 10, 100, 24},
      {{repaint(5, value(VK_CO, "n")), repaint(8, value(VK_STRING, "")), repaint(83, value(VK_STRING, "bar"))}, 120, 10, 100, 24},
      {{repaint(5, value(VK_CO, "n")), repaint(43, value(VK_STRING, "")), repaint(7, value(VK_STRING, ""))}, 10, 44, 100, 24},
      {{repaint(5, value(VK_PWCO, "pw")), repaint(39, TeqWValue::colour(0xC0FFFF))}, 120, 44, 100, 24},
      {{repaint(5, value(VK_CO, "long")), repaint(50, value(VK_STRING, ""))}, 10, 78, 100, 44},
      {{repaint(5, value(VK_CO, "n")), repaint(45, value(VK_STRING, "40")), repaint(84, value(VK_STRING, "2"))}, 120, 78, 100, 30},
      {{repaint(5, value(VK_CO, "n")), repaint(8, value(VK_STRING, ""))}, 10, 132, 100, 24},
      {{repaint(5, value(VK_CO, "n"))}, 120, 132, 100, 24},
      {{repaint(5, value(VK_CO, "n")), repaint(62, TeqWValue::colour(0x0000C0))}, 10, 166, 100, 24},
  };
  std::vector<TextFieldObject*> objects;
  for (Field& f : fields) {
    TextFieldObject* o = load(f.repaints);
    ASSERT_NE(o, nullptr);
    o->header.x = o->mpainter.x = f.x;
    o->header.y = o->mpainter.y = f.y;
    o->header.w = o->mpainter.w = f.w;
    o->header.h = o->mpainter.h = f.h;
    objects.push_back(o);
  }
  // In place: a cursor after "12" in a right-aligned field, and the whole text selected; a focused field.
  OB_notify(objects[6]->header.id, NE_PAINT, 0, nullptr);
  objects[6]->cursor = 2;
  OB_notify(objects[7]->header.id, NE_PAINT, 0, nullptr);
  objects[7]->cursor = 4;
  objects[7]->selectAll = 1;
  focus(objects[8]);
  clear();
  for (TextFieldObject* o : objects) OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  QImage actual = pgfx::toQImage(DRAW_ctx().bitmap).convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(lvtest::matchesReference(actual, "tests/data/widgets/text_field_gallery.png", "text_field_gallery_actual",
                                       {24, 0.002}));
}

}  // namespace
