// JPEG files are decoded past Qt's image plugins, with libjpeg itself. What comes out must be
// what Qt's reader gave for the same file and screen, pixel for pixel, damaged files too: the
// fixtures are made here with libjpeg's compressor, in every layout a camera or an editor
// writes, and read both ways.

#include "picturefile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace {

enum class Layout { Ycc420, Ycc422, Ycc444, Grey, Cmyk, Ycck };

struct Encoding
{
    const char *name;
    Layout layout;
    int quality;
    bool progressive;
    // An Exif orientation (1 to 8, 0 for none): the picture shows upright, as Qt's reader
    // gives it when asked to apply the orientation.
    quint16 orientation;
};

const Encoding Encodings[] = {
    { "4:2:0 q75", Layout::Ycc420, 75, false, 0 },
    { "4:2:0 q95", Layout::Ycc420, 95, false, 0 },
    { "4:2:0 q30", Layout::Ycc420, 30, false, 0 },
    { "4:2:2", Layout::Ycc422, 85, false, 0 },
    { "4:4:4", Layout::Ycc444, 85, false, 0 },
    { "grey", Layout::Grey, 85, false, 0 },
    { "progressive 4:2:0", Layout::Ycc420, 85, true, 0 },
    { "progressive grey", Layout::Grey, 85, true, 0 },
    { "cmyk", Layout::Cmyk, 85, false, 0 },
    { "ycck", Layout::Ycck, 85, false, 0 },
    { "exif upright", Layout::Ycc420, 85, false, 1 },
    { "exif mirrored", Layout::Ycc420, 85, false, 2 },
    { "exif upside down", Layout::Ycc420, 85, false, 3 },
    { "exif flipped", Layout::Ycc420, 85, false, 4 },
    { "exif transposed", Layout::Ycc420, 85, false, 5 },
    { "exif turned clockwise", Layout::Ycc420, 85, false, 6 },
    { "exif transversed", Layout::Ycc420, 85, false, 7 },
    { "exif turned anticlockwise", Layout::Ycc420, 85, false, 8 },
    { "exif turned clockwise, grey progressive", Layout::Grey, 85, true, 6 },
};

// Soft colour fields with a fine grain, so that a difference anywhere in decoding or scaling
// shows in many pixels.
QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1103515245 + 12345;
            const int grain = int(noise >> 27);
            image.setPixel(x, y, qRgb((x * 255 / size.width() + grain) % 256,
                                      (y * 255 / size.height() + 2 * grain) % 256,
                                      ((x + y) % 64) * 4));
        }
    return image;
}

[[noreturn]] void compressionFailed(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    qFatal("libjpeg cannot write the fixture: %s", text);
}

QByteArray exifOrientation(quint16 orientation)
{
    QByteArray tiff("MM\0\x2a\0\0\0\x08\0\x01", 10);
    QByteArray entry("\x01\x12\0\x03\0\0\0\x01\0\0\0\0", 12); // tag 0x112, a SHORT, one value
    qToBigEndian(orientation, entry.data() + 8);
    return QByteArray("Exif\0\0", 6) + tiff + entry + QByteArray(4, '\0');
}

QByteArray encode(const QImage &image, const Encoding &encoding)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = compressionFailed;
    jpeg_create_compress(&info);
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);

    const bool grey = encoding.layout == Layout::Grey;
    const bool cmyk = encoding.layout == Layout::Cmyk || encoding.layout == Layout::Ycck;
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info); // colour: 4:2:0; CMYK: stored as it is, with Adobe's marker
    if (encoding.layout == Layout::Ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    if (encoding.layout == Layout::Ycc444 || encoding.layout == Layout::Ycc422) {
        info.comp_info[0].h_samp_factor = encoding.layout == Layout::Ycc422 ? 2 : 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_set_quality(&info, encoding.quality, TRUE);
    if (encoding.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (encoding.orientation) {
        const QByteArray exif = exifOrientation(encoding.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(exif.constData()), unsigned(exif.size()));
    }
    std::vector<JSAMPLE> row(size_t(image.width()) * size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(int(info.next_scanline)));
        JSAMPLE *out = row.data();
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = pixels[x];
            if (grey) {
                *out++ = JSAMPLE(qGray(p));
            } else if (cmyk) {
                // Any four channels do: a black channel of its own makes the conversion's
                // product of ink and black show.
                *out++ = JSAMPLE(qRed(p));
                *out++ = JSAMPLE(qGreen(p));
                *out++ = JSAMPLE(qBlue(p));
                *out++ = JSAMPLE(255 - x * 200 / image.width());
            } else {
                *out++ = JSAMPLE(qRed(p));
                *out++ = JSAMPLE(qGreen(p));
                *out++ = JSAMPLE(qBlue(p));
            }
        }
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray file(reinterpret_cast<const char *>(bytes), qsizetype(size));
    std::free(bytes);
    return file;
}

// What Qt's reader gives for the file, upright, and scaled to the screen or cut to it.
QImage readByQt(const QByteArray &file, QSize screen, bool stretched)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    // Qt scales the picture as stored, then turns it.
    const bool quarter = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize size = quarter ? reader.size().transposed() : reader.size();
    const bool larger = size.isValid() && (size.width() > screen.width() || size.height() > screen.height());
    // Cut as stored where that is the part shown: Qt then reads no further than the cut.
    const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
    if (larger && stretched)
        reader.setScaledSize(quarter ? screen.transposed() : screen);
    else if (larger && !turned)
        reader.setClipRect(QRect(QPoint(0, 0), size.boundedTo(screen)));
    const QImage image = reader.read();
    return larger && !stretched && turned ? image.copy(QRect(QPoint(0, 0), size.boundedTo(screen))) : image;
}

