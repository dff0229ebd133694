#include "paintbackdrop.h"

#include "backdropsettings.h"
#include "form1.h"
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

void PaintBackdrop()
{
    // Decoded, cut and scaled for the screen's pixels, whatever its scale.
    const QSize screen = form1->screenPixels();
    const bool stretched = Settings.DrawMode != 0;
    PictureHolder &holder = form1->Picture1;

    QString unreachable;
    if (Settings.FileName.isEmpty())
        holder.clear();
    else if (Platform::isRegularFile(Settings.FileName, &unreachable))
        holder.load(Settings.FileName, screen, stretched);
    else if (!unreachable.isEmpty())
        reportPictureProblem(Settings.FileName, unreachable);
    holder.fitTo(screen, stretched);

    const QColor backColor = Platform::toColor(Settings.BackColor);
    form1->setBackColor(backColor);
    // A tile, or the colour alone (a tile of one pixel), the server may repeat by itself.
    if (holder.isEmpty() || !stretched) {
        QImage colour(1, 1, QImage::Format_RGB32);
        colour.fill(backColor);
        if (form1->showTile(holder.isEmpty() ? colour : holder.picture()))
            return;
    }
    QImage &image = form1->beginPaint();
    // Tiles and stretched pictures cover every pixel, so the clear only shows without one.
    if (holder.isEmpty())
        form1->clear();
    else if (stretched)
        stretch(image, holder.picture());
    else
        tile(image, holder.picture());
    form1->endPaint();
}

} // namespace Module1
