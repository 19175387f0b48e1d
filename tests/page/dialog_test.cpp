// Dialogs over a page: the built-in pages, opening and closing with the marks,
// the message box, the keypad over a fitted page, the login pages and the
// file-open dialog.
#include "page/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "core/heap.h"
#include "data/fmt_display.h"
#include "data/sys_co.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "page_test_support.h"
#include "view_test_support.h"

namespace {

using pagetest::Bytes;

// Lines carry their start point behind the common part.
int lineLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  int result = pagetest::testLoader(s, attrs, variant);
  if (result != 0) return result;
  int16_t x = 0, y = 0;
  // From version 105 on the start point is read as one point, before that as two 32-bit values.
  // The values themselves are dropped; the reads matter because they move the source past the
  // point. Left out, the next element would be read from the middle of this one.
  if (TEQ_reader().version >= 105) {
    TeqIF_readPoint(s, &x, &y);
  } else {
    TeqIF_readU32(s);
    TeqIF_readU32(s);
  }
  return 0;
}

// The view manager on the manual clock with recording painters for every class,
// the dialogs wired in and page variables registered as the program does.
class DialogEnv : public viewtest::ViewEnv {
 public:
  DialogEnv() {
    TEQ_resetPainterLoaders();
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), pagetest::testLoader);
    // This has to follow the loop, which gives every class the plain loader, PL_XLineP included.
    // Set earlier, it would be overwritten and the start point of a line would stay unread.
    TEQ_setPainterLoader(PL_XLineP, lineLoader);
    TEQ_hooks().registerPageName = PPO_registerPageNameIn;
    TEQ_hooks().loadTeqFile = [](const char* name) { return static_cast<int>(VM_loadTeqFile(name, 0, 0)); };
    // The system variables answer again after their table was reset.
    SV_installCallbacks();
    DLG_reset();
    // The table is set again for each environment because a test may have replaced it with null,
    // as the message-box cases further down do.
    DLG_setBuiltinPages(DLG_builtinPageTable());
    DLG_registerHooks();
  }

  void writePage(const std::string& name, const Bytes& bytes) {
    // Building the string from the two iterators keeps zero bytes inside the page; going through a
    // C string would end the file at the first one.
    lvtest::writeFile(dir().file(name), std::string(bytes.begin(), bytes.end()));
  }

  // A page of `objects` rectangles over `width` x `height` that uses the PPO "PageVar".
  void loadPage(int objects, int width = 800, int height = 600) {
    // The objects overlap, each starting 10 units right of the one before with a width of 50. All
    // of them name the same PPO, so the page has "PageVar" registered as long as it holds at least
    // one object. The ids run from 0 to objects - 1, and a dialog's objects are numbered on from
    // there.
    writePage("Page.teq", pagetest::page(105, [&](TeqWriter& w) {
      w.dimension(width, height);
      for (int i = 0; i < objects; ++i) {
        TeqWPainter p;
        p.className = "XRectangleP", p.classNumber = 1, p.withLength = true;
        p.x = 10 * i, p.y = 10, p.w = 50, p.h = 40;
        TeqWMPainter mp;
        TeqWRepaint r;
        r.property = 5;
        r.value = TeqWValue::of(VK_PPO, "PageVar");
        mp.repaints.push_back(r);
        w.painterWithCommonPart(p, mp);
      }
      w.endMarker();
    }));
    // A failing ASSERT leaves this helper but not the test that called it, so a test whose page
    // did not load goes on and reports further failures. The first one is the one to look at.
    ASSERT_EQ(VM_loadTeqFile("Page.teq", 1, 1), 0);
  }

  // A dialog page of two objects that uses the PPO "DialogVar".
  void writeDialogWithPpo() {
    // This writes the file and opens nothing; a test asks for it with VM_openNamedDialog and then
    // opens it. Both objects name the same PPO, so opening the dialog adds one entry to the PPO
    // table, not two.
    writePage("VarDlg.teq", pagetest::page(105, [&](TeqWriter& w) {
      w.dimension(200, 100);
      for (int i = 0; i < 2; ++i) {
        TeqWPainter p;
        p.className = "IButtonP", p.classNumber = 3, p.withLength = true;
        p.x = 10, p.y = 10 + 40 * i, p.w = 100, p.h = 30;
        TeqWMPainter mp;
        TeqWRepaint r;
        r.property = 1;
        r.value = TeqWValue::of(VK_PPO, "DialogVar");
        mp.repaints.push_back(r);
        w.painterWithCommonPart(p, mp);
      }
      w.endMarker();
    }));
  }
};

// The table has no stored length: the walk ends at the entry whose name is null. The comparison is
// exact, and an unknown name gives null, which the callers must not follow.
const BuiltinPage* builtin(const char* name) {
  for (const BuiltinPage* p = DLG_builtinPageTable(); p->name != nullptr; ++p)
    if (std::string(p->name) == name) return p;
  return nullptr;
}

// ---------------------------------------------------------------- built-in pages

struct BuiltinCase {
  const char* name;
  int version;
  int objects;
  int width, height;
};

// GoogleTest finds this overload by the argument's type and uses it to show a failing case by its
// name; without it the raw bytes of the struct would be printed.
void PrintTo(const BuiltinCase& c, std::ostream* os) { *os << c.name; }

