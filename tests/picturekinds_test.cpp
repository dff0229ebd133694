// Every kind of picture the program shows, known by its content whatever its name says, tiled
// and stretched, smaller and larger than the screen. The files are made here, by Qt's writers
// where Qt writes the kind and by hand where it does not; each is decoded by the program's one
// entry point and held against the picture it was made from.

#include "picturefile.h"
#include "testpictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

namespace {

using TestPictures::pattern;
using TestPictures::quadrantColour;
using TestPictures::quadrants;

const QSize Screen(160, 120);
const QSize Smaller(37, 23);
const QSize Larger(300, 200);

// A lossless file of image in Qt's format.
QByteArray written(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100); // WebP: lossless
    if (!writer.write(image))
        qFatal("Qt cannot write %s: %s", format, qPrintable(writer.errorString()));
    return buffer.data();
}

// An uncompressed true-colour TGA, which Qt reads but does not write: an 18-byte header, the
// pixels bottom row first, blue, green, red, and the footer of TGA 2.0, without which Qt's
// reader takes no file.
QByteArray tga(const QImage &image)
{
    QByteArray file(18, '\0');
    file[2] = 2;
    qToLittleEndian<quint16>(quint16(image.width()), file.data() + 12);
    qToLittleEndian<quint16>(quint16(image.height()), file.data() + 14);
    file[16] = 24;
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            file.append(char(qBlue(pixel))).append(char(qGreen(pixel))).append(char(qRed(pixel)));
        }
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.\0", 18);
}

// Four quadrants drawn as an SVG of size, in the colours quadrantColour() gives.
QByteArray svg(QSize size)
{
    QByteArray text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- quadrants -->\n"
                                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 2 2\" preserveAspectRatio=\"none\" "
                                     "shape-rendering=\"crispEdges\">\n")
                              .arg(size.width()).arg(size.height()).toUtf8();
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        text += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"1\" height=\"1\" fill=\"%3\"/>\n")
                        .arg(quadrant % 2).arg(quadrant / 2).arg(quadrantColour(quadrant % 2, quadrant / 2).name())
                        .toUtf8();
    return text + "</svg>\n";
}

QByteArray gzipped(const QByteArray &data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), { QStringLiteral("-c"), QStringLiteral("-n") });
    gzip.write(data);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(10000) || gzip.exitCode() != 0)
        qFatal("gzip failed");
    return gzip.readAllStandardOutput();
}

// image as the encoder Debian ships for a kind makes it: tool, given arguments with {in} and
// {out} for a PNG of image and the file it writes.
QByteArray encodedBy(const QImage &image, const QString &tool, const QStringList &arguments)
{
    QTemporaryDir folder;
    const QString in = folder.filePath(QStringLiteral("in.png"));
    const QString out = folder.filePath(QStringLiteral("out"));
    if (!image.save(in, "PNG"))
        qFatal("cannot write %s", qPrintable(in));
    QStringList filled;
    for (QString argument : arguments)
        filled << argument.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
    QProcess encoder;
    encoder.start(tool, filled);
    if (!encoder.waitForFinished(60000) || encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(tool), encoder.readAllStandardError().constData());
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("%s wrote nothing", qPrintable(tool));
    return file.readAll();
}

QByteArray heic(const QImage &image)
{
    return encodedBy(image, QStringLiteral("heif-enc"), { QStringLiteral("-q"), QStringLiteral("95"), QStringLiteral("{in}"),
                                                         QStringLiteral("-o"), QStringLiteral("{out}") });
}

QByteArray avif(const QImage &image)
{
    return encodedBy(image, QStringLiteral("avifenc"), { QStringLiteral("-s"), QStringLiteral("10"), QStringLiteral("--min"),
                                                        QStringLiteral("0"), QStringLiteral("--max"), QStringLiteral("0"),
                                                        QStringLiteral("{in}"), QStringLiteral("{out}") });
}

QByteArray jxl(const QImage &image)
{
    return encodedBy(image, QStringLiteral("cjxl"), { QStringLiteral("{in}"), QStringLiteral("{out}"), QStringLiteral("-d"),
                                                     QStringLiteral("0"), QStringLiteral("--quiet") });
}

Platform::DecodedPicture decode(const QByteArray &file, bool stretched)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return Platform::decodePicture(&buffer, buffer.size(), Screen, stretched);
}

// Why image does not show the quadrants of a picture of size whole, cut to the image's own
// size, or empty when it does: sampled away from the lines where the quadrants meet, which
// scaling blends.
QString quadrantsDiffer(const QImage &image, QSize whole, int tolerance)
{
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            if (qAbs(2 * x + 1 - whole.width()) < 6 || qAbs(2 * y + 1 - whole.height()) < 6)
                continue;
            const QColor want = quadrantColour(2 * x >= whole.width(), 2 * y >= whole.height());
            const QColor got = image.pixelColor(x, y);
            if (qAbs(got.red() - want.red()) > tolerance || qAbs(got.green() - want.green()) > tolerance
                || qAbs(got.blue() - want.blue()) > tolerance)
                return QStringLiteral("(%1,%2) is %3, expected %4").arg(x).arg(y).arg(got.name(), want.name());
        }
    return {};
}

} // namespace

class PictureKindsTest : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void knownByContent();
    void damagedRefused_data();
    void damagedRefused();
};

