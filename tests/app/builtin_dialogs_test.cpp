// The program's built-in dialog pages through its own wiring, drawn headless:
// the page's message box with the collected errors, the program's message box
// with a long text, and the file-open dialog over a folder.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../page/page_test_support.h"
#include "../page/view_test_support.h"
#include "data/sys_co.h"
#include "draw/draw_context.h"
#include "draw/draw_pixel.h"
#include "page/dialog.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "support/draw_recorder.h"
#include "widgets/text_field.h"
// After the page headers: Qt makes "slots" a keyword.
#include <QImage>

#include "platform/gfx_qt.h"
#include "support/qt_test_app.h"
#include "support/reference_picture.h"

namespace {

// The program's window classes want a widget application.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

constexpr int kWidth = 480, kHeight = 360;

class BuiltinDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lvtest::qtApp(); }

  viewtest::ViewEnv env;

  void SetUp() override {
    SYSCO_reset();
    TF_reset();
    DLG_reset();
    KB_reset();
    IN_reset();
    SV_installCallbacks();
    TEQ_resetPainterLoaders();
    PROGRAM_wireSubsystems();
    cfg.built_in_dialog = 1;
    auto bytes = pagetest::page(105, [](TeqWriter& w) {
      w.dimension(kWidth, kHeight);
      w.endMarker();
    });
    lvtest::writeFile(env.dir().file("Page.teq"), std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(VM_loadTeqFile("Page.teq", 1, 1), 0);
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = c.pageWidth = kWidth;
    c.height = c.pageHeight = kHeight;
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    c.memDc->fillRect({0, 0, kWidth, kHeight}, 0xFFFFFF);
  }
  void TearDown() override {
    DRAW_reset();
    TF_reset();
    KB_reset();
  }

  // Opens the requested dialog and paints its objects; the texts the viewers drew.
  static std::vector<std::string> openAndPaint() {
    EXPECT_EQ(VM_openDialogView(), 1);
    lvtest::DrawRecorder rec;
    for (int16_t id = VM_state().dialogFirstId; id < OB_table().count; ++id) OB_notify(id, NE_PAINT, 0, nullptr);
    std::vector<std::string> texts;
    for (const std::string& call : rec.named("DRAW_textAlpha")) texts.push_back(call.substr(16, call.find('"', 16) - 16));
    return texts;
  }
  static QImage picture() { return pgfx::toQImage(DRAW_ctx().bitmap); }
  static bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(BuiltinDialogs, ThePagesMessageBoxShowsTheCollectedErrors) {
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox.teq"), 1);
  LOG_error(0, "Pump 4 failed\n");
  LOG_error(0, "Valve 7 stuck\n");
  ASSERT_EQ(VM_openMessageBox(), 1);
  std::vector<std::string> texts = openAndPaint();
  texts.erase(std::remove(texts.begin(), texts.end(), "OK"), texts.end());
  ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
  EXPECT_NE(texts[0].find("Pump 4 failed"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("Valve 7 stuck"), std::string::npos) << texts[1];
  EXPECT_TRUE(lvtest::matchesReference(picture(), "tests/data/app/msgbox_two_errors.png", "app_msgbox_two_errors_actual"));
}

TEST_F(BuiltinDialogs, TheProgramsMessageBoxWrapsItsText) {
  OS_showMessageBox(1, "The recipe file could not be saved because the storage folder is full; free some space "
                       "and save it again.");
  std::vector<std::string> texts = openAndPaint();
  texts.erase(std::remove(texts.begin(), texts.end(), "OK"), texts.end());
  ASSERT_GE(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_EQ(texts[0].rfind("The recipe file", 0), 0u);
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
  EXPECT_NE(joined.find("save it again."), std::string::npos) << joined;
  EXPECT_TRUE(lvtest::matchesReference(picture(), "tests/data/app/program_box_wrapped.png", "app_program_box_wrapped_actual"));
}

TEST_F(BuiltinDialogs, TheFileOpenDialogListsItsFoldersFilesAndAPressChoosesOne) {
  const std::string folder = env.dir().file("recipes");
  std::filesystem::create_directories(folder);
  for (const char* name : {"bread.csv", "cake.csv", "notes.txt", "soup.csv"}) lvtest::writeFile(folder + "/" + name, "x\n");
  static std::string chosen;
  chosen = "(none)";
  FileOpenOwner owner{[](void*, const char* path) { chosen = path != nullptr ? path : "(null)"; }, nullptr};
  ASSERT_EQ(DLG_openCsvFileDialog(&owner, folder.c_str()), 1);
  // The folder's temporary name would differ from run to run in the picture.
  CO_setValue("LV_FileOpenDlg.path", "recipes");
  const std::vector<std::string> texts = openAndPaint();
  EXPECT_TRUE(contains(texts, "bread.csv") && contains(texts, "cake.csv") && contains(texts, "soup.csv"))
      << testing::PrintToString(texts);
  EXPECT_FALSE(contains(texts, "notes.txt"));
  EXPECT_TRUE(lvtest::matchesReference(picture(), "tests/data/app/file_open_dialog.png", "app_file_open_dialog_actual"));

  // The second line of the list (12-pixel font: 15-pixel rows) is the chosen file.
  int16_t viewer = -1;
  for (int16_t id = VM_state().dialogFirstId; id < OB_table().count; ++id)
    if (OB_notify(id, NE_CLASS, 0, nullptr) == 103) viewer = id;
  ASSERT_GE(viewer, 0);
  const TeqObject* list = OB_get(viewer);
  PressRecord press{static_cast<int16_t>(list->x + 20), static_cast<int16_t>(list->y + 15 + 7), 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(viewer, NE_PRESS, 0, &press), viewer);
  EXPECT_STREQ(DLG_fileOpenState()->selectedFile, "cake.csv");
  CO_setValue("LV_FileOpenDlg.action", "OK");
  EXPECT_EQ(chosen, "recipes/cake.csv");
}

}  // namespace
