#pragma once

#include "form1.h"

#include <QImage>

/** What the backdrop shows: its image, read within a paint of the test's own. */
inline QImage shownImage(Form1 &form)
{
    QImage image = form.surface().beginPaint().copy();
    form.surface().endPaint();
    return image;
}
