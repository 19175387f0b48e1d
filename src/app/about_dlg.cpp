/*
 * Builds an about box in code, with an icon beside three labels and an OK button below. The
 * constructor creates the labels empty and then calls OnInitDialog, which fills them, so they must
 * exist before that call. controlText reads the shown texts back by resource id.
 */
#include "app/about_dlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/resource.h"
#include "core/log.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Lumaview");
  auto* outer = new QVBoxLayout(this);
  // Created without a parent; outer takes ownership in addLayout.
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  // Without an application icon the style's computer icon stands in, also at 32 by 32.
  icon->setPixmap(QApplication::windowIcon().isNull()
                      ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32)
                      : QApplication::windowIcon().pixmap(32, 32));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  product_ = new QLabel(this);
  build_ = new QLabel(this);
  version_ = new QLabel(this);
  for (QLabel* label : {product_, build_, version_}) texts->addWidget(label);
  row->addLayout(texts);
  outer->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  outer->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog() {
  product_->setText(QString("Corvane ") + "LumaviewTor");
  // The date and time are those of compiling this source file, so rebuilding only other files
  // leaves them unchanged.
  build_->setText(QString("[Build: ") + __DATE__ + " " + __TIME__ + "]\r\n\r\n");
  version_->setText(QString("Version ") + LOG_VERSION_TEXT);
  return true;
}

QString CAboutDlg::controlText(int id) const {
  switch (id) {
    case res::IDC_ABOUT_PRODUCT:
      return product_->text();
    case res::IDC_ABOUT_BUILD:
      return build_->text();
    case res::IDC_ABOUT_VERSION:
      return version_->text();
    default:
      // An unknown id gives a null string, not an error.
      return QString();
  }
}
