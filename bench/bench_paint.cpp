// How long a backdrop refresh takes next to the cheapest thing that touches every pixel of an
// image of the screen's size: one QImage::fill. The ratio, not the milliseconds, is what carries from machine
// to machine. Tiling is meant to stay within 3 fills whatever the tile's size.
//
//   bench_paint            tiling on a 7680 x 4320 screen, then stretching on 3840 x 2160
//   bench_paint --tile     tiling only
//   bench_paint --stretch  a 6000 x 4000 photo stretched to a 3840 x 2160 screen only
//   --runs N               timed runs per case (default 31); the median is reported

#include "backdropsettings.h"
#include "form1.h"
#include "paintbackdrop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Case
{
    QString name;
    std::function<void()> run;
    std::vector<qint64> nanoseconds;
};

double medianMs(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double middle = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    return middle / 1e6;
}

// Runs the cases in turn, round after round, so that a slow spell of the machine hits all of
// them alike; the first case is the baseline the others are divided by.
void measure(std::vector<Case> &cases, int runs)
{
    for (int warmUp = 0; warmUp < 3; ++warmUp)
        for (Case &c : cases)
            c.run();
    QElapsedTimer timer;
    for (int round = 0; round < runs; ++round)
        for (Case &c : cases) {
            timer.start();
            c.run();
            c.nanoseconds.push_back(timer.nsecsElapsed());
        }
    const double baseline = medianMs(cases.front().nanoseconds);
    std::printf("%-40s %12s %8s\n", "case", "median ms", "ratio");
    for (const Case &c : cases) {
        const double ms = medianMs(c.nanoseconds);
        std::printf("%-40s %12.2f %8.2f\n", qPrintable(c.name), ms, ms / baseline);
    }
    std::fflush(stdout);
}

QString savePicture(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37) & 255, (y * 59) & 255, ((x + y) * 17) & 255));
    return image;
}

// Smooth areas and edges, like a photo, rather than noise that no photo has.
QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(230, 200, 150));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv((i * 47) % 360, 120, 200));
        painter.setPen(Qt::NoPen);
        const int d = size.width() / 12;
        painter.drawEllipse((i * 733) % size.width(), (i * 421) % size.height(), d, d * 2 / 3);
    }
    return image;
}

// The baseline fills an image of its own, of the screen's size and format: after a stretch to
// the screen's size the backdrop shares its pixels with the held picture, and filling it
// would first copy them.
Case fillBaseline(QSize screen)
{
    auto target = std::make_shared<QImage>(screen, QImage::Format_RGB32);
    return { QString("fill %1 x %2 (baseline)").arg(screen.width()).arg(screen.height()),
             [target] { target->fill(0xff336699); }, {} };
}

void paintWith(const QString &fileName, int drawMode)
{
    Settings.FileName = fileName;
    Settings.DrawMode = drawMode;
    form1->paintBackdrop();
}

void benchTiling(int runs)
{
    QTemporaryDir dir;
    const QString one = savePicture(dir, "1x1.png", pattern(QSize(1, 1)));
    const QString small = savePicture(dir, "7x5.png", pattern(QSize(7, 5)));
    Form1 form;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("Tiling on a %d x %d screen, %d runs each\n", screen.width(), screen.height(), runs);

    std::vector<Case> cases = {
        fillBaseline(screen),
        { "refresh: 1 x 1 tiled", [&] { paintWith(one, 0); }, {} },
        { "refresh: 7 x 5 tiled", [&] { paintWith(small, 0); }, {} },
    };
    measure(cases, runs);
}

void benchStretching(int runs)
{
    QTemporaryDir dir;
    const QString large = savePicture(dir, "6000x4000.jpg", photo(QSize(6000, 4000)));
    Form1 form;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("Stretching on a %d x %d screen, %d runs each\n", screen.width(), screen.height(), runs);

    std::vector<Case> cases = {
        fillBaseline(screen),
        { "refresh: 6000 x 4000 jpeg stretched", [&] { paintWith(large, 1); }, {} },
        // What Qt alone takes to decode the file at the screen's size: the floor for the refresh.
        { "QImageReader alone, scaled to the screen", [&] {
              QImageReader reader(large);
              reader.setScaledSize(screen);
              if (reader.read().isNull())
                  qFatal("cannot decode %s", qPrintable(large));
          }, {} },
    };
    measure(cases, runs);
}

} // namespace

int main(int argc, char *argv[])
{
    bool tile = true;
    bool stretch = true;
    int runs = 31;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tile"))
            stretch = false;
        else if (!std::strcmp(argv[i], "--stretch"))
            tile = false;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--tile | --stretch] [--runs N]\n", argv[0]);
            return 2;
        }
    }
#ifndef NDEBUG
    std::printf("note: built without NDEBUG; configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo (as scripts/build.sh does) for figures that mean something\n");
#endif

    // The screen size is fixed when the platform starts, so each size needs a process of its
    // own: the stretching run is this same program started again.
    if (tile && stretch) {
        QCoreApplication app(argc, argv);
        const QStringList runArgs = { "--runs", QString::number(runs) };
        const int tiled = QProcess::execute(QCoreApplication::applicationFilePath(), QStringList("--tile") + runArgs);
        std::printf("\n");
        std::fflush(stdout);
        const int stretched = QProcess::execute(QCoreApplication::applicationFilePath(), QStringList("--stretch") + runArgs);
        return tiled != 0 ? tiled : stretched;
    }

    QTemporaryDir configDir;
    const QSize screen = tile ? QSize(7680, 4320) : QSize(3840, 2160);
    const QString config = configDir.filePath("screen.json");
    QFile json(config);
    if (!json.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config));
    json.write(QString(R"({ "screens": [ { "name": "bench", "x": 0, "y": 0, "width": %1, "height": %2,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })")
                       .arg(screen.width()).arg(screen.height()).toUtf8());
    json.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());

    QApplication app(argc, argv);
    if (QGuiApplication::primaryScreen()->size() != screen)
        qFatal("the offscreen platform did not take the %dx%d screen", screen.width(), screen.height());
    if (tile)
        benchTiling(runs);
    else
        benchStretching(runs);
    return 0;
}
