// Every kind of picture the program shows, known by its content whatever its name says, tiled
// and stretched, smaller and larger than the screen. The files are made here, by Qt's writers
// where Qt writes the kind and by hand where it does not; each is decoded by the program's one
// entry point and held against the picture it was made from.

#include "picturefile.h"
#include "testpictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QProcess>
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
                                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 2 2\" "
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
QString quadrantsDiffer(const QImage &image, QSize whole)
{
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            if (qAbs(2 * x + 1 - whole.width()) < 6 || qAbs(2 * y + 1 - whole.height()) < 6)
                continue;
            const QColor want = quadrantColour(2 * x >= whole.width(), 2 * y >= whole.height());
            const QColor got = image.pixelColor(x, y);
            if (qAbs(got.red() - want.red()) > 2 || qAbs(got.green() - want.green()) > 2 || qAbs(got.blue() - want.blue()) > 2)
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
};

void PictureKindsTest::shown_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<bool>("vector");

    for (const QSize size : { Smaller, Larger }) {
        const QByteArray sizeName = size == Smaller ? "smaller" : "larger";
        const QList<std::pair<QByteArray, std::function<QByteArray(const QImage &)>>> raster = {
            { "png", [](const QImage &image) { return written(image, "png"); } },
            { "bmp", [](const QImage &image) { return written(image, "bmp"); } },
            { "webp", [](const QImage &image) { return written(image, "webp"); } },
            { "tiff", [](const QImage &image) { return written(image, "tiff"); } },
            { "ppm", [](const QImage &image) { return written(image, "ppm"); } },
            { "tga", tga },
        };
        for (const auto &[kind, write] : raster)
            for (const bool stretched : { false, true }) {
                // Tiled, every pixel in its place; stretched, the quadrants over the screen.
                const QImage picture = stretched ? quadrants(size) : pattern(size);
                QTest::addRow("%s %s %s", kind.constData(), sizeName.constData(), stretched ? "stretched" : "tiled")
                        << write(picture.convertToFormat(QImage::Format_RGB32)) << size << stretched << false;
            }
        for (const bool stretched : { false, true }) {
            QTest::addRow("svg %s %s", sizeName.constData(), stretched ? "stretched" : "tiled")
                    << svg(size) << size << stretched << true;
            QTest::addRow("svgz %s %s", sizeName.constData(), stretched ? "stretched" : "tiled")
                    << gzipped(svg(size)) << size << stretched << true;
        }
    }
}

void PictureKindsTest::shown()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(bool, stretched);
    QFETCH(bool, vector);

    const Platform::DecodedPicture decoded = decode(file, stretched);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.fullSize, size);
    const bool larger = !QRect(QPoint(), Screen).contains(QRect(QPoint(), size));
    if (stretched || vector) {
        // Stretched, scaled to the screen when larger, and a vector picture drawn at the
        // screen's size always; tiled, a vector picture is drawn at its own size, cut to the
        // screen.
        const QSize shown = stretched && (larger || vector) ? Screen : size;
        QCOMPARE(decoded.image.size(), shown.boundedTo(Screen));
        const QString why = quadrantsDiffer(decoded.image, shown);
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

QTEST_GUILESS_MAIN(PictureKindsTest)
#include "picturekinds_test.moc"