Platform::DecodedPicture decode(const QByteArray &file, QSize screen, bool stretched)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return Platform::decodePicture(&buffer, buffer.size(), screen, stretched);
}

// Why two images differ, or empty when they do not.
QString difference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QString("%1 x %2 in format %3, expected %4 x %5 in format %6")
                .arg(actual.width()).arg(actual.height()).arg(actual.format())
                .arg(expected.width()).arg(expected.height()).arg(expected.format());
    int differing = 0;
    QString first;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y) && differing++ == 0)
                first = QString("(%1, %2) is #%3, expected #%4").arg(x).arg(y)
                        .arg(actual.pixel(x, y) & 0xffffff, 6, 16, QChar('0'))
                        .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QChar('0'));
    return differing ? QString("%1 pixels differ, the first %2").arg(differing).arg(first) : QString();
}

struct Screen
{
    QSize size;
    bool stretched;
};

// For the 301 x 199 and 300 x 200 pictures: whole on the first; stretched, decoded by libjpeg
// at 8/8, 7/8, 7/8 and 6/8, 5/8 and exactly 4/8, 4/8, 3/8, 2/8 and 1/8 of their size and
// smoothly scaled the rest of the way, then at 8/8 and scaled up in width; tiled, cut both
// ways, at the bottom and at the right.
const Screen Screens[] = {
    { QSize(400, 300), false }, { QSize(400, 300), true }, { QSize(301, 200), true },
    { QSize(299, 198), true }, { QSize(250, 170), true }, { QSize(200, 150), true },
    { QSize(150, 100), true }, { QSize(120, 90), true }, { QSize(100, 70), true },
    { QSize(40, 30), true }, { QSize(20, 10), true }, { QSize(400, 100), true },
    { QSize(200, 150), false }, { QSize(400, 100), false }, { QSize(100, 250), false },
};

QByteArray describe(const Screen &screen)
{
    return QByteArray(screen.stretched ? "stretched" : "tiled") + " on "
            + QByteArray::number(screen.size.width()) + " x " + QByteArray::number(screen.size.height());
}

} // namespace

class JpegDecodeTest : public QObject
{
    Q_OBJECT

private slots:
    void noPluginNoGlobalState();
    void sameAsQt_data();
    void sameAsQt();
    void damagedSameAsQt_data();
    void damagedSameAsQt();
    void refusedBeforeDecoding_data();
    void refusedBeforeDecoding();
};

// Qt's image plugin loader is not safe to use while the application object is built; its
// reader's memory limit is one setting for the whole process. The JPEG path touches neither.
// Runs first: the other cases load Qt's JPEG plugin for their comparisons.
void JpegDecodeTest::noPluginNoGlobalState()
{
    const auto jpegPluginLoaded = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("imageformats/libqjpeg");
    };
    QVERIFY2(!jpegPluginLoaded(), "Qt's JPEG plugin is loaded before anything was decoded");
    const int limit = QImageReader::allocationLimit();

    const Platform::DecodedPicture decoded = decode(encode(photo(QSize(64, 48)), Encodings[0]), QSize(32, 24), true);
    QCOMPARE(decoded.image.size(), QSize(32, 24));
    QVERIFY2(!jpegPluginLoaded(), "decoding a JPEG loaded Qt's JPEG plugin");
    QCOMPARE(QImageReader::allocationLimit(), limit);
}

