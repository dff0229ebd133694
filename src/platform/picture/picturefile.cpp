#include "picturefile.h"

#include "decoders.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <tiffio.h>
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
// The PNG check reads a file up to this size into memory, in a millisecond or less.
constexpr qint64 InMemoryCheckBytes = 1024 * 1024;
// Decoders that take the file in memory get files up to this size: far above any photo.
constexpr qint64 WholeFileLimitBytes = 256LL * 1024 * 1024;

bool fitsOn(QSize picture, QSize screen)
{
    return picture.width() <= screen.width() && picture.height() <= screen.height();
}

} // namespace

// Why a picture of this size cannot be shown, or empty when it can.
QString Decoders::sizeProblem(QSize size, qint64 fileSize)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > AlwaysAcceptedPixels && pixels > fileSize * MaxPixelsPerByte)
        return QStringLiteral("its size %1 x %2 is too large for a file of %3 bytes")
                .arg(size.width()).arg(size.height()).arg(fileSize);
    if (pixels * 4 > qint64(AllocationLimitMiB) * 1024 * 1024)
        return QStringLiteral("its size %1 x %2 is too large to decode").arg(size.width()).arg(size.height());
    return {};
}

QByteArray Decoders::wholeFile(QIODevice *device, qint64 fileSize, QString *why)
{
    if (fileSize > WholeFileLimitBytes) {
        *why = QStringLiteral("the file of %1 bytes is too large to decode").arg(fileSize);
        return {};
    }
    QByteArray file = device->read(fileSize);
    if (file.size() != fileSize)
        *why = QStringLiteral("it could not be read whole");
    return file.size() == fileSize ? file : QByteArray();
}

