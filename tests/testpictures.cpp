/*
 * Builds test images whose every pixel follows from its coordinates, so a test can work out what
 * the backdrop should show, and writes them to disk for the program to load.
 */
#include "testpictures.h"

#include <QTest>

namespace TestPictures {

QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Each channel mixes x and y differently modulo 256: (0,0) is (0,0,0), (1,0) is (37,5,1) and
    // (0,1) is (11,53,3), so horizontal and vertical neighbours differ.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x + y * 3) % 256));
    return image;
}

QColor quadrantColour(bool right, bool bottom)
{
    static const QColor colours[2][2] = { { QColor(250, 20, 20), QColor(20, 250, 20) },
                                          { QColor(20, 20, 250), QColor(250, 250, 20) } };
    // Indexed [bottom][right]: top left red, top right green, bottom left blue, bottom right
    // yellow.
    return colours[bottom][right];
}

QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // With an odd width the middle column goes right: width 5 splits at 5/2 = 2, so columns 2 to 4
    // count as right.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, quadrantColour(x >= size.width() / 2, y >= size.height() / 2).rgb());
    return image;
}

QString save(const QString &folder, const QString &name, const QImage &image)
{
    const QString path = folder + QLatin1Char('/') + name;
    // qFail only records the failure and does not return as QFAIL does, so the path is returned
    // either way.
    if (!image.save(path))
        QTest::qFail(qPrintable("cannot write test picture " + path), __FILE__, __LINE__);
    return path;
}

} // namespace TestPictures
