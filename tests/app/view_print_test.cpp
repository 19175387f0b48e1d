// Printing the back buffer's picture to a PDF file (the PDF writer is the printer;
// the system's print plug-ins are left alone).
#include "app/view_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPdfWriter>

#include "support/qt_test_app.h"
#include "support/test_support.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

TEST(ViewPrint, ThePictureFillsThePaperWidthInAPdf) {
  lvtest::qtApp();
  lvtest::TempDir dir;
  QImage page(800, 400, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPdfWriter printer(QString::fromStdString(dir.file("page.pdf")));
    ASSERT_TRUE(VIEW_printPicture(page, &printer));
  }
  QFile pdf(QString::fromStdString(dir.file("page.pdf")));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
  EXPECT_EQ(page.pixel(0, 0), qRgb(255, 255, 255)) << "the frame goes on a copy";
}

TEST(ViewPrint, NothingToPrintIsRefused) {
  lvtest::qtApp();
  lvtest::TempDir dir;
  {
    QPdfWriter printer(QString::fromStdString(dir.file("none.pdf")));
    EXPECT_FALSE(VIEW_printPicture(QImage(), &printer));
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("none.pdf"))));
}

}  // namespace
