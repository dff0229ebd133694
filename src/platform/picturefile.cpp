#include "picturefile.h"

#include <QFile>
#include <QImageReader>

#include <sys/stat.h>

namespace Platform {

namespace {

// Decoding a picture larger than this is refused: it bounds the memory one picture may take.
constexpr int AllocationLimitMiB = 1024;
// Below this many pixels any file is accepted: the memory is small whatever the file claims.
constexpr qint64 AlwaysAcceptedPixels = 32LL * 1024 * 1024;
// Above it, a file must hold at least one byte per this many pixels. Real photos hold
// several bytes per hundred pixels; decompression bombs claim thousands of pixels a byte.
constexpr qint64 MaxPixelsPerByte = 1024;

bool fitsOn(QSize picture, QSize screen)
{
    return picture.width() <= screen.width() && picture.height() <= screen.height();
}

} // namespace

bool isRegularFile(const QString &name)
{
    struct stat info {};
    return !name.isEmpty() && ::stat(QFile::encodeName(name).constData(), &info) == 0
            && S_ISREG(info.st_mode);
}

DecodedPicture decodePicture(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    QImageReader::setAllocationLimit(AllocationLimitMiB);
    DecodedPicture result;
    QImageReader reader(device);
    if (!reader.canRead()) {
        result.error = QStringLiteral("not a picture in a known format");
        return result;
    }

    const QSize size = reader.size();
    result.fullSize = size;
    if (size.isValid()) {
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > AlwaysAcceptedPixels && pixels > fileSize * MaxPixelsPerByte) {
            result.error = QStringLiteral("its declared size %1 x %2 is too large for a file of %3 bytes")
                                   .arg(size.width()).arg(size.height()).arg(fileSize);
            return result;
        }
        if (pixels * 4 > qint64(AllocationLimitMiB) * 1024 * 1024) {
            result.error = QStringLiteral("its size %1 x %2 is too large to decode")
                                   .arg(size.width()).arg(size.height());
            return result;
        }
        if (!fitsOn(size, screenSize) && stretched)
            reader.setScaledSize(screenSize);
        else if (!fitsOn(size, screenSize))
            reader.setClipRect(QRect(QPoint(0, 0), size.boundedTo(screenSize)));
    }

    result.image = reader.read();
    if (result.image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    if (!size.isValid()) {
        // The format could not tell its size up front: reduce after decoding instead.
        result.fullSize = result.image.size();
        if (!fitsOn(result.fullSize, screenSize) && stretched)
            result.image = result.image.scaled(screenSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (!fitsOn(result.fullSize, screenSize))
            result.image = result.image.copy(QRect(QPoint(0, 0), result.fullSize.boundedTo(screenSize)));
    }
    return result;
}

} // namespace Platform
