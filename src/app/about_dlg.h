#pragma once
// The About box: product, build time and version.
#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
  ~CAboutDlg() override;
  bool OnInitDialog();
  // The text of a control (1007, 1015, 1017).
  QString controlText(int id) const;

 private:
  QLabel* product_;
  QLabel* build_;
  QLabel* version_;
};
