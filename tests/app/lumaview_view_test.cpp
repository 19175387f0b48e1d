// The view's client picture: what the drawing layer is handed and what happens
// to a picture the worker holds when the view replaces it.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/lumaview_view.h"
#include "app/view_input.h"
#include "core/config_record.h"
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

// A paint at a client size other than the last paint's tells the worker once
// (a page fitted to the view is read again for the new size).
TEST_F(ViewPicture, APaintAtANewClientSizeTellsTheWorkerOnce) {
  static int resizes;
  resizes = 0;
  VIEW_hooks().clientResized = [] { ++resizes; };
  // A paint now, not when the event loop gets to it (a loaded machine can take
  // longer than a few turns of the loop).
  auto paint = [this] {
    QCoreApplication::processEvents();
    view->viewport()->repaint();
  };
  paint();
  paint();
  EXPECT_EQ(resizes, 0) << "the same size, or nothing to compare with";
  view->resize(500, 350);
  paint();
  EXPECT_EQ(resizes, 1);
  paint();
  EXPECT_EQ(resizes, 1);
}

// Pages larger than the view: scroll bars, the drawing layer's view offset, and
// pointer events at page points (client point plus scroll position).
struct Posted {
  int16_t event;
  int32_t x, y;
};
std::vector<Posted> posted;
struct Offset {
  int32_t x, y;
};
std::vector<Offset> offsets;
int redraws = 0;
Offset editAt{-1, -1};
int32_t alignX = 0;

class ViewScroll : public ViewPicture {
 protected:
  void SetUp() override {
    ViewPicture::SetUp();
    posted.clear();
    offsets.clear();
    redraws = 0;
    editAt = {-1, -1};
    alignX = 0;
    savedInput = VIEW_inputHooks();
    VIEW_inputHooks().postPointerEvent = [](int16_t, int16_t event, int32_t x, int32_t y, uint32_t) {
      posted.push_back({event, x, y});
    };
    VIEW_hooks().setViewOffset = [](int32_t x, int32_t y) { offsets.push_back({x, y}); };
    VIEW_hooks().requestRedraw = [] { ++redraws; };
    VIEW_hooks().showEditField = [](void*, int32_t x, int32_t y) { editAt = {x, y}; };
    VIEW_hooks().alignToScreen = [](int32_t* x, int32_t*) { *x += alignX; };
    savedCfg = cfg;
  }
  void TearDown() override {
    cfg = savedCfg;
    VIEW_inputHooks() = savedInput;
    ViewPicture::TearDown();
  }
  // The worker made a back buffer of that size; the view lays itself out.
  void backBuffer(int32_t w, int32_t h) {
    VIEW_requestLayoutRefresh(w, h);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void click(int x, int y) {
    QWidget* client = view->viewport();
    const QPointF at(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, at, client->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, client->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(client, &press);
    QCoreApplication::sendEvent(client, &release);
  }
  ViewInputHooks savedInput{};
  ConfigRecord savedCfg{};
};

TEST_F(ViewScroll, APageThatFitsShowsNoScrollBars) {
  backBuffer(400, 300);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view->viewport()->size(), QSize(400, 300));
  EXPECT_EQ(handed.width(), 400) << "the client picture is the whole view";
  click(30, 40);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, 216);
  EXPECT_EQ(posted[0].x, 30);
  EXPECT_EQ(posted[0].y, 40);
}

TEST_F(ViewScroll, AWiderPageScrollsAndAClickReachesThePagePointUnderIt) {
  backBuffer(1600, 900);
  const QSize client = view->viewport()->size();
  ASSERT_LT(client.width(), 400) << "a vertical scroll bar takes its room";
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 1600 - client.width());
  EXPECT_EQ(view->verticalScrollBar()->maximum(), 900 - client.height());
  EXPECT_EQ(handed.width(), client.width()) << "the worker presents into the visible part only";

  view->horizontalScrollBar()->setValue(500);
  view->verticalScrollBar()->setValue(200);
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.back().x, 500);
  EXPECT_EQ(offsets.back().y, 200);
  EXPECT_GE(redraws, 1) << "the worker shows the new position";

  click(50, 60);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, 216);
  EXPECT_EQ(posted[0].x, 550);
  EXPECT_EQ(posted[0].y, 260);
  EXPECT_EQ(posted[1].event, 217);
  EXPECT_EQ(posted[1].x, 550);

  // An edit field is placed over its object: shifted back by the scroll position.
  char record[8] = {};
  view->OnWindowRequest(WM_USER_SHOW_EDIT_FIELD, 0, record);
  EXPECT_EQ(editAt.x, 500);
  EXPECT_EQ(editAt.y, 200);

  // The next page starts at the top left.
  backBuffer(1600, 900);
  EXPECT_EQ(view->scrollPosition(), QPoint(0, 0));
  EXPECT_EQ(offsets.back().x, 0);
  EXPECT_EQ(offsets.back().y, 0);
}

TEST_F(ViewScroll, TheScrollSizeIsTheSetWidthOrTheDisplaySizeBeforeTheBackBuffer) {
  cfg.set_width = 800;
  cfg.set_height = 0;
  cfg.displayHeight = 600;
  backBuffer(1600, 900);
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 800 - view->viewport()->width());
  EXPECT_EQ(view->verticalScrollBar()->maximum(), 600 - view->viewport()->height());
}

TEST_F(ViewScroll, TheFullScreenAlignmentShiftsPagePointsAndIsRemembered) {
  backBuffer(400, 300);
  alignX = -192;  // a page centred on a wider screen
  click(200, 10);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].x, 8);
  EXPECT_EQ(posted[0].y, 10);
  EXPECT_EQ(view->lastPageOffset(), QPoint(-192, 0));
}

}  // namespace
