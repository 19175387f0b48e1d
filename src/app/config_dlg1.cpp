/*
 * Builds a modal Qt dialog and moves its contents to and from the public fields. The caller sets
 * host, path and doNotShow and calls DoModal, which copies them into the controls, waits for the
 * operator and copies them back only on OK. The same object can be run again, as each run fills
 * the controls afresh.
 */
#include "app/config_dlg1.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CConfigDlg1::CConfigDlg1(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Configuration");
  // The layouts and widgets get the dialog as their owner, directly or through its layout, so Qt
  // deletes them with it.
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  hostEdit_ = new QLineEdit(this);
  hostEdit_->setObjectName(QString::number(IDC_HOST));
  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName(QString::number(IDC_PATH));
  pathEdit_->setMinimumWidth(360);
  grid->addWidget(new QLabel("Host or IP address", this), 0, 0);
  grid->addWidget(hostEdit_, 1, 0);
  grid->addWidget(new QLabel("Path (or with full URL like https://host/visu.html)", this), 2, 0);
  grid->addWidget(pathEdit_, 3, 0);
  layout->addLayout(grid);
  doNotShowBox_ = new QCheckBox("Do not show this dialog anymore", this);
  doNotShowBox_->setObjectName(QString::number(IDC_DO_NOT_SHOW));
  layout->addWidget(doNotShowBox_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CConfigDlg1::~CConfigDlg1() = default;

int CConfigDlg1::DoModal() {
  OnInitDialog();
  // Cancel, Escape and closing the window end here, with the public fields as the caller set them.
  if (exec() != QDialog::Accepted) return 2;
  DoDataExchange(true);
  return 1;
}

void CConfigDlg1::DoDataExchange(bool saveAndValidate) {
  if (saveAndValidate) {
    host = hostEdit_->text();
    path = pathEdit_->text();
    doNotShow = doNotShowBox_->isChecked() ? 1 : 0;
  } else {
    hostEdit_->setText(host);
    pathEdit_->setText(path);
    doNotShowBox_->setChecked(doNotShow != 0);
  }
}

bool CConfigDlg1::OnInitDialog() {
  DoDataExchange(false);
  hostEdit_->setEnabled(true);
  pathEdit_->setEnabled(true);
  return true;
}
