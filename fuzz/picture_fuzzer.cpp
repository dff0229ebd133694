// Arbitrary bytes as the picture file of a backdrop refresh: decoded with the program's own
// limits and scaling, for a screen the picture fits and a screen it overflows, tiled and
// stretched. Nothing may crash, and what comes back must be drawable as it is.

#include "picturefile.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

// Image decoders warn about every damaged file; thousands of inputs a second would bury a
// finding under them. Fatal messages still end the run.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "picture_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The program decodes inside its QApplication; here one runs on no display. It gets
    // arguments of its own, so that it takes none of libFuzzer's.
    qInstallMessageHandler(quietMessages);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "picture_fuzzer";
    static char *argv[] = { name, nullptr };
    static QApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A common screen, and one so small that most pictures overflow it and take the cut and
    // scaled paths.
    static const QSize Screens[] = { QSize(1920, 1080), QSize(40, 30) };

    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QSize screen : Screens) {
        for (const bool stretched : { false, true }) {
            QBuffer buffer;
            buffer.setData(bytes);
            check(buffer.open(QIODevice::ReadOnly), "the buffer does not open");
            const Platform::DecodedPicture decoded = Platform::decodePicture(&buffer, buffer.size(), screen, stretched);
            if (decoded.image.isNull()) {
                check(!decoded.error.isEmpty(), "no picture and no reason");
                continue;
            }
            check(decoded.error.isEmpty(), "a picture and a reason");
            // Whole when it fits; else stretched to the screen, or cut to its top-left part. A
            // vector picture is drawn at the screen's size when stretched, even a small one.
            const QSize full = decoded.fullSize;
            const QSize size = decoded.image.size();
            const bool fits = full.width() <= screen.width() && full.height() <= screen.height();
            check(stretched ? size == screen || (fits && size == full) : size == (fits ? full : full.boundedTo(screen)),
                  "the picture is not the size it is drawn at");
        }
    }
    return 0;
}
