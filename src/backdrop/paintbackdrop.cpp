#include "paintbackdrop.h"

#include "backdropsettings.h"
#include "form1.h"
#include "packedcolour.h"
#include "picturefile.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {

// Tiles from the top-left corner, cut at the edges. Rows are filled by doubling what is
// already there, so a tiny tile costs no more than a large one: about one copy per pixel.
void tile(QImage &target, const QImage &picture)
{
    const int dw = target.width();
    const int dh = target.height();
    const int sw = std::min(picture.width(), dw);
    const int sh = std::min(picture.height(), dh);
    for (int y = 0; y < sh; ++y) {
        auto *row = reinterpret_cast<quint32 *>(target.scanLine(y));
        std::memcpy(row, picture.constScanLine(y), size_t(sw) * 4);
        for (int filled = sw; filled < dw;) {
            const int n = std::min(filled, dw - filled);
            std::memcpy(row + filled, row, size_t(n) * 4);
            filled += n;
        }
    }
    for (int y = sh; y < dh; ++y)
        std::memcpy(target.scanLine(y), target.constScanLine(y - sh), size_t(dw) * 4);
}

void stretch(QImage &target, const QImage &picture)
{
    if (picture.size() == target.size()) {
        target = picture;
        return;
    }
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.rect(), picture);
}

} // namespace

namespace Module1 {

void PaintBackdrop()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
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

    form1->setBackColor(Platform::toColor(Settings.BackColor));
    // Tiles and stretched pictures cover every pixel, so the clear only shows without one.
    if (holder.isEmpty())
        form1->clear();
    else if (stretched)
        stretch(form1->image(), holder.picture());
    else
        tile(form1->image(), holder.picture());
    form1->update();
}

} // namespace Module1