QImage Decoders::fitted(const QImage &image, QSize screenSize, bool stretched)
{
    if (image.width() <= screenSize.width() && image.height() <= screenSize.height())
        return image;
    if (stretched)
        return image.scaled(screenSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.copy(QRect(QPoint(0, 0), image.size().boundedTo(screenSize)));
}

namespace {

using Decoders::sizeProblem;

// libpng takes the memory for a whole text, calibration or palette chunk, and clears it,
// before it reads the chunk; a length beyond its own limit earns only a warning. A few dozen
// bytes claiming a 1.8 GB chunk would cost 1.8 GB and seconds for a moment. Such a chunk
// cannot be read to its end, so the file would fail anyway: it is refused before libpng sees
// it. This follows the chunks of a PNG from `at` (just past its signature), reading at most
// headersLeft chunk headers, which it counts down: running out means the file's pictures
// overlap (see pngProblem).
QString pngChunkProblem(QIODevice *device, qint64 fileSize, qint64 at, qint64 &headersLeft)
{
    for (; headersLeft > 0; --headersLeft) {
        if (!device->seek(at))
            return {};
        const QByteArray header = device->read(8);
        if (header.size() < 8)
            return {};
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4);
        // libpng itself stops at these, before it allocates anything.
        const bool letters = std::all_of(type.begin(), type.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (length > 0x7fffffffu || !letters)
            return {};
        if (length > fileSize - at - 8)
            return QStringLiteral("it is damaged: a PNG chunk claims %1 bytes, more than the file holds").arg(length);
        if (type == "IEND")
            return {};
        at += 12 + qint64(length);
    }
    return QStringLiteral("it is damaged: its PNG pictures overlap");
}

// Why the PNGs that libpng gets to read cannot be shown, or empty when they can. They are
// the file itself, or the pictures of an icon or a cursor, which Qt's icon reader hands to
// libpng when they are PNGs.
QString pngProblem(QIODevice *device, qint64 fileSize)
{
    static const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);
    const qint64 start = device->pos();
    QList<qint64> pngs;
    const QByteArray head = device->peek(8);
    if (head == Signature) {
        pngs << 0;
    } else if (head.size() >= 6 && (head.startsWith(QByteArrayLiteral("\0\0\1\0")) || head.startsWith(QByteArrayLiteral("\0\0\2\0")))) {
        // The directory: a 16-byte entry per picture, its place in the file in the last four.
        const int count = qFromLittleEndian<quint16>(head.constData() + 4);
        const QByteArray directory = device->read(6 + 16 * count);
        for (qsizetype entry = 6; entry + 16 <= directory.size(); entry += 16)
            pngs << qFromLittleEndian<quint32>(directory.constData() + entry + 12);
        // Entries may share a picture; it is checked once.
        std::sort(pngs.begin(), pngs.end());
        pngs.erase(std::unique(pngs.begin(), pngs.end()), pngs.end());
    }
    // Each chunk header read takes 8 bytes of the file, and pictures that lie apart never read
    // the same bytes twice: all of them together read at most one header per 8 bytes. Reading
    // more means pictures overlap, as when thousands of an icon's pictures jump into one chain
    // of empty chunks, each to walk it again: that file is refused before it costs minutes.
    qint64 headersLeft = fileSize / 8;
    // A seek and a read for each chunk cost several times what libpng takes to decode a
    // picture of many small chunks: a file of modest size is read once and walked in memory.
    QBuffer copy;
    QIODevice *walked = device;
    if (!pngs.isEmpty() && fileSize <= InMemoryCheckBytes && device->seek(0)) {
        copy.setData(device->read(fileSize));
        copy.open(QIODevice::ReadOnly);
        walked = &copy;
    }
    QString problem;
    for (const qint64 png : pngs) {
        if (walked->seek(png) && walked->read(Signature.size()) == Signature)
            problem = pngChunkProblem(walked, fileSize, png + Signature.size(), headersLeft);
        if (!problem.isEmpty())
            break;
    }
    device->seek(start);
    return problem;
}

// JPEG files are decoded with libjpeg directly, set up as Qt's own JPEG reader sets it up at
// its default quality, so that they come out pixel for pixel as Qt would give them. That
// path touches no plugin loader and no global state: it may run on any thread, before or
// while the application object is built.

// QImage::Format_RGB32 as libjpeg names its bytes in memory.
constexpr J_COLOR_SPACE Rgb32Bytes = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// libjpeg's errors end the decoding with a long jump back into guarded(); its warnings,
// about damage it decodes past (a file cut short comes out grey where data is missing),
// are dropped, as nothing is wrong with what is shown.
struct JpegErrors : jpeg_error_mgr
{
    std::jmp_buf jump;
};

void jumpBack(j_common_ptr info)
{
    std::longjmp(static_cast<JpegErrors *>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Feeds libjpeg from the device, never more than the bytes the size limits were judged on.
// Past them it reads an end-of-image marker, as often as asked, as libjpeg expects of a
// source that has run dry.
struct JpegSource : jpeg_source_mgr
{
    QIODevice *device = nullptr;
    qint64 left = 0;
    JOCTET buffer[16 * 1024];
};

boolean fillJpegBuffer(j_decompress_ptr info)
{
    auto *source = static_cast<JpegSource *>(info->src);
    const qint64 wanted = std::min<qint64>(sizeof source->buffer, source->left);
    const qint64 got = wanted > 0 ? source->device->read(reinterpret_cast<char *>(source->buffer), wanted) : 0;
    if (got > 0) {
        source->left -= got;
        source->bytes_in_buffer = size_t(got);
    } else {
        source->buffer[0] = 0xff;
        source->buffer[1] = JPEG_EOI;
        source->bytes_in_buffer = 2;
    }
    source->next_input_byte = source->buffer;
    return TRUE;
}

// Only markers the decoder has no use for are skipped, a few kilobytes at most: reading
// through them costs nothing worth a seek.
void skipJpegBytes(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        fillJpegBuffer(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= size_t(count);
    }
}

void noSourceWork(j_decompress_ptr) {}

struct JpegDecoding
{
    JpegDecoding(QIODevice *device, qint64 fileSize)
    {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = jumpBack;
        errors.output_message = ignoreMessage;
        source.device = device;
        source.left = fileSize;
        source.init_source = noSourceWork;
        source.fill_input_buffer = fillJpegBuffer;
        source.skip_input_data = skipJpegBytes;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = noSourceWork;
    }
    // Safe even when creating failed: info starts zeroed, with no memory of libjpeg's to free.
    ~JpegDecoding() { jpeg_destroy_decompress(&info); }

    QString message()
    {
        char text[JMSG_LENGTH_MAX];
        errors.format_message(reinterpret_cast<j_common_ptr>(&info), text);
        return QString::fromLocal8Bit(text);
    }

    jpeg_decompress_struct info {};
    JpegErrors errors {};
    JpegSource source {};
};

// Runs libjpeg's work in step, false when libjpeg gave up. A failure jumps straight back
// here, past whatever step was doing: step keeps nothing that needs destroying, and what it
// makes lives in the JpegDecoding.
template <typename Step>
bool guarded(JpegDecoding &decoding, Step step)
{
    if (setjmp(decoding.errors.jump))
        return false;
    step();
    return true;
}

// Reads the rows of the picture at the output size libjpeg was set up for, as many as
// image holds, into image.
void readJpegRows(jpeg_decompress_struct &info, QImage &image)
{
    jpeg_start_decompress(&info);
    const bool cmyk = info.out_color_space == JCS_CMYK;
    const bool cut = JDIMENSION(image.width()) < info.output_width;
    JSAMPROW spare = cmyk || cut
            ? info.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                     info.output_width * JDIMENSION(info.output_components), 1)[0]
            : nullptr;
    while (info.output_scanline < JDIMENSION(image.height())) {
        uchar *line = image.scanLine(int(info.output_scanline));
        JSAMPROW row = spare ? spare : line;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            // Adobe's CMYK files store every ink inverted: a stored value is the light that
            // ink lets through, so red is what passes both the cyan and the black.
            auto *rgb = reinterpret_cast<QRgb *>(line);
            for (int x = 0; x < image.width(); ++x, row += 4)
                rgb[x] = qRgb(row[0] * row[3] / 255, row[1] * row[3] / 255, row[2] * row[3] / 255);
        } else if (spare) {
            std::memcpy(line, spare, size_t(image.width()) * size_t(info.output_components));
        }
    }
    // Finishing reads on to the end marker, and fails on damage it meets there. Qt's reader
    // finishes only a picture it read to the last row, never one cut at the screen's edge:
    // so does this, for the same outcome with the same file.
    if (info.output_scanline == info.output_height)
        jpeg_finish_decompress(&info);
}

// The orientation a photo's Exif data gives (APP1), as Qt names it: how the stored pixels
// are turned to show the picture upright. None without one, or with one it cannot read.
QImageIOHandler::Transformations exifOrientation(const jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(marker->data),
                                                        qsizetype(marker->data_length));
        if (marker->marker != JPEG_APP0 + 1 || !data.startsWith(QByteArrayLiteral("Exif\0\0")))
            continue;
        // A TIFF header, then the first directory: 12-byte entries, each tag, type, count, value.
        const QByteArray tiff = data.mid(6);
        const bool little = tiff.startsWith("II");
        if (tiff.size() < 8 || (!little && !tiff.startsWith("MM")))
            return {};
        const auto read16 = [&](qsizetype at) {
            return little ? qFromLittleEndian<quint16>(tiff.constData() + at) : qFromBigEndian<quint16>(tiff.constData() + at);
        };
        const auto read32 = [&](qsizetype at) {
            return little ? qFromLittleEndian<quint32>(tiff.constData() + at) : qFromBigEndian<quint32>(tiff.constData() + at);
        };
        const quint32 directory = read32(4);
        if (directory > quint32(tiff.size()) - 2)
            return {};
        const int entries = read16(directory);
        for (int i = 0; i < entries; ++i) {
            const qsizetype entry = qsizetype(directory) + 2 + 12 * i;
            if (entry + 12 > tiff.size())
                return {};
            if (read16(entry) != 0x0112)
                continue;
            // The eight orientations, as the camera held it: 1 is upright.
            static const QImageIOHandler::Transformations Turns[] = {
                QImageIOHandler::TransformationNone,       QImageIOHandler::TransformationMirror,
                QImageIOHandler::TransformationRotate180,  QImageIOHandler::TransformationFlip,
                QImageIOHandler::TransformationFlipAndRotate90, QImageIOHandler::TransformationRotate90,
                QImageIOHandler::TransformationMirrorAndRotate90, QImageIOHandler::TransformationRotate270,
            };
            const int value = read16(entry + 8);
            return value >= 1 && value <= 8 ? Turns[value - 1] : QImageIOHandler::TransformationNone;
        }
    }
    return {};
}

