#include "paintbackdrop.h"

#include "packedcolour.h"
#include "picturefile.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Tiles from the top-left corner, cut at the edges. Rows are filled by doubling what is
// already there, so a tiny tile costs no more than a large one: about one copy per pixel.
void tile(QImage &target, const QImage &picture)
{
    // The image is the window's own: its format follows the screen's.
    const QImage source = picture.convertToFormat(target.format());
    const size_t pixel = size_t(target.depth() / 8);
    const int dw = target.width();
    const int dh = target.height();
    const int sw = std::min(source.width(), dw);
    const int sh = std::min(source.height(), dh);
    for (int y = 0; y < sh; ++y) {
        uchar *row = target.scanLine(y);
        std::memcpy(row, source.constScanLine(y), size_t(sw) * pixel);
        for (int filled = sw; filled < dw;) {
            const int n = std::min(filled, dw - filled);
            std::memcpy(row + size_t(filled) * pixel, row, size_t(n) * pixel);
            filled += n;
        }
    }
    for (int y = sh; y < dh; ++y)
        std::memcpy(target.scanLine(y), target.constScanLine(y - sh), size_t(dw) * pixel);
}

// Draws into the target's own pixels, never replaces them: they are the window's.
void stretch(QImage &target, const QImage &picture)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (picture.size() == target.size()) {
        painter.drawImage(0, 0, picture);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.rect(), picture);
}

} // namespace

namespace Module1 {

Look PaintBackdrop(const BackdropSettings &settings, PictureHolder &holder, QSize pixels)
{
    // Decoded, cut and scaled for the surface's pixels, whatever its scale.
    const bool stretched = settings.DrawMode != 0;
    QString unreachable;
    if (settings.FileName.isEmpty())
        holder.clear();
    else if (Platform::isRegularFile(settings.FileName, &unreachable))
        holder.load(settings.FileName, pixels, stretched);
    else if (!unreachable.isEmpty())
        reportPictureProblem(settings.FileName, unreachable);
    holder.fitTo(pixels, stretched);
    return { Platform::toColor(settings.BackColor), holder.picture(), stretched };
}

void drawLook(QImage &target, const Look &look)
{
    // Tiles and stretched pictures cover every pixel, so the colour only shows without one.
    if (look.picture.isNull())
        target.fill(look.colour);
    else if (look.stretched)
        stretch(target, look.picture);
    else
        tile(target, look.picture);
}

} // namespace Module1
