#pragma once

#include "picturefile.h"

// What the decoders of the picture loader share; the loader's entry point, decodePicture(),
// picks one of them by the file's content.
namespace Platform::Decoders {

/** Why a picture of this size, in a file of fileSize bytes, cannot be shown; empty when it can. */
QString sizeProblem(QSize size, qint64 fileSize);

/**
 * The whole file, for a decoder that takes its input in memory; empty, with why, when the
 * file is larger than such a decoder is given.
 */
QByteArray wholeFile(QIODevice *device, qint64 fileSize, QString *why);

/** A whole, upright picture made to show: scaled to screenSize when larger and stretched, else cut to it. */
QImage fitted(const QImage &image, QSize screenSize, bool stretched);

/** HEIF and AVIF files (the ISO base media file format), through libheif. */
DecodedPicture decodeHeif(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched);

/** SVG and SVGZ files, through librsvg, drawn at the size shown (the screen's, stretched). */
DecodedPicture decodeSvg(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched);

/** JPEG XL files, bare or in their container, through libjxl. */
DecodedPicture decodeJxl(QIODevice *device, qint64 fileSize, QSize screenSize, bool stretched);

} // namespace Platform::Decoders