// Turns image as transformations say: mirrored first, then turned a quarter clockwise.
QImage turned(const QImage &image, QImageIOHandler::Transformations transformations)
{
    if (transformations == QImageIOHandler::TransformationNone)
        return image;
    if (transformations == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    QImage result = image.mirrored(transformations & QImageIOHandler::TransformationMirror,
                                   transformations & QImageIOHandler::TransformationFlip);
    if (transformations & QImageIOHandler::TransformationRotate90)
        result = result.transformed(QTransform().rotate(90));
    return result;
}

DecodedPicture decodeJpeg(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    DecodedPicture result;
    JpegDecoding decoding(device, fileSize);
    jpeg_decompress_struct &info = decoding.info;
    const bool headerRead = guarded(decoding, [&] {
        jpeg_create_decompress(&info);
        info.src = &decoding.source;
        // Where a camera says how it was held.
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
        jpeg_read_header(&info, TRUE);
    });
    if (!headerRead) {
        result.error = decoding.message();
        return result;
    }

    const QSize stored(int(info.image_width), int(info.image_height));
    result.error = sizeProblem(stored, fileSize);
    if (!result.error.isEmpty())
        return result;
    // Shown upright, as photo viewers show it: a quarter turn swaps its width and height.
    const QImageIOHandler::Transformations turns = exifOrientation(info);
    const bool quarter = turns & QImageIOHandler::TransformationRotate90;
    const QSize declared = quarter ? stored.transposed() : stored;
    const bool fits = fitsOn(declared, screenSize);
    // The screen as the picture is stored: it is scaled so, then turned, as Qt's reader does.
    const QSize target = quarter ? screenSize.transposed() : screenSize;

    // Colour pictures come straight in the byte order of QImage::Format_RGB32, with the
    // same arithmetic as libjpeg's plain RGB output.
    if (info.out_color_space == JCS_RGB)
        info.out_color_space = Rgb32Bytes;
    // Stretched, the picture is decoded at the smallest M/8 of its size that still covers
    // the screen both ways, then smoothly scaled the rest of the way.
    if (!fits && stretched) {
        const double reduction = std::min(double(stored.width()) / target.width(),
                                          double(stored.height()) / target.height());
        info.scale_num = unsigned(std::clamp(int(std::ceil(8 / reduction)), 1, 8));
        info.scale_denom = 8;
    }
    if (!guarded(decoding, [&] { jpeg_calc_output_dimensions(&info); })) {
        result.error = decoding.message();
        return result;
    }

    QImage::Format format = QImage::Format_RGB32;
    if (info.output_components == 1)
        format = QImage::Format_Grayscale8;
    else if (info.out_color_space != Rgb32Bytes && info.out_color_space != JCS_CMYK) {
        result.error = QStringLiteral("its pixels have %1 colour components, a kind it cannot show")
                .arg(info.output_components);
        return result;
    }
    const QSize output(int(info.output_width), int(info.output_height));
    // Cut to the screen as it is stored; a turned picture is cut once upright.
    const bool isTurned = turns != QImageIOHandler::TransformationNone;
    QImage image(fits || stretched || isTurned ? output : output.boundedTo(screenSize), format);
    if (image.isNull()) {
        result.error = QStringLiteral("there is not enough memory to decode it");
        return result;
    }
    if (!guarded(decoding, [&] { readJpegRows(info, image); })) {
        result.error = decoding.message();
        return result;
    }
    if (!fits && stretched && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = turned(image, turns);
    if (!fits && !stretched && isTurned)
        image = image.copy(QRect(QPoint(0, 0), image.size().boundedTo(screenSize)));
    result.image = image;
    result.fullSize = declared;
    return result;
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

namespace {

// Whether a file of this head is one of Qt's pictures in format.
bool startsAs(const QByteArray &head, const char *signature, int length)
{
    return head.startsWith(QByteArray::fromRawData(signature, length));
}

// An SVG document: XML whose first element, past a declaration, comments and a doctype, is svg.
bool isSvg(const QByteArray &head)
{
    QByteArray text = head.startsWith("\xef\xbb\xbf") ? head.mid(3) : head;
    for (qsizetype at = 0;;) {
        at = text.indexOf('<', at);
        if (at < 0 || at + 1 >= text.size())
            return false;
        if (text.at(at + 1) != '?' && text.at(at + 1) != '!')
            return text.mid(at + 1, 3) == "svg" && at + 4 < text.size()
                    && QByteArrayLiteral(" \t\r\n>").contains(text.at(at + 4));
        at += 1;
    }
}

// An ISO base media file (a box "ftyp" first) of one of the brands of HEIF, HEIC or AVIF,
// as its major brand or among those it is compatible with.
bool isHeif(const QByteArray &head)
{
    if (head.size() < 16 || head.mid(4, 4) != "ftyp")
        return false;
    static const char *const Brands[] = { "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis" };
    const qsizetype box = std::min<qsizetype>(qFromBigEndian<quint32>(head.constData()), head.size());
    for (qsizetype at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) // past the minor version
        for (const char *brand : Brands)
            if (head.mid(at, 4) == brand)
                return true;
    return false;
}

// The kinds of picture shown, each known by the first bytes of its file, never by its name,
// with the decoder that reads it: one of the program's own, or else Qt's reader of that
// format's name. Qt's readers are named, never guessed: a file takes only the reader its
// content calls for.
using Decoder = DecodedPicture (*)(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched);

struct Kind
{
    const char *format; // Qt's name of its reader
    bool (*matches)(const QByteArray &head);
    Decoder decoder = nullptr; // none: Qt's reader
};

const Kind Kinds[] = {
    { "jpeg", [](const QByteArray &head) { return startsAs(head, "\xff\xd8\xff", 3); }, decodeJpeg },
    { "png", [](const QByteArray &head) { return startsAs(head, "\x89PNG\r\n\x1a\n", 8); } },
    { "gif", [](const QByteArray &head) { return head.startsWith("GIF87a") || head.startsWith("GIF89a"); } },
    { "bmp", [](const QByteArray &head) { return head.startsWith("BM"); } },
    // Icons and cursors, read by the same reader, with at least one picture: a TGA of true
    // colour starts as a cursor does, with none.
    { "ico", [](const QByteArray &head) {
         return (startsAs(head, "\0\0\1\0", 4) || startsAs(head, "\0\0\2\0", 4)) && head.size() >= 6
                 && qFromLittleEndian<quint16>(head.constData() + 4) > 0;
     } },
    { "webp", [](const QByteArray &head) { return head.startsWith("RIFF") && head.mid(8, 4) == "WEBP"; } },
    { "tiff", [](const QByteArray &head) { return startsAs(head, "II*\0", 4) || startsAs(head, "MM\0*", 4); } },
    { "svgz", [](const QByteArray &head) { return startsAs(head, "\x1f\x8b", 2); }, Decoders::decodeSvg },
    { "svg", isSvg, Decoders::decodeSvg },
    { "heif", isHeif, Decoders::decodeHeif },
    // A bare codestream, or one in its container.
    { "jxl", [](const QByteArray &head) {
         return startsAs(head, "\xff\x0a", 2) || startsAs(head, "\0\0\0\x0cJXL \r\n\x87\n", 12);
     }, Decoders::decodeJxl },
};

// Kinds without a signature of their own (netpbm's is two letters, XPM's and XBM's a
// comment or a #define), tried last: Qt's readers look at their headers.
const char *const Unsigned[] = { "tga", "pbm", "pgm", "ppm", "xpm", "xbm" };

} // namespace

DecodedPicture decodePicture(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    // libtiff writes what it thinks of a damaged file to stderr, and Qt's reader lets it: the
    // one line the program writes of a picture it cannot show says enough.
    static const bool tiffQuiet = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    Q_UNUSED(tiffQuiet);
    // Enough for any signature, and for an SVG's XML declaration, comments and doctype.
    const QByteArray head = device->peek(4096);
    QByteArray format;
    for (const Kind &kind : Kinds)
        if (kind.matches(head)) {
            if (kind.decoder)
                return kind.decoder(device, fileSize, screenSize, stretched);
            format = kind.format;
            break;
        }
    if (format.isEmpty()) {
        // Qt's readers judge the header: TGA's when asked by name, the others' when Qt
        // guesses. Some read the header rather than peek: the file starts again after.
        const qint64 start = device->pos();
        const QByteArray guessed = [&] {
            if (QImageReader(device, "tga").canRead())
                return QByteArray("tga");
            device->seek(start);
            QImageReader guess(device);
            return guess.canRead() ? guess.format() : QByteArray();
        }();
        device->seek(start);
        for (const char *kind : Unsigned)
            if (guessed == kind)
                format = guessed;
    }
    if (format.isEmpty())
        return { {}, {}, QStringLiteral("not a picture in a known format") };

    // Qt's readers may take no more memory than the file's size justifies, 1 GiB at most: some
    // claim one size and decode to another (a GIF's frame against its canvas), and only this
    // limit stops them before the memory is taken. It is one setting for the whole process,
    // set anew for each file; it never drops below 128 MiB, far above the icons Qt itself
    // reads for the dialogs.
    const qint64 allowedBytes = std::min(std::max(AlwaysAcceptedPixels, fileSize * MaxPixelsPerByte) * 4,
                                         qint64(AllocationLimitMiB) * 1024 * 1024);
    QImageReader::setAllocationLimit(int(allowedBytes / (1024 * 1024)) + 1);
    DecodedPicture result;
    result.error = pngProblem(device, fileSize);
    if (!result.error.isEmpty())
        return result;
    QImageReader reader(device, format);
    if (!reader.canRead()) {
        result.error = QStringLiteral("not a picture in a known format");
        return result;
    }

    // Upright as the file says (a TIFF's orientation), turned here as a JPEG is.
    reader.setAutoTransform(false);
    const QImageIOHandler::Transformations turns = reader.transformation();
    const bool quarter = turns & QImageIOHandler::TransformationRotate90;
    const QSize stored = reader.size();
    const QSize declared = quarter ? stored.transposed() : stored;
    // A reader may claim an empty size such as 0 x H; that tells nothing.
    const bool reducedByReader = !declared.isEmpty() && !fitsOn(declared, screenSize);
    if (!declared.isEmpty()) {
        result.error = sizeProblem(stored, fileSize);
        if (!result.error.isEmpty())
            return result;
        if (reducedByReader && stretched)
            reader.setScaledSize(quarter ? screenSize.transposed() : screenSize);
        else if (reducedByReader && turns == QImageIOHandler::TransformationNone)
            reader.setClipRect(QRect(QPoint(0, 0), declared.boundedTo(screenSize)));
    }

    QImage image = reader.read();
    if (image.isNull()) {
        result.error = reader.errorString();
        return result;
    }
    image = turned(image, turns);
    result.fullSize = declared;
    if (!reducedByReader && image.size() != declared) {
        // Some formats cannot tell their size up front, and an icon's directory may claim
        // another size than the picture inside holds: judge what came out instead.
        result.fullSize = image.size();
        result.error = sizeProblem(image.size(), fileSize);
        if (!result.error.isEmpty())
            return result;
    }
    // What a reader could not reduce (a turned picture cut to the screen) is reduced now.
    if (!fitsOn(image.size(), screenSize) && stretched)
        image = image.scaled(screenSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else if (!fitsOn(image.size(), screenSize))
        image = image.copy(QRect(QPoint(0, 0), image.size().boundedTo(screenSize)));
    result.image = image;
    return result;
}

} // namespace Platform
