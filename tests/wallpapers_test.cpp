// The wallpapers users have: Debian's own (desktop-base, SVG and PNG) and GNOME's
// (gnome-backgrounds, WebP and SVG), each shown stretched and tiled and held against a
// rendering of the same file by another decoder as Debian ships it (dwebp, rsvg-convert, Qt's
// PNG reader), within a small mean difference: renderers differ in their edges.

#include "picturefile.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QSize Screen(640, 480);

// The other decoder's picture of file: whole at its own size, or at size when given.
QImage reference(const QString &file, QSize size = QSize())
{
    QTemporaryDir folder;
    const QString out = folder.filePath(QStringLiteral("reference.png"));
    QStringList arguments;
    QString tool;
    if (file.endsWith(QLatin1String(".webp"))) {
        tool = QStringLiteral("dwebp");
        arguments << file << QStringLiteral("-quiet") << QStringLiteral("-o") << out;
    } else if (file.endsWith(QLatin1String(".svg"))) {
        tool = QStringLiteral("rsvg-convert");
        if (size.isValid())
            arguments << QStringLiteral("-w") << QString::number(size.width()) << QStringLiteral("-h") << QString::number(size.height());
        arguments << QStringLiteral("-o") << out << file;
    } else {
        const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
        return size.isValid() ? image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : image;
    }
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    QImage image(out);
    if (size.isValid() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Both over the same backdrop colour (black), so that transparent parts compare alike.
QImage opaque(const QImage &image)
{
    QImage over(image.size(), QImage::Format_RGB32);
    over.fill(Qt::black);
    QPainter painter(&over);
    painter.drawImage(0, 0, image);
    return over;
}

// The mean difference of the two, per channel, over 0 to 255; -1 when their sizes differ.
double meanDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return -1;
    const QImage a = opaque(actual);
    const QImage b = opaque(expected);
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    return double(sum) / (3.0 * a.width() * a.height());
}

} // namespace

class WallpapersTest : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
};

void WallpapersTest::shown_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("stretched");
    const QString gnome = QStringLiteral("/usr/share/backgrounds/gnome/");
    const QString debian = QStringLiteral("/usr/share/desktop-base/emerald-theme/");
    for (const QString &file : { gnome + QStringLiteral("adwaita-l.webp"), gnome + QStringLiteral("truchet-d.webp"),
                                 gnome + QStringLiteral("field-l.svg"), gnome + QStringLiteral("blobs-d.svg"),
                                 debian + QStringLiteral("wallpaper/contents/images/1920x1080.svg"),
                                 debian + QStringLiteral("grub/grub-16x9.png") })
        for (const bool stretched : { true, false })
            QTest::addRow("%s %s", qPrintable(file.section(QLatin1Char('/'), -1)), stretched ? "stretched" : "tiled")
                    << file << stretched;
}

void WallpapersTest::shown()
{
    QFETCH(QString, file);
    QFETCH(bool, stretched);
    QFile picture(file);
    if (!picture.open(QIODevice::ReadOnly))
        QFAIL(qPrintable(file + QStringLiteral(" is not there: the wallpaper packages are part of the test set-up")));
    const Platform::DecodedPicture decoded = Platform::decodePicture(&picture, picture.size(), Screen, stretched);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    // Stretched, at the screen's size; tiled, the top left of its own size.
    const QImage expected = stretched ? reference(file, Screen) : reference(file).copy(QRect(QPoint(), Screen));
    QVERIFY(!expected.isNull());
    const double difference = meanDifference(decoded.image, expected);
    QVERIFY2(difference >= 0 && difference < 3,
             qPrintable(QStringLiteral("%1 x %2 against %3 x %4, mean difference %5")
                                .arg(decoded.image.width()).arg(decoded.image.height())
                                .arg(expected.width()).arg(expected.height()).arg(difference)));
}

QTEST_GUILESS_MAIN(WallpapersTest)
#include "wallpapers_test.moc"
