#pragma once
// The Configuration dialog window (caption "Configuration"): host, path and the
// "Do not show this dialog anymore" box.
#include <QDialog>
#include <QString>

class QLineEdit;
class QCheckBox;

class CConfigDlg1 : public QDialog {
  Q_OBJECT
 public:
  // Control ids of the dialog resource.
  static constexpr int IDC_HOST = 1000;
  static constexpr int IDC_PATH = 1001;
  static constexpr int IDC_DO_NOT_SHOW = 1002;

  explicit CConfigDlg1(QWidget* parent);
  ~CConfigDlg1() override;

  QString host;
  QString path;
  int doNotShow = 0;

  // Runs the dialog modally with the fields as they stand; answers 1 for OK.
  int DoModal();

 protected:
  // saveAndValidate true: controls to fields, else fields to controls.
  void DoDataExchange(bool saveAndValidate);
  bool OnInitDialog();

 private:
  QLineEdit* hostEdit_;
  QLineEdit* pathEdit_;
  QCheckBox* doNotShowBox_;
};
