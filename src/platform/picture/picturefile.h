#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QFile;
class QIODevice;

// The picture loader, the one way into every decoder: a file's kind is told by its first
// bytes, never by its name, and each kind has one reader. JPEG files go to libjpeg directly,
// set up as Qt's JPEG reader sets it up, so they come out pixel for pixel as Qt would give
// them; that path loads no plugin and keeps no global state, so it may run on any thread,
// even before or while the application object is built. A JPEG larger than the screen is
// decoded at about the size it is drawn (libjpeg scales by M/8 as it decodes, or stops at
// the screen's last row), so it stays cheap, though a progressive one holds the whole
// picture's coefficients while it decodes (3 bytes a pixel at 4:2:0). PNG, GIF, BMP, icons,
// WebP (its first frame), TIFF, TGA and the netpbm and X11 kinds go through Qt's readers,
// named for the kind; HEIF and AVIF through libheif, JPEG XL through libjxl. They decode the
// whole picture and it is cut or scaled afterwards, so for a moment such a picture takes its
// full size in memory (a 15000 x 15000 BMP about 900 MB), within the decoder's limit of
// 1 GiB. SVG and SVGZ are drawn by librsvg at the size they are shown: the screen's when
// stretched, their own when tiled. A photo is turned upright as its Exif orientation (JPEG),
// its TIFF orientation or its HEIF transformations say.
namespace Platform {

/**
 * True when name is an existing regular file, symlinks followed; folders, FIFOs and devices
 * count as absent. When the system cannot look the name up at all (too long, a loop of
 * links, a folder it may not enter), unreachable says why.
 */
bool isRegularFile(const QString &name, QString *unreachable);

/**
 * Opens name into file for reading if it is a regular file. Never blocks, even when a FIFO or
 * a device has taken the file's place since it was looked at. On failure says why in error.
 */
bool openRegularFile(const QString &name, QFile &file, QString *error);

struct DecodedPicture
{
    QImage image;      // null when decoding failed
    QSize fullSize;    // the picture's own size, as its file declares it
    QString error;     // why decoding failed
};

/**
 * Decodes the picture in device (positioned at its start, fileSize bytes long) for a screen
 * of screenSize. A picture that fits the screen comes back whole; a larger one comes back
 * scaled to screenSize when stretched, else cut to the part that lies on the screen.
 */
DecodedPicture decodePicture(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched);

} // namespace Platform