class BuiltinPages : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinPages, ReadToTheirLastByteWithEveryObject) {
  const BuiltinCase& c = GetParam();
  // The plain page environment is enough, because the reader is called directly on the bytes in
  // memory, with no view manager, RAM disk or dialog request in between. That is also why the page
  // name is put into the reader by hand below.
  pagetest::PageEnv env;
  TEQ_setPainterLoader(PL_XLineP, lineLoader);
  const BuiltinPage* page = builtin(c.name);
  ASSERT_NE(page, nullptr);
  Bytes bytes(page->bytes, page->bytes + page->size);
  std::snprintf(TEQ_reader().pageName, TEQ_NAME_SIZE, "%s", c.name);
  TeqMemorySource s(bytes);
  EXPECT_EQ(teqFileReader(s), 0) << env.log();
  EXPECT_EQ(teq_errno, 0);
  // A return value of 0 alone would not show a loader that reads too little just before the end.
  // Comparing the position with the size shows that no byte was left over.
  EXPECT_EQ(s.position(), static_cast<int64_t>(page->size));
  EXPECT_EQ(TEQ_reader().version, c.version);
  EXPECT_EQ(OB_table().count, c.objects);
  EXPECT_EQ(TEQ_hooks().pageWidth(), c.width);
  EXPECT_EQ(TEQ_hooks().pageHeight(), c.height);
  EXPECT_EQ(env.log().find("Unknown painter"), std::string::npos) << env.log();
}

// The object counts come back as sums in later tests. A keypad over three objects gives 3 + 27,
// the login form over two gives 2 + 5, and the message box over one gives 1 + 2. A changed
// built-in page needs its new count in those places too.
INSTANTIATE_TEST_SUITE_P(Dialogs, BuiltinPages,
                         ::testing::Values(BuiltinCase{"MsgBox.teq", 103, 2, 480, 360},
                                           BuiltinCase{"LVBox.teq", 103, 5, 318, 100},
                                           BuiltinCase{"keypad.teq", 105, 27, 360, 360},
                                           BuiltinCase{"alphapad.teq", 105, 107, 480, 360},
                                           BuiltinCase{"LVFileOpenDlg.teq", 103, 7, 320, 240},
                                           BuiltinCase{"LVAuthentDlg.teq", 105, 10, 240, 240},
                                           BuiltinCase{"LVLoginForm.teq", 103, 5, 240, 240}));

TEST(BuiltinPageFiles, AreWrittenIntoTheRamDiskOnlyForTheirNames) {
  DialogEnv env;
  EXPECT_EQ(DLG_provideBuiltinPage("Other.teq"), 0);
  EXPECT_EQ(DLG_provideBuiltinPage("KEYPAD.TEQ"), 0);  // names compare exactly
  // Neither refused call may leave a file behind, so the open that follows has to provide the page
  // by itself.
  EXPECT_EQ(RD_exists("keypad.teq"), 0);
  // Any open of the page's name finds it, without a project file.
  FileHandle handle = FS_open("keypad.teq", "rb");
  ASSERT_GT(handle, 0);
  std::string read;
  char chunk[512];
  // FS_read returns the number of bytes it delivered, and zero or a negative result ends the loop.
  // Only those n bytes are appended, so a short last chunk does not drag along what the previous
  // read left in the buffer.
  for (int32_t n; (n = FS_read(chunk, sizeof chunk, handle)) > 0;) read.append(chunk, static_cast<size_t>(n));
  FS_close(handle);
  const BuiltinPage* page = builtin("keypad.teq");
  EXPECT_EQ(read, std::string(reinterpret_cast<const char*>(page->bytes), page->size));
}

TEST(BuiltinPageFiles, FileOpenPageOnlyWithTheBuiltInDialogSetting) {
  DialogEnv env;
  cfg.built_in_dialog = 0;
  EXPECT_EQ(DLG_provideBuiltinPage("LVFileOpenDlg.teq"), 0);
  EXPECT_EQ(RD_exists("LVFileOpenDlg.teq"), 0);
  cfg.built_in_dialog = 1;
  EXPECT_EQ(DLG_provideBuiltinPage("LVFileOpenDlg.teq"), 1);
  EXPECT_EQ(RD_exists("LVFileOpenDlg.teq"), 1);
}

TEST(BuiltinPageFiles, AProjectFileOfTheSameNameReplacesThePage) {
  DialogEnv env;
  lvtest::writeFile(env.dir().file("MsgBox.teq"), "project's own box");
  // The result is 1 here as well: it says that the page is available, not that the built-in bytes
  // were used. Which of the two was taken shows only in the content read back from the RAM disk.
  EXPECT_EQ(DLG_provideBuiltinPage("MsgBox.teq"), 1);
  int32_t handle = RD_open("MsgBox.teq", "rb", 1);
  ASSERT_GE(handle, RD_FILE_HANDLE_BASE);
  // The zeroed buffer together with a read of at most 63 bytes leaves a terminator in place, which
  // the string comparison below needs.
  char text[64] = {};
  FS_read(text, sizeof text - 1, handle);
  FS_close(handle);
  EXPECT_STREQ(text, "project's own box");
}

// ---------------------------------------------------------------- opening and closing

