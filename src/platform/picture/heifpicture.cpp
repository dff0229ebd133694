/*
 * Decodes a HEIF or AVIF file held whole in memory with libheif. The primary picture's declared
 * size is judged by sizeProblem before anything is decoded. The picture is then decoded to
 * interleaved 8-bit RGB, or RGBA when it has alpha, checked against that size, copied into a
 * QImage and fitted to the screen. Each libheif object is owned by a unique_ptr with its release
 * function, so every early return frees what was made so far.
 */
#include "decoders.h"

#include <libheif/heif.h>

#include <memory>

namespace Platform::Decoders {

DecodedPicture decodeHeif(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    DecodedPicture result;
    const QByteArray file = wholeFile(device, fileSize, &result.error);
    if (file.isEmpty())
        return result;
    // Declared after file so it is destroyed first: the context reads file's bytes in place,
    // without a copy of its own.
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    const auto failed = [&](const heif_error &error) {
        if (error.code == heif_error_Ok)
            return false;
        result.error = QString::fromUtf8(error.message);
        return true;
    };
    if (!context || failed(heif_context_read_from_memory_without_copy(context.get(), file.constData(), size_t(file.size()), nullptr)))
        return result;
    heif_image_handle *primary = nullptr;
    if (failed(heif_context_get_primary_image_handle(context.get(), &primary)))
        return result;
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(primary, heif_image_handle_release);

    // The size as shown: the file's turns and mirrors applied, as libheif applies them.
    const QSize declared(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    // Judged before decoding, so a file claiming a huge picture is refused before libheif takes
    // the memory for it.
    result.error = sizeProblem(declared, fileSize);
    if (!result.error.isEmpty())
        return result;
    heif_image *decoded = nullptr;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    if (failed(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)))
        return result;
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(decoded, heif_image_release);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const QSize size(heif_image_get_width(image.get(), heif_channel_interleaved),
                     heif_image_get_height(image.get(), heif_channel_interleaved));
    // The plane is wrapped below at its decoded size, while sizeProblem judged the declared one
    // and fullSize reports it: the two must agree.
    if (!pixels || size != declared) {
        result.error = QStringLiteral("it is damaged: its picture is not the size it declares");
        return result;
    }
    // Copied out of libheif's buffer, which goes with the image.
    const QImage wrapped(pixels, size.width(), size.height(), stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    result.image = fitted(wrapped.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32), screenSize, stretched);
    result.fullSize = declared;
    return result;
}

} // namespace Platform::Decoders
