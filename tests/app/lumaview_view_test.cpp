// The view's client picture: what the drawing layer is handed and what happens
// to a picture the worker holds when the view replaces it.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "app/lumaview_view.h"
#include "platform/gfx_dc.h"
#include "platform/gfx_surface.h"
#include "platform/window_requests.h"
#include "support/qt_test_app.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// The drawing layer's side: the picture it was handed last.
pgfx::Surface handed;

class ViewPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    saved = VIEW_hooks();
    VIEW_hooks().setDeviceContext = [](const pgfx::Surface& picture) { handed = picture; };
    window = std::make_unique<QWidget>();
    view = new CLumaviewView(window.get());
    view->setGeometry(0, 0, 400, 300);
    window->resize(400, 300);
    window->show();
  }
  void TearDown() override {
    window.reset();
    handed = pgfx::Surface();
    VIEW_hooks() = saved;
  }
  ViewHooks saved{};
  std::unique_ptr<QWidget> window;
  CLumaviewView* view = nullptr;  // owned by the window
};

TEST_F(ViewPicture, TheCursorHidesOnRequestButNotWhileLoading) {
  static bool hidden, loading;
  hidden = true;
  loading = true;
  VIEW_hooks().cursorHidden = [] { return hidden; };
  VIEW_hooks().loadingScreenShown = [] { return loading; };
  view->OnSetCursor();
  EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor)) << "left alone while loading";
  loading = false;
  view->OnSetCursor();
  EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
  hidden = false;
  view->OnSetCursor();
  EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor)) << "the default cursor again";
}

// The worker has taken the window's picture for a present when the view is
// resized (a window mode that sizes the window to each page does this while
// the page comes up). Its copy lands in the picture nobody shows any more; it
// must not fail as on a suspended desktop, which reports an error and stalls
// the worker for a second.
TEST_F(ViewPicture, AFrameOnItsWayWhenTheViewIsResizedStillLands) {
  ASSERT_EQ(handed.width(), 400);
  ASSERT_EQ(handed.height(), 300);
  pgfx::Surface taken = handed;
  pgfx::Dc windowDc(taken);

  view->resize(500, 350);
  ASSERT_FALSE(handed.sameAs(taken)) << "a picture of the new size was handed over";
  EXPECT_EQ(handed.width(), 500);
  EXPECT_EQ(handed.height(), 350);

  pgfx::setLastError(pgfx::kErrorNone);
  EXPECT_TRUE(windowDc.fillRect(pgfx::Rect{0, 0, 10, 10}, 0x0000FF));
  EXPECT_NE(pgfx::lastError(), pgfx::kErrorInvalidHandle);
}

}  // namespace