TEST(DialogView, KeypadOpensModalOverThePageAndTakesTheForeground) {
  DialogEnv env;
  env.loadPage(3);
  ObjectTable& t = OB_table();
  // An empty name selects keypad.teq. The call records the name and the request; the objects are
  // loaded by VM_openDialogView, which also takes the request back to 0.
  VM_setKeyPadView("");
  EXPECT_STREQ(VM_state().dialogName, "keypad.teq");
  ASSERT_EQ(VM_openDialogView(), 1) << env.log();
  EXPECT_EQ(t.count, 3 + 27);
  EXPECT_EQ(t.foregroundCount, 27);
  EXPECT_EQ(t.modal, 1);
  // The page holds ids 0 to 2, so the dialog's layer starts at 3. Closing can then cut the table
  // back to that point without touching the page.
  EXPECT_EQ(OB_firstOfLayer(), 3);
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_KEYPAD);
  EXPECT_EQ(VM_state().dialogRequest, 0);
  EXPECT_EQ(VM_state().fullRedraw, 1);
  VM_closeKeyPadView();
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.modal, 0);
  EXPECT_EQ(t.foregroundCount, 0);
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_STREQ(VM_state().dialogName, "");
}

TEST(DialogView, AThousandOpensAndClosesLeaveHeapObjectsAndPpoTableAsTheyWere) {
  DialogEnv env;
  env.loadPage(4);
  env.writeDialogWithPpo();
  ObjectTable& t = OB_table();
  // The reference values are taken after the page is loaded and the dialog file is written, so the
  // only thing that can move them in the loop is opening and closing.
  const uint32_t heap = MU_getHeapPosition();
  const int16_t objects = t.count;
  const int32_t ppos = PPO_count();
  ASSERT_NE(PPO_find("PageVar"), nullptr);
  // Even rounds open the dialog with its own PPO, odd ones a keypad, and every third number among
  // the odd ones the larger pad. Rounds 0 to 3 thus open VarDlg, keypad, VarDlg and alphapad.
  // Comparing exactly after each close names the round in which something was first left behind.
  for (int i = 0; i < 1000; ++i) {
    if (i % 2 == 0)
      VM_openNamedDialog("VarDlg.teq");
    else
      VM_setKeyPadView(i % 3 == 0 ? "alphapad.teq" : "keypad.teq");
    ASSERT_EQ(VM_openDialogView(), 1) << "round " << i;
    if (i % 2 == 0) {
      ASSERT_EQ(t.count, objects + 2);
      ASSERT_NE(PPO_find("DialogVar"), nullptr);
      ASSERT_EQ(PPO_count(), ppos + 1);
    }
    VM_closeDialogView();
    ASSERT_EQ(MU_getHeapPosition(), heap) << "round " << i;
    ASSERT_EQ(t.count, objects);
    ASSERT_EQ(PPO_count(), ppos);
    ASSERT_EQ(PPO_find("DialogVar"), nullptr);
    ASSERT_NE(PPO_find("PageVar"), nullptr);
  }
  // The page below is whole: its objects still answer.
  for (int16_t id = 0; id < objects; ++id) EXPECT_EQ(OB_get(id)->id, id);
}

TEST(DialogView, OpeningASecondDialogReplacesTheFirst) {
  DialogEnv env;
  env.loadPage(2);
  VM_setKeyPadView("keypad.teq");
  ASSERT_EQ(VM_openDialogView(), 1);
  // The first keypad is deliberately left open. Opening the second must remove the 27 objects of
  // the first, or the count below would be 2 + 27 + 107, and the single close at the end would not
  // lead back to the page.
  VM_setKeyPadView("alphapad.teq");
  ASSERT_EQ(VM_openDialogView(), 1);
  EXPECT_EQ(OB_table().count, 2 + 107);
  EXPECT_EQ(OB_table().foregroundCount, 107);
  VM_closeDialogView();
  EXPECT_EQ(OB_table().count, 2);
  EXPECT_EQ(OB_table().modal, 0);
}

TEST(DialogView, AMissingDialogLeavesThePageAndRaisesTheMessageBox) {
  DialogEnv env;
  env.loadPage(3);
  const uint32_t heap = MU_getHeapPosition();
  // The request is accepted although the file does not exist. The missing file comes to light when
  // the dialog is opened, and that failure has to clear the request, the kind and the name again.
  EXPECT_EQ(VM_openNamedDialog("Missing.teq"), 1);
  EXPECT_EQ(VM_openDialogView(), 0);
  EXPECT_EQ(OB_table().count, 3);
  EXPECT_EQ(MU_getHeapPosition(), heap);
  EXPECT_EQ(VM_state().messageBoxPending, 1);
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(VM_state().dialogRequest, 0);
  EXPECT_STREQ(VM_state().dialogName, "");
}

TEST(DialogView, ADialogBrokenHalfwayDoesNotTakeThePageWithIt) {
  DialogEnv env;
  env.loadPage(3);
  const uint32_t heap = MU_getHeapPosition();
  // One good painter, then an unknown element.
  env.writePage("Broken.teq", pagetest::page(105, [](TeqWriter& w) {
    w.dimension(100, 100);
    TeqWPainter p;
    p.className = "XRectangleP", p.classNumber = 1, p.withLength = true;
    w.painterWithCommonPart(p, TeqWMPainter{});
    // By the time this byte is read, the painter before it has already been read as an object. The
    // failed open therefore has something to undo, unlike the missing file above, and the object
    // count and the heap position must both return to the page's values.
    w.byte(200);
  }));
  VM_openNamedDialog("Broken.teq");
  EXPECT_EQ(VM_openDialogView(), 0);
  EXPECT_EQ(OB_table().count, 3);
  EXPECT_EQ(MU_getHeapPosition(), heap);
  for (int16_t id = 0; id < 3; ++id) ASSERT_NE(OB_get(id), nullptr);
  EXPECT_NE(PPO_find("PageVar"), nullptr);
}