void PictureKindsTest::shown_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<bool>("vector");
    // Lossy kinds are held against quadrants, tiled too, within this much a channel; lossless
    // ones, tiled, pixel for pixel.
    QTest::addColumn<int>("tolerance");

    for (const QSize size : { Smaller, Larger }) {
        const QByteArray sizeName = size == Smaller ? "smaller" : "larger";
        const QList<std::pair<QByteArray, std::function<QByteArray(const QImage &)>>> raster = {
            { "png", [](const QImage &image) { return written(image, "png"); } },
            { "bmp", [](const QImage &image) { return written(image, "bmp"); } },
            { "webp", [](const QImage &image) { return written(image, "webp"); } },
            { "tiff", [](const QImage &image) { return written(image, "tiff"); } },
            { "ppm", [](const QImage &image) { return written(image, "ppm"); } },
            { "tga", tga },
            { "jxl", jxl },
        };
        for (const auto &[kind, write] : raster)
            for (const bool stretched : { false, true }) {
                // Tiled, every pixel in its place; stretched, the quadrants over the screen.
                const QImage picture = stretched ? quadrants(size) : pattern(size);
                QTest::addRow("%s %s %s", kind.constData(), sizeName.constData(), stretched ? "stretched" : "tiled")
                        << write(picture.convertToFormat(QImage::Format_RGB32)) << size << stretched << false << 2;
            }
        for (const auto &[kind, write] : { std::pair("heic", heic), std::pair("avif", avif) })
            for (const bool stretched : { false, true })
                QTest::addRow("%s %s %s", kind, sizeName.constData(), stretched ? "stretched" : "tiled")
                        << write(quadrants(size).convertToFormat(QImage::Format_RGB32)) << size << stretched << false << 12;
        for (const bool stretched : { false, true }) {
            QTest::addRow("svg %s %s", sizeName.constData(), stretched ? "stretched" : "tiled")
                    << svg(size) << size << stretched << true << 2;
            QTest::addRow("svgz %s %s", sizeName.constData(), stretched ? "stretched" : "tiled")
                    << gzipped(svg(size)) << size << stretched << true << 2;
        }
    }
}

void PictureKindsTest::shown()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(bool, stretched);
    QFETCH(bool, vector);
    QFETCH(int, tolerance);

    const Platform::DecodedPicture decoded = decode(file, stretched);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.fullSize, size);
    const bool larger = !QRect(QPoint(), Screen).contains(QRect(QPoint(), size));
    if (stretched || vector || tolerance > 2) {
        // Stretched, scaled to the screen when larger, and a vector picture drawn at the
        // screen's size always; tiled, a vector picture is drawn at its own size, cut to the
        // screen.
        const QSize shown = stretched && (larger || vector) ? Screen : size;
        QCOMPARE(decoded.image.size(), shown.boundedTo(Screen));
        const QString why = quadrantsDiffer(decoded.image, shown, tolerance);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        const QImage expected = pattern(size).copy(QRect(QPoint(), size.boundedTo(Screen)));
        QCOMPARE(decoded.image.size(), expected.size());
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (decoded.image.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1,%2) is #%3, expected #%4").arg(x).arg(y)
                                             .arg(decoded.image.pixel(x, y) & 0xffffff, 6, 16, QChar('0'))
                                             .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QChar('0'))));
    }
}

// A file is read by what it holds: a PNG named .jpg shows, and text that is no SVG, or a
// kind the program does not show, is refused in one line, whatever its name.
void PictureKindsTest::knownByContent()
{
    const Platform::DecodedPicture png = decode(written(pattern(Smaller), "png"), false);
    QVERIFY2(png.error.isEmpty(), qPrintable(png.error));
    QCOMPARE(png.image.size(), Smaller);
    for (const QByteArray &refused : { QByteArray("<html><body><svg width=\"10\" height=\"10\"/></body></html>\n"),
                                       QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), QByteArray("hello\n") }) {
        const Platform::DecodedPicture decoded = decode(refused, false);
        QVERIFY2(decoded.image.isNull(), refused.constData());
        QCOMPARE(decoded.error, QStringLiteral("not a picture in a known format"));
    }
}

// A damaged file of each new kind gets its one-line reason and shows nothing: cut short, or
// claiming a size beyond the limits before anything is decoded.
void PictureKindsTest::damagedRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason"); // how the reason starts; empty: any

    const QImage picture = quadrants(Larger).convertToFormat(QImage::Format_RGB32);
    const QList<std::pair<const char *, QByteArray>> files = {
        { "heic", heic(picture) }, { "avif", avif(picture) }, { "jxl", jxl(picture) },
        { "webp", written(picture, "webp") }, { "tiff", written(picture, "tiff") },
    };
    for (const auto &[kind, file] : files)
        QTest::addRow("%s cut in half", kind) << file.left(file.size() / 2) << QString();
    // HEIF's and AVIF's size is the "ispe" box's: width, then height, after its version and flags;
    // below libheif's own limit of 32768, so that the program's own checks judge it.
    for (const auto &[kind, file] : { files[0], files[1] }) {
        QByteArray huge = file;
        const qsizetype ispe = huge.indexOf("ispe");
        QVERIFY(ispe > 0);
        qToBigEndian<quint32>(30000, huge.data() + ispe + 8);
        qToBigEndian<quint32>(30000, huge.data() + ispe + 12);
        QTest::addRow("%s claiming 30000 x 30000", kind) << huge << QStringLiteral("its size 30000 x 30000 is too large");
    }
}

void PictureKindsTest::damagedRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    for (const bool stretched : { false, true }) {
        const Platform::DecodedPicture decoded = decode(file, stretched);
        QVERIFY(decoded.image.isNull());
        QVERIFY(!decoded.error.isEmpty());
        QVERIFY2(decoded.error.startsWith(reason), qPrintable(decoded.error));
    }
}

QTEST_GUILESS_MAIN(PictureKindsTest)
#include "picturekinds_test.moc"