void JpegDecodeTest::sameAsQt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("stretched");

    for (const QSize size : { QSize(301, 199), QSize(300, 200) }) {
        const QImage picture = photo(size);
        for (const Encoding &encoding : Encodings) {
            const QByteArray file = encode(picture, encoding);
            for (const Screen &screen : Screens)
                QTest::addRow("%d x %d %s, %s", size.width(), size.height(), encoding.name, describe(screen).constData())
                        << file << (encoding.orientation >= 5 ? size.transposed() : size) << screen.size << screen.stretched;
        }
    }
}

void JpegDecodeTest::sameAsQt()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(QSize, screen);
    QFETCH(bool, stretched);

    const QImage expected = readByQt(file, screen, stretched);
    QVERIFY(!expected.isNull());
    const Platform::DecodedPicture decoded = decode(file, screen, stretched);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.fullSize, size);
    const QString why = difference(decoded.image, expected);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void JpegDecodeTest::damagedSameAsQt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("stretched");

    const QImage picture = photo(QSize(301, 199));
    const Encoding damaged[] = { Encodings[0], Encodings[5], Encodings[6] };
    for (const Encoding &encoding : damaged) {
        const QByteArray whole = encode(picture, encoding);
        const qsizetype n = whole.size();
        const auto flipped = [&](qsizetype at) {
            QByteArray bytes = whole;
            for (qsizetype i = at; i < at + 8; ++i)
                bytes[i] = char(~bytes[i]);
            return bytes;
        };
        const QList<std::pair<const char *, QByteArray>> damages = {
            { "cut in the header", whole.left(120) },
            { "cut at 20%", whole.left(n / 5) },
            { "cut at 60%", whole.left(n * 3 / 5) },
            { "cut before the end marker", whole.left(n - 2) },
            { "bytes flipped at 40%", flipped(n * 2 / 5) },
            { "bytes flipped at 90%", flipped(n * 9 / 10) },
            { "a frame header in the data", whole.left(n / 2) + QByteArray("\xff\xc0\x00\x11", 4) + whole.mid(n / 2) },
            { "junk after the end", whole + QByteArray(300, '\x5a') },
            { "a second picture after the end", whole + whole },
            { "the start marker alone", whole.left(3) },
        };
        for (const auto &[damage, bytes] : damages)
            for (const Screen &screen : { Screens[0], Screens[7], Screens[12] })
                QTest::addRow("%s %s, %s", encoding.name, damage, describe(screen).constData())
                        << bytes << screen.size << screen.stretched;
    }
}

void JpegDecodeTest::damagedSameAsQt()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, screen);
    QFETCH(bool, stretched);

    const QImage expected = readByQt(file, screen, stretched);
    const Platform::DecodedPicture decoded = decode(file, screen, stretched);
    if (expected.isNull()) {
        QVERIFY2(decoded.image.isNull(), "Qt's reader refuses the file, the program shows it");
        QVERIFY(!decoded.error.isEmpty());
        return;
    }
    QVERIFY2(decoded.error.isEmpty(), qPrintable("Qt's reader shows the file, the program refuses it: " + decoded.error));
    const QString why = difference(decoded.image, expected);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void JpegDecodeTest::refusedBeforeDecoding_data()
{
    QTest::addColumn<bool>("stretched");
    QTest::newRow("tiled") << false;
    QTest::newRow("stretched") << true;
}

void JpegDecodeTest::refusedBeforeDecoding()
{
    QFETCH(bool, stretched);

    // A real 16 x 16 file whose frame header claims 60000 x 60000: 14 GB once decoded. Cut
    // or scaled to the screen it would take little memory and decode to grey; the claim
    // alone is refused, before any decoding.
    QByteArray file = encode(photo(QSize(16, 16)), Encodings[0]);
    const qsizetype frame = file.indexOf(QByteArray("\xff\xc0", 2));
    QVERIFY(frame > 0);
    qToBigEndian<quint16>(60000, file.data() + frame + 5);
    qToBigEndian<quint16>(60000, file.data() + frame + 7);

    const Platform::DecodedPicture decoded = decode(file, QSize(1024, 768), stretched);
    QVERIFY(decoded.image.isNull());
    QVERIFY2(decoded.error.contains("60000 x 60000"), qPrintable(decoded.error));
}

QTEST_MAIN(JpegDecodeTest)
#include "jpegdecode_test.moc"
