#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Pictures whose expected look on the backdrop can be worked out independently.
namespace TestPictures {

/** Every pixel differs from its neighbours, so a tile shifted by one pixel shows. */
QImage pattern(QSize size);

/** Four solid quadrants, split at half the width and half the height. */
QImage quadrants(QSize size);
QColor quadrantColour(bool right, bool bottom);

/** Saves image into folder under name (the format follows the suffix) and returns the path. */
QString save(const QString &folder, const QString &name, const QImage &image);

} // namespace TestPictures