TEST(DialogView, ClearingThePageClosesAnOpenDialogFirst) {
  DialogEnv env;
  env.loadPage(3);
  VM_setKeyPadView("keypad.teq");
  ASSERT_EQ(VM_openDialogView(), 1);
  VM_clearView();
  EXPECT_EQ(OB_table().count, 0);
  EXPECT_EQ(OB_table().modal, 0);
  // Heap 1 must be completely empty, not just back at the page's level: both the dialog's layer
  // and the page below it are gone.
  EXPECT_EQ(MU_getHeapUsed(1), 0u);
  EXPECT_EQ(VM_state().dialogKind, 0);
  // The next page loads as usual.
  env.loadPage(2);
  EXPECT_EQ(OB_table().count, 2);
}

// A message-box page that cannot be read (missing, or the project's own one cut
// short) gives way to the program's own; only without that one the box stays shut,
// clearing the error type instead of raising itself.
TEST(DialogView, AMessageBoxPageThatCannotBeReadGivesWayToTheProgramsOwn) {
  struct Case {
    const char* name;
    const char* page;  // the project's box
    bool cut;          // written cut short
    bool builtin;      // the program has its own pages
  } cases[] = {{"missing", "NoSuchBox.teq", false, true},
               {"cut", "MsgBox.teq", true, true},
               {"missing, no own page", "NoSuchBox.teq", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogEnv env;
    // With a null table the program has no page to fall back on, which is the one case here in
    // which the box cannot open at all.
    if (!c.builtin) DLG_setBuiltinPages(nullptr);
    if (c.cut) {
      const Bytes box = pagetest::page(105, [](TeqWriter& w) {
        w.dimension(100, 100);
        TeqWPainter p;
        p.className = "XRectangleP", p.classNumber = 1, p.withLength = true;
        w.painterWithCommonPart(p, TeqWMPainter{});
        w.endMarker();
      });
      // Dropping the last three bytes lets the reader get through the start of the page and then
      // run out of data before the end is complete.
      env.writePage(c.page, Bytes(box.begin(), box.end() - 3));
      // The cut page goes to the RAM disk under the built-in page's own name, so it is found
      // first. The fallback must get past it to the program's bytes, although both are called
      // MsgBox.teq.
      RD_copyLocalFileToRamdisk(c.page, c.page);
    }
    env.loadPage(1);
    ViewState& vs = VM_state();
    vs.messageBoxEnabled = 1;
    std::snprintf(vs.messageBoxName, sizeof vs.messageBoxName, "%s", c.page);
    // The value starts at "1" so that both outcomes can be told apart: it stays when a box is
    // shown and turns to "0" when none could be opened.
    CO_setValue("LV_ERRORTYPE", "1");
    ASSERT_EQ(VM_openMessageBox(), 1);
    EXPECT_EQ(VM_openDialogView(), c.builtin ? 1 : 0);
    // A missing ordinary dialog sets this to 1 to raise the message box. For the box itself it
    // must stay 0, or the page run would try to open the same unreadable box again in its next
    // cycle.
    EXPECT_EQ(vs.messageBoxPending, 0);
    if (c.builtin) {
      EXPECT_EQ(vs.dialogKind, DLG_KIND_MESSAGE_BOX);
      EXPECT_STREQ(vs.dialogName, "MsgBox.teq");
      EXPECT_EQ(OB_table().count, 1 + 2) << "the page and the box's two objects";
      EXPECT_NE(env.log().find(std::string("Message box page ") + c.page +
                               " cannot be read: the program's own message box is shown"),
                std::string::npos)
          << env.log();
      EXPECT_STREQ(CO_getValue("LV_ERRORTYPE"), "1");
    } else {
      EXPECT_EQ(OB_table().count, 1);
      EXPECT_STREQ(CO_getValue("LV_ERRORTYPE"), "0");
    }
  }
}

TEST(DialogView, KeypadOverAPageFittedAtHalfSizeShowsAtFullSize) {
  DialogEnv env;
  cfg.scaleMode = 0.0f;  // fit the page to the 1024 x 768 view
  env.loadPage(1, 2048, 1536);
  PageScale& scale = TEQ_pageScale();
  ASSERT_FLOAT_EQ(scale.xFactor, 0.5f);
  ASSERT_EQ(TEQ_hooks().pageWidth(), 1024);
  VM_setKeyPadView("keypad.teq");
  ASSERT_EQ(VM_openDialogView(), 1);
  // The keypad's background rectangle: 360 x 360, centred on the page.
  const TeqObject* background = OB_get(1);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->w, 360);
  EXPECT_EQ(background->h, 360);
  // The dialog is centred on the fitted page of 1024 x 768, not on the 2048 x 1536 of its file.
  // That gives x = 664 / 2 = 332 and y = 408 / 2 = 204.
  EXPECT_EQ(background->x, (1024 - 360) / 2);
  EXPECT_EQ(background->y, (768 - 360) / 2);
  // A digit button keeps its 59 x 53.
  EXPECT_EQ(OB_get(1 + 10)->w, 59);
  EXPECT_EQ(OB_get(1 + 10)->h, 53);
  // The page keeps its factors.
  EXPECT_FLOAT_EQ(scale.xFactor, 0.5f);
  EXPECT_FLOAT_EQ(scale.yFactor, 0.5f);
  VM_closeDialogView();
  EXPECT_FLOAT_EQ(scale.xFactor, 0.5f);
}

