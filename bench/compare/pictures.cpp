// The pictures of bench/compare.sh, and the pixels each should put on the screen.
//
//   cmp_pictures make DIR
//       Writes DIR/tile-1x1.png and two photo-like JPEGs, DIR/photo-6000x4000.jpg and
//       DIR/photo-12000x8000.jpg (soft colour fields, finer texture and grain; quality 90).
//       Files already there are kept.
//   cmp_pictures points PICTURE tile|stretch WIDTH HEIGHT TOLERANCE OUT [RRGGBB...]
//       Decodes PICTURE and writes to OUT the screen points to watch and the colour each must
//       show when PICTURE is tiled or stretched over a WIDTH x HEIGHT screen. Stretched, a
//       point's colour is the mean of the picture's pixels under it, and points are taken
//       where the picture is smooth, so that any decent scaler lands within TOLERANCE. No
//       point may come within twice TOLERANCE of the colours given after OUT (the screen's
//       colours before the frame).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "cmp_pictures: %s\n", qPrintable(message));
    std::exit(2);
}

void save(const QImage &image, const QString &path, int quality = -1)
{
    QImageWriter writer(path);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
    std::printf("wrote %s (%d x %d, %lld bytes)\n", qPrintable(path), image.width(), image.height(),
                QFileInfo(path).size());
}

// A random field of cellsX x cellsY values, smoothly enlarged to size.
QImage field(std::mt19937 &random, int cellsX, int cellsY, QSize size, int low, int high)
{
    QImage cells(cellsX, cellsY, QImage::Format_RGB32);
    std::uniform_int_distribution<int> value(low, high);
    for (int y = 0; y < cellsY; ++y)
        for (int x = 0; x < cellsX; ++x)
            cells.setPixel(x, y, qRgb(value(random), value(random), value(random)));
    return cells.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage photo(QSize size, unsigned seed)
{
    std::mt19937 random(seed);
    // Broad areas of colour, kept off the screen's reset colours (pure magenta and cyan).
    const QImage broad = field(random, 16, 11, size, 70, 190);
    // Texture a few dozen pixels across, around a middle of 128.
    const QImage texture = field(random, std::max(2, size.width() / 48), std::max(2, size.height() / 48), size, 106, 150);
    QImage out(size, QImage::Format_RGB32);
    std::minstd_rand grain(seed);
    for (int y = 0; y < size.height(); ++y) {
        const auto *b = reinterpret_cast<const QRgb *>(broad.constScanLine(y));
        const auto *t = reinterpret_cast<const QRgb *>(texture.constScanLine(y));
        auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(grain() % 19) - 9;
            auto mix = [&](int broadValue, int textureValue) {
                return std::clamp(broadValue + (textureValue - 128) + n, 0, 255);
            };
            o[x] = qRgb(mix(qRed(b[x]), qRed(t[x])), mix(qGreen(b[x]), qGreen(t[x])), mix(qBlue(b[x]), qBlue(t[x])));
        }
    }
    return out;
}

int make(const QString &dir)
{
    QDir().mkpath(dir);
    const QString tile = dir + QStringLiteral("/tile-1x1.png");
    if (!QFileInfo::exists(tile)) {
        QImage one(1, 1, QImage::Format_RGB32);
        one.setPixel(0, 0, qRgb(40, 170, 100));
        save(one, tile);
    }
    for (const QSize size : { QSize(6000, 4000), QSize(12000, 8000) }) {
        const QString path = dir + QStringLiteral("/photo-%1x%2.jpg").arg(size.width()).arg(size.height());
        if (!QFileInfo::exists(path))
            save(photo(size, unsigned(size.width())), path, 90);
    }
    return 0;
}

struct Expected
{
    int x;
    int y;
    std::array<int, 3> rgb;
};

class Stretched
{
public:
    Stretched(const QImage &picture, QSize screen)
        : m_picture(picture), m_screen(screen)
    {
    }

    // The mean of the picture's pixels that fall under screen pixel (x, y).
    std::array<int, 3> at(int x, int y) const
    {
        const qint64 w = m_picture.width(), h = m_picture.height();
        const int x0 = int(x * w / m_screen.width());
        const int x1 = std::max(x0 + 1, int((x + 1) * w / m_screen.width()));
        const int y0 = int(y * h / m_screen.height());
        const int y1 = std::max(y0 + 1, int((y + 1) * h / m_screen.height()));
        std::array<qint64, 3> sum {};
        for (int sy = y0; sy < y1; ++sy) {
            const auto *row = reinterpret_cast<const QRgb *>(m_picture.constScanLine(sy));
            for (int sx = x0; sx < x1; ++sx) {
                sum[0] += qRed(row[sx]);
                sum[1] += qGreen(row[sx]);
                sum[2] += qBlue(row[sx]);
            }
        }
        const qint64 n = qint64(x1 - x0) * (y1 - y0);
        return { int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n) };
    }

    // How far the colours around (x, y) stray from its own: small where scalers agree.
    int spread(int x, int y) const
    {
        const auto centre = at(x, y);
        int worst = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const auto c = at(x + dx, y + dy);
                for (int i = 0; i < 3; ++i)
                    worst = std::max(worst, std::abs(c[i] - centre[i]));
            }
        return worst;
    }

