/*
 * Decodes a JPEG XL file held whole in memory by driving libjxl's event loop. The basic info event
 * gives the size, judged by sizeProblem, and whether the picture has alpha. When the decoder asks
 * for an output buffer, it is handed a tightly packed 8-bit RGBA QImage to fill. The full image
 * event ends the loop with that picture converted and fitted to the screen, and any other status
 * ends it with an error.
 */
#include "decoders.h"

#include <jxl/decode.h>

#include <climits>
#include <memory>

namespace Platform::Decoders {

DecodedPicture decodeJxl(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    DecodedPicture result;
    const QByteArray file = wholeFile(device, fileSize, &result.error);
    if (file.isEmpty())
        return result;
    const std::unique_ptr<JxlDecoder, void (*)(JxlDecoder *)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    // The first frame of an animation, upright as the file says (libjxl turns it by default).
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS
        || JxlDecoderSetInput(decoder.get(), reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()))
                != JXL_DEC_SUCCESS) {
        result.error = QStringLiteral("the JPEG XL decoder cannot start");
        return result;
    }
    // With the input closed, a file cut short yields JXL_DEC_NEED_MORE_INPUT instead of a wait for
    // more bytes.
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format { 4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    QImage image;
    bool alpha = false;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info {};
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                break;
            // Clamped so that a width such as 3000000000 becomes INT_MAX, which sizeProblem
            // refuses, instead of wrapping negative.
            const QSize declared(int(qMin<uint32_t>(info.xsize, INT_MAX)), int(qMin<uint32_t>(info.ysize, INT_MAX)));
            result.error = sizeProblem(declared, fileSize);
            if (!result.error.isEmpty())
                return result;
            result.fullSize = declared;
            alpha = info.alpha_bits > 0;
            continue;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            size_t bytes = 0;
            image = QImage(result.fullSize, QImage::Format_RGBA8888);
            // Four 8-bit channels with rows unaligned take width × 4 bytes a row, as RGBA8888
            // does, so 100 × 50 needs 20000 bytes either way.
            if (image.isNull() || JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS
                || bytes != size_t(image.sizeInBytes())
                || JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.bits(), bytes) != JXL_DEC_SUCCESS) {
                result.error = QStringLiteral("there is not enough memory to decode it");
                return result;
            }
            continue;
        }
        case JXL_DEC_FULL_IMAGE:
            result.image = fitted(image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32), screenSize, stretched);
            return result;
        case JXL_DEC_NEED_MORE_INPUT:
            result.error = QStringLiteral("it is damaged: it ends before its picture does");
            return result;
        // Errors, unsubscribed events and a failed basic-info read all leave the switch for the
        // error below.
        default:
            break;
        }
        result.error = QStringLiteral("it is damaged: the JPEG XL decoder cannot read it");
        return result;
    }
}

} // namespace Platform::Decoders