TEST(DialogView, ClosingGivesTheFocusBackToThePagesFirstFocusableObject) {
  DialogEnv env;
  cfg.show_selection = 1;
  env.loadPage(2);
  // Tab index 0 on the page's second object makes it focusable.
  MpRepaint* r = static_cast<MpRepaint*>(MU_allocHeap1(sizeof(MpRepaint)));
  r->property = 77;
  r->value.kind = VK_STRING;
  // The cast only satisfies the field's type. The text is a literal in static memory, so nothing
  // may write to it or free it.
  r->value.value.text = const_cast<char*>("0");
  // This replaces the repaint that loadPage gave the object for "PageVar". The first object gets
  // no tab index, which makes this one, id 1, the first that can take the focus.
  pagetest::object(1)->mp.repaints = r;
  pagetest::object(1)->mp.nRepaints = 1;
  OB_table().focusId = 1;
  VM_setKeyPadView("keypad.teq");
  ASSERT_EQ(VM_openDialogView(), 1);
  EXPECT_NE(OB_table().focusId, 1);
  VM_closeDialogView();
  EXPECT_EQ(OB_table().focusId, 1);
  EXPECT_EQ(VM_state().repaintAll, 1);
}

TEST(DialogView, NoKeypadWhileALoginPageIsOpen) {
  DialogEnv env;
  env.loadPage(1);
  ASSERT_EQ(VM_openLoginDialog(DLG_KIND_HTTP_AUTH), 1);
  ASSERT_EQ(VM_openDialogView(), 1);
  EXPECT_EQ(VM_isLoginDialog(), 1);
  // The call has no result to check. That the keypad was turned away shows in the request staying
  // 0 and the login kind staying in place.
  VM_setKeyPadView("keypad.teq");
  EXPECT_EQ(VM_state().dialogRequest, 0);
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_HTTP_AUTH);
}

TEST(DialogView, PageCommandsNameTheMessageBoxAndTheKeypads) {
  DialogEnv env;
  env.loadPage(1);
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox"), 1);
  // The name decides what a page command does. One equal to the message box's page asks for the
  // box, and a keypad's name asks for the keypad. The second command simply replaces the first
  // request, since nothing is opened in between.
  VM_pageCommand("MsgBox.teq");
  EXPECT_EQ(VM_state().dialogRequest, DLG_KIND_MESSAGE_BOX);
  EXPECT_STREQ(VM_state().dialogName, "MsgBox.teq");
  VM_pageCommand("alphapad.teq");
  EXPECT_EQ(VM_state().dialogRequest, DLG_KIND_KEYPAD);
  EXPECT_STREQ(VM_state().dialogName, "alphapad.teq");
}

// ---------------------------------------------------------------- the message box

TEST(MessageBox, ErrorsFillTheBoxAndCountOnceItsPageIsThere) {
  DialogEnv env;
  env.loadPage(1);
  cfg.warn_btn.flag = 1;
  LOG_error(0, "before the page\n");
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "");
  EXPECT_STREQ(CO_getValue("MSGBOX_NR"), "0");

  ASSERT_EQ(VM_setMessageBoxPage("MsgBox"), 1);
  EXPECT_STREQ(VM_state().messageBoxName, "MsgBox.teq");
  // A number other than 0 is put in front as "Error 7: ", while 0 leaves the text as it is.
  // Messages are appended one after the other, each bringing its own line end.
  LOG_error(7, "valve %s jammed\n", "V3");
  LOG_error(0, "second\n");
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "Error 7: valve V3 jammed\nsecond\n");
  EXPECT_STREQ(CO_getValue("MSGBOX_NR"), "2");
  // While the box waits to be opened it counts nothing.
  ASSERT_EQ(VM_openMessageBox(), 1);
  EXPECT_STREQ(CO_getValue("MSGBOX_NR"), "0");
  ASSERT_EQ(VM_openDialogView(), 1);
  EXPECT_STREQ(CO_getValue("MSGBOX_NR"), "2");
  // Its OK button clears the errors as it closes the box.
  const auto* ok = pagetest::object(1);
  // The page's only object has id 0, so id 1 is the first object of the box. The test looks at the
  // action attached to it and does not run it.
  ASSERT_EQ(ok->mp.nActions, 1);
  EXPECT_EQ(ok->mp.actions[0].code, 44);
}

struct BoxPlace {
  const char* name;
  int32_t pageWidth, pageHeight, viewWidth, viewHeight;
  int16_t x, y;
};

void PrintTo(const BoxPlace& c, std::ostream* os) { *os << c.name; }

class ProgramBoxPlace : public ::testing::TestWithParam<BoxPlace> {};

// The view is scrolled to (500, 40) in every case; only a page larger than the
// view in that direction takes the scroll position.
TEST_P(ProgramBoxPlace, CentredOnThePageAndScrolledWithIt) {
  const BoxPlace& c = GetParam();
  // Both start at -1, a value that no case expects, so a coordinate the function failed to write
  // cannot pass.
  int16_t x = -1, y = -1;
  DLG_programBoxPosition(c.pageWidth, c.pageHeight, c.viewWidth, c.viewHeight, 500, 40, &x, &y);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
}

