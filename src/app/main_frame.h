#pragma once
// The program's main window.
#include <QMainWindow>

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame();

 protected:
  void closeEvent(QCloseEvent* event) override;
};
