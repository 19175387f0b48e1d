#pragma once
// Printing the page as the worker last drew it.
#include <QImage>

class QPagedPaintDevice;

// A black 1-pixel frame around the picture, then the picture across the paper's
// width with its aspect kept. False when there is nothing to print or the printer
// cannot be painted on.
bool VIEW_printPicture(QImage picture, QPagedPaintDevice* printer);
