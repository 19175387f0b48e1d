#include "app/main_frame.h"

#include <QCloseEvent>

#include "core/log.h"

CMainFrame::CMainFrame() {
  setWindowTitle("LumaviewTor");
  resize(800, 600);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  LOG_print(1, "Main window closed\n");
  event->accept();
}
