// glib's headers first: they name a member "signals", which Qt's headers make a keyword.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include "decoders.h"

#include <cmath>
#include <memory>

namespace Platform::Decoders {

namespace {

struct Unref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

} // namespace

DecodedPicture decodeSvg(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched)
{
    DecodedPicture result;
    const QByteArray file = wholeFile(device, fileSize, &result.error);
    if (file.isEmpty())
        return result;
    GError *error = nullptr;
    // Compressed (SVGZ) or not, librsvg tells by itself. Read with no base file, the document
    // may not reach any other file; it may hold what a desktop's wallpaper holds (gradients,
    // filters, embedded pictures), which Qt's SVG reader, of SVG Tiny, leaves out.
    const std::unique_ptr<RsvgHandle, Unref> handle(
            rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(file.constData()), gsize(file.size()), &error));
    if (!handle) {
        result.error = QStringLiteral("it is damaged: %1").arg(QString::fromUtf8(error ? error->message : "not an SVG document"));
        if (error)
            g_error_free(error);
        return result;
    }
    // Its own size, where it says one in absolute units; else that of its view box.
    double width = 0;
    double height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean hasViewBox = FALSE;
        RsvgRectangle viewBox {};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
        width = hasViewBox ? viewBox.width : 0;
        height = hasViewBox ? viewBox.height : 0;
    }
    if (!(width >= 1 && height >= 1 && width < 1e6 && height < 1e6)) {
        result.error = QStringLiteral("it is damaged: it has no size to draw it at");
        return result;
    }
    const QSize declared(int(std::lround(width)), int(std::lround(height)));
    // Drawn at the size it is shown: the screen's when stretched; tiled, its own, of which
    // only the part on the screen is drawn.
    const QSize drawn = stretched ? screenSize : declared.boundedTo(screenSize);
    QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        result.error = QStringLiteral("there is not enough memory to draw it");
        return result;
    }
    image.fill(Qt::transparent);
    cairo_surface_t *surface = cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, image.width(),
                                                                   image.height(), int(image.bytesPerLine()));
    cairo_t *cairo = cairo_create(surface);
    // Stretched over the screen whatever its own proportions, as every picture is: drawn at
    // its own size, through a scale of the screen's to its own each way.
    if (stretched)
        cairo_scale(cairo, screenSize.width() / width, screenSize.height() / height);
    const RsvgRectangle viewport { 0, 0, width, height };
    const bool drawnWell = rsvg_handle_render_document(handle.get(), cairo, &viewport, &error);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    if (!drawnWell) {
        result.error = QStringLiteral("it is damaged: %1").arg(QString::fromUtf8(error ? error->message : "it cannot be drawn"));
        if (error)
            g_error_free(error);
        return result;
    }
    result.image = image.convertToFormat(QImage::Format_ARGB32);
    result.fullSize = declared;
    return result;
}

} // namespace Platform::Decoders