private:
    const QImage &m_picture;
    QSize m_screen;
};

int distance(const std::array<int, 3> &a, QRgb b)
{
    return std::max({ std::abs(a[0] - qRed(b)), std::abs(a[1] - qGreen(b)), std::abs(a[2] - qBlue(b)) });
}

int points(const QStringList &args)
{
    if (args.size() < 6)
        fail(QStringLiteral("usage: cmp_pictures points PICTURE tile|stretch WIDTH HEIGHT TOLERANCE OUT [RRGGBB...]"));
    const QString path = args[0];
    const bool stretch = args[1] == QLatin1String("stretch");
    const QSize screen(args[2].toInt(), args[3].toInt());
    const int tolerance = args[4].toInt();
    const QString out = args[5];
    std::vector<QRgb> avoid;
    for (int i = 6; i < args.size(); ++i)
        avoid.push_back(QRgb(args[i].toUInt(nullptr, 16)));

    QImageReader::setAllocationLimit(0);
    QImageReader reader(path);
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        fail(QStringLiteral("cannot read %1: %2").arg(path, reader.errorString()));

    // Corners, middle and two more, none where the settings dialog opens (132, 114; 392 x 300).
    const std::vector<QPoint> anchors = { { 40, 40 },     { screen.width() - 41, 40 },
                                          { 40, screen.height() - 41 },
                                          { screen.width() - 41, screen.height() - 41 },
                                          { screen.width() / 2, screen.height() / 2 },
                                          { screen.width() / 4, screen.height() * 3 / 4 },
                                          { screen.width() * 3 / 4, screen.height() / 4 } };
    std::vector<Expected> chosen;
    const Stretched stretched(picture, screen);
    for (const QPoint anchor : anchors) {
        if (!stretch) {
            const QRgb c = picture.pixel(anchor.x() % picture.width(), anchor.y() % picture.height());
            chosen.push_back({ anchor.x(), anchor.y(), { qRed(c), qGreen(c), qBlue(c) } });
            continue;
        }
        int bestSpread = 1 << 30;
        Expected best {};
        for (int dy = -30; dy <= 30; dy += 3)
            for (int dx = -30; dx <= 30; dx += 3) {
                const int x = anchor.x() + dx, y = anchor.y() + dy;
                const auto c = stretched.at(x, y);
                bool clear = true;
                for (const QRgb a : avoid)
                    clear = clear && distance(c, a) > 2 * tolerance;
                const int s = stretched.spread(x, y);
                if (clear && s < bestSpread) {
                    bestSpread = s;
                    best = { x, y, c };
                }
            }
        if (bestSpread > tolerance / 2)
            fail(QStringLiteral("no smooth spot near (%1, %2) in %3").arg(anchor.x()).arg(anchor.y()).arg(path));
        chosen.push_back(best);
    }
    for (const Expected &e : chosen)
        for (const QRgb a : avoid)
            if (distance(e.rgb, a) <= 2 * tolerance)
                fail(QStringLiteral("the picture's colour at (%1, %2) is too near the colour %3")
                             .arg(e.x).arg(e.y).arg(a & 0xffffff, 6, 16, QLatin1Char('0')));

    FILE *file = std::fopen(qPrintable(out), "w");
    if (!file)
        fail(QStringLiteral("cannot write %1").arg(out));
    std::fprintf(file, "# %s %s on %d x %d: x y red green blue tolerance\n", qPrintable(path),
                 stretch ? "stretched" : "tiled", screen.width(), screen.height());
    for (const Expected &e : chosen)
        std::fprintf(file, "%d %d %d %d %d %d\n", e.x, e.y, e.rgb[0], e.rgb[1], e.rgb[2], tolerance);
    std::fclose(file);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        fail(QStringLiteral("usage: cmp_pictures make DIR | points ..."));
    const QString command = args.takeFirst();
    if (command == QLatin1String("make") && args.size() == 1)
        return make(args[0]);
    if (command == QLatin1String("points"))
        return points(args);
    fail(QStringLiteral("unknown command %1").arg(command));
}
