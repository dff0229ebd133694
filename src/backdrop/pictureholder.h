#pragma once

#include <QFile>
#include <QImage>
#include <QSize>
#include <memory>

/** One line on stderr: the picture fileName cannot be shown, and why. */
void reportPictureProblem(const QString &fileName, const QString &why);

// The invisible holder of the decoded picture. A picture larger than the screen is held in
// the form it is drawn (cut or scaled), with its file kept open so that it can be decoded
// again when the mode or the screen changes, even if the file is renamed or deleted meanwhile.
class PictureHolder
{
public:
    /** Decodes fileName for the screen; on failure reports it on stderr and keeps the held picture. */
    bool load(const QString &fileName, QSize screen, bool stretched);
    /** Makes sure the held picture serves the screen and mode, decoding it again if needed. */
    void fitTo(QSize screen, bool stretched);
    void clear();

    bool isEmpty() const { return m_picture.isNull(); }
    /** The held pixels, opaque: transparent parts show the holder's background. */
    const QImage &picture() const { return m_picture; }

private:
    bool decode(QFile &file, const QString &fileName, QSize screen, bool stretched);

    std::unique_ptr<QFile> m_file;
    QString m_fileName;
    QImage m_picture;
    QSize m_fullSize;
    QSize m_decodedFor;
    bool m_decodedStretched = false;
};