// The centred figures fit a box of 320 x 100. For the page 1600 wide, x is (1600 - 320) / 2 + 500
// = 1140. For the one 1201 high, y is 1101 / 2 = 550, rounded down, plus 40, which makes 590. In
// the last case centring would give -10 both ways, and the expected place is 1, 0 instead.
INSTANTIATE_TEST_SUITE_P(Pages, ProgramBoxPlace,
                         ::testing::Values(BoxPlace{"FitsTheView", 1024, 768, 1024, 768, 352, 334},
                                           BoxPlace{"WiderThanTheView", 1600, 700, 1024, 768, 1140, 300},
                                           BoxPlace{"HigherThanTheView", 800, 1201, 1024, 768, 240, 590},
                                           BoxPlace{"SmallerThanTheBox", 300, 80, 1024, 768, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBox, TheProgramBoxShowsItsTextOrReportsAnErrorStyle) {
  DialogEnv env;
  env.loadPage(1);
  OS_showMessageBox(1, "Failed to save file:\nx.csv");
  EXPECT_STREQ(SV_messageBoxText(), "Failed to save file:\nx.csv");
  EXPECT_EQ(SV_messageBoxVisible(), 1);
  EXPECT_STREQ(VM_state().dialogName, "LVBox.teq");
  EXPECT_EQ(VM_state().dialogRequest, DLG_KIND_PROGRAM_BOX);

  // Both fields are cleared by hand so that what is seen afterwards comes from the second call
  // alone. Style 130 takes the other way: its text goes to the log and the message box becomes
  // pending, while the program box keeps its old text.
  VM_state().dialogRequest = 0;
  VM_state().messageBoxPending = 0;
  OS_showMessageBox(130, "disk full");
  EXPECT_STREQ(SV_messageBoxText(), "Failed to save file:\nx.csv") << "an error leaves the box alone";
  EXPECT_EQ(VM_state().dialogRequest, 0);
  EXPECT_EQ(VM_state().messageBoxPending, 1);
  EXPECT_NE(env.log().find("disk full"), std::string::npos);
}

TEST(MessageBox, ThePageRunOpensAPendingBoxInItsNextCycle) {
  DialogEnv env;
  env.loadPage(2);
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox.teq"), 1);
  LOG_error(0, "pump 4 failed\n");
  ViewState& vs = VM_state();
  vs.messageBoxPending = 1;
  // The cycle is run with the pending flag set directly, without VM_openMessageBox. This shows
  // that the cycle itself turns the flag into a request and opens the box, all within one pass.
  vs.running = 1;
  viewtest::record().stopAtMs = 0;  // one cycle
  VM_mainCycle();
  EXPECT_EQ(vs.messageBoxPending, 0);
  EXPECT_EQ(vs.dialogKind, DLG_KIND_MESSAGE_BOX);
  EXPECT_EQ(OB_table().count, 2 + 2);
  EXPECT_EQ(OB_table().modal, 1);
}

TEST(MessageBox, AnEmptyNameSwitchesItOff) {
  DialogEnv env;
  // Error collecting is switched on, so the empty page name is the only thing that keeps the
  // message out of the variable.
  cfg.warn_btn.flag = 1;
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox.teq"), 1);
  EXPECT_EQ(VM_setMessageBoxPage(""), 0);
  LOG_error(0, "nobody sees this\n");
  EXPECT_STREQ(CO_getValue("MessageBoxCO"), "");
  EXPECT_EQ(VM_openMessageBox(), 0);
}

TEST(MessageBox, AnEntryErrorRaisesThePendingBox) {
  DialogEnv env;
  FMT_hooks().setMessageBoxPending(2);
  EXPECT_EQ(VM_state().messageBoxPending, 2);
}

// ---------------------------------------------------------------- logins

TEST(LoginDialog, OverAPageItIsRequestedAsADialog) {
  DialogEnv env;
  env.loadPage(2);
  ASSERT_EQ(VM_openLoginDialog(DLG_KIND_LOGIN_FORM), 1);
  EXPECT_STREQ(VM_state().dialogName, "LVLoginForm.teq");
  EXPECT_EQ(VM_state().dialogRequest, DLG_KIND_LOGIN_FORM);
  EXPECT_EQ(VM_state().period, 500);
  EXPECT_NE(cfg.optionBits & 0x400u, 0u);
  EXPECT_EQ(RD_exists("LVLoginForm.teq"), 1);
  ASSERT_EQ(VM_openDialogView(), 1);
  EXPECT_EQ(OB_table().count, 2 + 5);
  EXPECT_EQ(VM_openLoginDialog(103), 0);
}

TEST(LoginDialog, WithoutAPageItOpensAsThePage) {
  DialogEnv env;
  // No page has been loaded, so there is nothing to lay a dialog over. The login becomes an
  // ordinary page change, and the dialog request stays 0.
  ASSERT_EQ(VM_openLoginDialog(DLG_KIND_HTTP_AUTH), 1);
  EXPECT_STREQ(VM_state().pageName, "LVAuthentDlg.teq");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_PAGE);
  EXPECT_EQ(VM_state().dialogRequest, 0);
  EXPECT_EQ(VM_state().authByDialog, 1);
}

struct AuthCase {
  const char* scheme;
  const char* isProxy;
  uint8_t reload;
  int expectedProxy;  // -1: no Basic value built
  uint32_t pendingBit;
};

void PrintTo(const AuthCase& c, std::ostream* os) {
  *os << c.scheme << " proxy " << (c.isProxy != nullptr ? c.isProxy : "unset");
}

class ApplyAuth : public ::testing::TestWithParam<AuthCase> {};

struct SeenAuth {
  int calls = 0;
  int proxy = -1;
  std::string user, password;
};
// The hook is a lambda without captures, so what it sees has to go into a global. It outlives each
// case and is therefore reset at the start of the test.
SeenAuth seenAuth;

TEST_P(ApplyAuth, TakesTheCredentialsAndReloads) {
  const AuthCase& c = GetParam();
  DialogEnv env;
  seenAuth = SeenAuth{};
  VM_hooks().applyBasicAuth = [](int32_t proxy, const char* user, const char* password) {
    ++seenAuth.calls;
    seenAuth.proxy = proxy;
    seenAuth.user = user;
    seenAuth.password = password;
  };
  env.loadPage(1);
  // The scheme is compared without regard to case: "Basic", "BASIC" and "basic" all build a value,
  // "Digest" does not.
  CO_setValue("LV_AUTH.scheme", c.scheme);
  CO_setValue("LV_AUTH.user", "operator");
  CO_setValue("LV_AUTH.pass", "s3cret");
  if (c.isProxy != nullptr) CO_setValue("LV_AUTH.isProxy", c.isProxy);
  CO_setValue("@CURRENT_URL", "http://127.0.0.1:8080/plc/start.html");
  VM_state().urlHistory = {"http://127.0.0.1:8080/first.html", "http://127.0.0.1:8080/plc/start.html"};
  // The bits are cleared before the login is opened, so the pending bit checked below must have
  // been set by the calls of this test.
  cfg.optionBits = 0;
  VM_openLoginDialog(DLG_KIND_HTTP_AUTH);
  ASSERT_EQ(VM_openDialogView(), 1);

  VM_applyAuthDialog(c.reload);
  // The bit is expected in every case, Digest included, where no Basic value is built. Which of
  // the two bits it is follows from isProxy, and an unset variable counts as not a proxy.
  EXPECT_NE(cfg.optionBits & c.pendingBit, 0u);
  if (c.expectedProxy >= 0) {
    EXPECT_EQ(seenAuth.calls, 1);
    EXPECT_EQ(seenAuth.proxy, c.expectedProxy);
    EXPECT_EQ(seenAuth.user, "operator");
    EXPECT_EQ(seenAuth.password, "s3cret");
    // The password does not stay readable once used.
    EXPECT_STREQ(CO_getValue("LV_AUTH.pass"), "");
  } else {
    EXPECT_EQ(seenAuth.calls, 0);
    // Here the password was not used up by a Basic value, so it must still be in the variable.
    EXPECT_STREQ(CO_getValue("LV_AUTH.pass"), "s3cret");
  }
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(OB_table().count, 1);
  // A reload goes to the current URL and takes one of the two entries off the history. Without it,
  // closing the dialog must leave both the page and the history alone.
  if (c.reload) {
    EXPECT_STREQ(VM_state().pageName, "http://127.0.0.1:8080/plc/start.html");
    EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
    EXPECT_EQ(VM_state().urlHistory.size(), 1u);
  } else {
    EXPECT_EQ(VM_state().changeKind, 0);
    EXPECT_EQ(VM_state().urlHistory.size(), 2u);
  }
  EXPECT_EQ(env.log().find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ApplyAuth,
                         ::testing::Values(AuthCase{"Basic", nullptr, 1, 0, 0x400000},
                                           AuthCase{"BASIC", "1", 1, 1, 0x800000},
                                           AuthCase{"basic", "0", 0, 0, 0x400000},
                                           AuthCase{"Digest", nullptr, 1, -1, 0x400000}));

// ---------------------------------------------------------------- file-open dialog

class FileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slash at the end belongs to the value: file names are appended to it directly, here and
    // in the expected paths of the tests.
    storage = env.dir().file("storage") + "/";
    std::filesystem::create_directories(storage);
    std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", storage.c_str());
    cfg.built_in_dialog = 1;
    lvtest::writeFile(storage + "a.csv", "1;2\n");
    lvtest::writeFile(storage + "b.csv", "3;4\n");
    // This file lies one level above the storage folder, exactly where "../victim.txt" leads from
    // there. It must exist beforehand, or the delete cases would prove nothing.
    lvtest::writeFile(env.dir().file("victim.txt"), "keep me");
    ASSERT_NE(DLG_fileOpenCreate(), nullptr);
  }

  DialogEnv env;
  std::string storage;
};

