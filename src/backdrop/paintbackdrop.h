#pragma once

#include "backdropsettings.h"
#include "pictureholder.h"

#include <QColor>
#include <QImage>
#include <QSize>

namespace Module1 {

// What the backdrop shows, decided once from the settings: the colour alone, or the picture
// tiled from the top-left corner, or stretched over all of it. Every surface draws it for
// its own size.
struct Look
{
    QColor colour = Qt::black;
    QImage picture; // opaque; null for the colour alone
    bool stretched = false;
};

/**
 * Decides what the backdrop shows for a surface of pixels device pixels: brings holder's
 * picture up to date with settings (decoding, cutting or scaling it for that size).
 */
Look PaintBackdrop(const BackdropSettings &settings, PictureHolder &holder, QSize pixels);

/** Draws look over all of target, which is a surface's own pixels: drawn into, never replaced. */
void drawLook(QImage &target, const Look &look);

} // namespace Module1
