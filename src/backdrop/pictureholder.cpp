/*
 * Keeps one decoded picture for the backdrop as opaque RGB32 and reports each failure as one line
 * on stderr. load opens the file through the platform layer and decodes it; a failed load leaves
 * the held picture and file as they were. fitTo decodes again from the kept file, rewound to its
 * start, only when a cut or scaled picture was made for another screen size or mode. clear drops
 * everything.
 */
#include "pictureholder.h"

#include "picturefile.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <cstdio>

namespace {

// One line on stderr, whatever the name holds.
QByteArray printable(const QString &text)
{
    // Each control byte or DEL becomes \x and two hex digits, so a newline (0x0a) prints as \x0a
    // and the report stays on one line; UTF-8 bytes above 0x7f pass unchanged.
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (uchar(c) < 0x20 || c == 0x7f)
            out += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// The holder's background colour is never set, so transparent pixels of icons and GIFs
// show the toolkit's default background.
QImage onHolderBackground(const QImage &image)
{
    // Pictures without alpha only change format; the others are painted over the palette's window
    // colour.
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(QGuiApplication::palette().color(QPalette::Window));
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    return opaque;
}

} // namespace

void reportPictureProblem(const QString &fileName, const QString &why)
{
    std::fprintf(stderr, "moodbackdrop: cannot show the picture \"%s\": %s\n",
                 printable(fileName).constData(), printable(why).constData());
}

bool PictureHolder::load(const QString &fileName, QSize screen, bool stretched)
{
    auto file = std::make_unique<QFile>();
    QString error;
    if (!Platform::openRegularFile(fileName, *file, &error)) {
        reportPictureProblem(fileName, error);
        return false;
    }
    if (!decode(*file, fileName, screen, stretched))
        return false;
    // The file is taken only after a good decode, so a non-empty picture always has an open file
    // for fitTo to read again.
    m_file = std::move(file);
    m_fileName = fileName;
    return true;
}

void PictureHolder::fitTo(QSize screen, bool stretched)
{
    const bool whole = m_picture.size() == m_fullSize;
    if (isEmpty() || whole || (m_decodedFor == screen && m_decodedStretched == stretched))
        return;
    // On failure the form we have is still drawn.
    if (m_file->seek(0))
        decode(*m_file, m_fileName, screen, stretched);
}

void PictureHolder::clear()
{
    m_file.reset();
    m_fileName.clear();
    m_picture = QImage();
    m_fullSize = QSize();
}

bool PictureHolder::decode(QFile &file, const QString &fileName, QSize screen, bool stretched)
{
    const auto decoded = Platform::decodePicture(&file, file.size(), screen, stretched);
    if (decoded.image.isNull()) {
        reportPictureProblem(fileName, decoded.error);
        return false;
    }
    m_picture = onHolderBackground(decoded.image);
    m_fullSize = decoded.fullSize;
    m_decodedFor = screen;
    m_decodedStretched = stretched;
    return true;
}