struct SeenChoice {
  int calls = 0;
  // A separate flag is needed because the string cannot hold a null path: a cancelled choice and
  // an empty path would look the same.
  bool null = false;
  std::string path;
};
SeenChoice seenChoice;

void recordChoice(void*, const char* path) {
  ++seenChoice.calls;
  seenChoice.null = path == nullptr;
  seenChoice.path = path != nullptr ? path : "";
}

TEST_F(FileOpen, VariablesStartFromTheStorageFolder) {
  EXPECT_EQ(std::string(DLG_fileOpenGet("path")), storage);
  EXPECT_STREQ(DLG_fileOpenGet("filter"), "*.*");
  EXPECT_STREQ(DLG_fileOpenGet("scrollerType"), "1");
  EXPECT_STREQ(DLG_fileOpenGet("action"), "");
  EXPECT_EQ(DLG_fileOpenGet("nonsense"), nullptr);
  EXPECT_EQ(DLG_fileOpenSet("x", "40"), 1);
  EXPECT_STREQ(DLG_fileOpenGet("x"), "40");
  // The name is known, so the call reports 1, yet the value is ignored: the list is filled by the
  // dialog and cannot be set from outside. An unknown name gives 0 instead.
  EXPECT_EQ(DLG_fileOpenSet("fileList", "forged"), 1);
  EXPECT_STREQ(DLG_fileOpenGet("fileList"), "");
  EXPECT_EQ(DLG_fileOpenSet("nonsense", "1"), 0);
  // Texts are cut to their fields.
  DLG_fileOpenSet("selectedFile", std::string(80, 'n').c_str());
  EXPECT_EQ(std::string(DLG_fileOpenGet("selectedFile")).size(), 49u);
}

