/*
 * Draws a frame onto its own copy of a picture, scales that onto a printer and reports whether
 * painting could start and finish.
 */
#include "app/view_print.h"

#include <QPagedPaintDevice>
#include <QPainter>

bool VIEW_printPicture(QImage picture, QPagedPaintDevice* printer) {
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0 || printer == nullptr) return false;
  {
    QPainter frame(&picture);
    frame.setPen(QPen(Qt::black, 1));
    frame.setBrush(Qt::NoBrush);
    // A 1-pixel outline reaches one pixel beyond the given size, so the minus 1 keeps its right
    // and bottom edges inside the picture.
    frame.drawRect(0, 0, picture.width() - 1, picture.height() - 1);
  }
  QPainter paper;
  if (!paper.begin(printer)) return false;
  const int width = printer->width();
  // Multiplied in 64 bits before dividing, so large pictures on fine printers don't overflow: 800
  // x 600 on a width of 4000 gives a height of 3000.
  const int height = static_cast<int>(static_cast<int64_t>(picture.height()) * width / picture.width());
  paper.drawImage(QRect(0, 0, width, height), picture);
  return paper.end();
}
