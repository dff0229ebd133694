#include "picturefile.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Why a picture of this size cannot be shown, or empty when it can.
QString sizeProblem(QSize size, qint64 fileSize)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > AlwaysAcceptedPixels && pixels > fileSize * MaxPixelsPerByte)
        return QStringLiteral("its size %1 x %2 is too large for a file of %3 bytes")
                .arg(size.width()).arg(size.height()).arg(fileSize);
    if (pixels * 4 > qint64(AllocationLimitMiB) * 1024 * 1024)
        return QStringLiteral("its size %1 x %2 is too large to decode").arg(size.width()).arg(size.height());
    return {};
}

} // namespace

bool isRegularFile(const QString &name, QString *unreachable)
{
    struct stat info {};
    if (::stat(QFile::encodeName(name).constData(), &info) == 0)
        return S_ISREG(info.st_mode);
    if (errno != ENOENT && errno != ENOTDIR)
        *unreachable = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool openRegularFile(const QString &name, QFile &file, QString *error)
{
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("it is no longer a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(name);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    return true;
}

DecodedPicture decodePicture(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    // What the file may decode to, as Qt's own limit too: some readers claim one size and
    // decode to another (a GIF's frame against its canvas), which only the limit catches.
    const qint64 allowedBytes = std::min(std::max(AlwaysAcceptedPixels, fileSize * MaxPixelsPerByte) * 4,
                                         qint64(AllocationLimitMiB) * 1024 * 1024);
    QImageReader::setAllocationLimit(int(allowedBytes / (1024 * 1024)) + 1);
    DecodedPicture result;
    QImageReader reader(device);
    if (!reader.canRead()) {
        result.error = QStringLiteral("not a picture in a known format");
        return result;
    }

    const QSize declared = reader.size();
    // A reader may claim an empty size such as 0 x H; that tells nothing.
    const bool reducedByReader = !declared.isEmpty() && !fitsOn(declared, screenSize);
    if (!declared.isEmpty()) {
        result.error = sizeProblem(declared, fileSize);
        if (!result.error.isEmpty())
            return result;
        if (reducedByReader && stretched)
            reader.setScaledSize(screenSize);
        else if (reducedByReader)
            reader.setClipRect(QRect(QPoint(0, 0), declared.boundedTo(screenSize)));
    }

    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    result.fullSize = declared;
    if (!reducedByReader && image.size() != declared) {
        // Some formats cannot tell their size up front, and an icon's directory may claim
        // another size than the picture inside holds: judge what came out instead.
        result.fullSize = image.size();
        result.error = sizeProblem(image.size(), fileSize);
        if (!result.error.isEmpty())
            return result;
        if (!fitsOn(image.size(), screenSize) && stretched)
            image = image.scaled(screenSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (!fitsOn(image.size(), screenSize))
            image = image.copy(QRect(QPoint(0, 0), image.size().boundedTo(screenSize)));
    }
    result.image = image;
    return result;
}

} // namespace Platform