TEST_F(FileOpen, CsvChooserListsTheFolderAndHandsTheChoiceToItsOwner) {
  // The dialog is given the address of this local variable, so it has to live until the choice is
  // answered. After that the state's owner is null again.
  FileOpenOwner owner{recordChoice, nullptr};
  seenChoice = SeenChoice{};
  env.loadPage(1);
  ASSERT_EQ(DLG_openCsvFileDialog(&owner, storage.c_str()), 1);
  EXPECT_STREQ(DLG_fileOpenGet("filter"), "*.csv");
  std::string list = DLG_fileOpenGet("fileList");
  EXPECT_NE(list.find("a.csv"), std::string::npos);
  EXPECT_NE(list.find("b.csv"), std::string::npos);
  ASSERT_EQ(VM_openDialogView(), 1) << env.log();
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_NAMED);
  EXPECT_EQ(OB_table().count, 1 + 7);
  DLG_fileOpenSet("selectedFile", "b.csv");
  // Setting the action does all the work within this call: the owner is called with folder and
  // name joined, the dialog is closed and the selection emptied. The selected file must therefore
  // be set first.
  DLG_fileOpenSet("action", "OK");
  EXPECT_EQ(seenChoice.calls, 1);
  EXPECT_EQ(seenChoice.path, storage + "b.csv");
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(OB_table().count, 1);
  EXPECT_STREQ(DLG_fileOpenGet("selectedFile"), "");
  EXPECT_EQ(DLG_fileOpenState()->owner, nullptr);
}

TEST_F(FileOpen, CancelAnswersNothingChosen) {
  FileOpenOwner owner{recordChoice, nullptr};
  seenChoice = SeenChoice{};
  env.loadPage(1);
  DLG_openCsvFileDialog(&owner, nullptr);
  ASSERT_EQ(VM_openDialogView(), 1);
  DLG_fileOpenSet("selectedFile", "a.csv");
  // The owner is still called exactly once, with null, although a file was selected. It can rely
  // on an answer in both cases.
  DLG_fileOpenSet("action", "CANCEL");
  EXPECT_EQ(seenChoice.calls, 1);
  EXPECT_TRUE(seenChoice.null);
  EXPECT_EQ(DLG_fileOpenState()->open, 0);
  EXPECT_EQ(VM_state().dialogKind, 0);
}

struct DeleteCase {
  const char* label;
  const char* path;  // null: the storage folder
  const char* selected;
  bool deletesA;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.label; }

// The parameter comes from WithParamInterface because FileOpen already derives from the test
// class; TestWithParam would bring in a second copy of that base.
class FileOpenDelete : public FileOpen, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(FileOpenDelete, OnlyAPlainNameInTheStorageFolder) {
  const DeleteCase& c = GetParam();
  std::string victim = env.dir().file("victim.txt");
  // The temporary folder is known only at run time, so the table holds the words "app" and
  // "absolute" as marks, which are replaced by real paths here and in the next line.
  std::string path = c.path == nullptr ? storage : std::string(c.path) == "app" ? env.dir().path() + "/" : c.path;
  std::string selected = std::string(c.selected) == "absolute" ? victim : c.selected;
  DLG_fileOpenSet("path", path.c_str());
  DLG_fileOpenSet("selectedFile", selected.c_str());
  // The result is 1 even when the deletion is refused, because it only says that the variable is
  // known. What really happened has to be read from the files.
  EXPECT_EQ(DLG_fileOpenSet("action", "DELETE"), 1);
  EXPECT_EQ(lvtest::fileExists(storage + "a.csv"), !c.deletesA);
  EXPECT_TRUE(lvtest::fileExists(victim));
  EXPECT_TRUE(lvtest::fileExists(storage + "b.csv"));
  if (c.deletesA) {
    // The list is read again after a deletion, so the removed name is gone without the dialog
    // being opened anew.
    EXPECT_EQ(std::string(DLG_fileOpenGet("fileList")), "b.csv");
  }
}

// One case deletes, the others must not. The last one uses a plain name that really exists in the
// chosen folder, so it is the folder alone, not being the storage folder, that stops it.
INSTANTIATE_TEST_SUITE_P(Dialogs, FileOpenDelete,
                         ::testing::Values(DeleteCase{"PlainName", nullptr, "a.csv", true},
                                           DeleteCase{"NothingSelected", nullptr, "", false},
                                           DeleteCase{"ClimbsOut", nullptr, "../victim.txt", false},
                                           DeleteCase{"AbsoluteName", nullptr, "absolute", false},
                                           DeleteCase{"BackslashClimb", nullptr, "..\\victim.txt", false},
                                           DeleteCase{"OtherFolder", "app", "victim.txt", false}));

}  // namespace
