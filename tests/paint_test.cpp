/*
 * Tests how the backdrop is painted from its settings. Each case writes a file name, a back colour
 * and a draw mode into the shared Settings and has the form repaint. It then reads back what is
 * shown with shownImage and checks every screen pixel against the expected tiling, stretching or
 * plain fill. Picture fixtures are saved into one temporary directory, and a single Form1 lives
 * for the whole run, so a held picture carries from one paint to the next and init clears it
 * before each case. Several cases remove or spoil a file after it was shown, to check that the
 * held picture, not the back colour, stays on screen.
 */
#include "shownimage.h"
#include "backdropsettings.h"
#include "backdropwindow.h"
#include "form1.h"
#include "paintbackdrop.h"
#include "testpictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace TestPictures;

namespace {

// The size every check expects; initTestCase fails unless the primary screen has exactly these
// device pixels.
const QSize Screen(1024, 768);

// Only the low 24 bits are printed, as six zero-padded hex digits, so alpha never shows in the
// message.
QString describe(int x, int y, QRgb actual, QRgb expected)
{
    return QString("pixel (%1, %2) is #%3, expected #%4")
            .arg(x).arg(y).arg(actual & 0xffffff, 6, 16, QChar('0')).arg(expected & 0xffffff, 6, 16, QChar('0'));
}

// Tiling: the screen's pixel (x, y) is the picture's (x mod width, y mod height).
void verifyTiled(const QImage &screen, const QImage &picture)
{
    QCOMPARE(screen.size(), Screen);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            // A picture larger than the screen never wraps: for 1500 x 1000, x % 1500 is just x,
            // so the screen shows the picture's top-left 1024 x 768.
            const QRgb expected = picture.pixel(x % picture.width(), y % picture.height());
            if (screen.pixel(x, y) != expected)
                QFAIL(qPrintable(describe(x, y, screen.pixel(x, y), expected)));
        }
}

// Stretching a quadrant picture: away from the split lines (by more than the scaling
// filter reaches) every pixel has its quadrant's exact colour, and all four corners show.
void verifyStretched(const QImage &screen, QSize picture)
{
    QCOMPARE(screen.size(), Screen);
    // Picture pixels per screen pixel: a 2048-wide picture gives 2.0, a 100-wide one about 0.098.
    const double scaleX = double(picture.width()) / Screen.width();
    const double scaleY = double(picture.height()) / Screen.height();
    // Integer halves: a 7-wide picture splits at 3, and a 1 x 1 one at 0, where no line is skipped
    // and every pixel expects quadrantColour(true, true).
    const double splitX = picture.width() / 2;
    const double splitY = picture.height() / 2;
    // Enlarging interpolates between the two nearest pixels; shrinking averages over the scale.
    const double reachX = scaleX <= 1 ? 1.0 : 2 * scaleX + 1;
    // For 2048 across, reachX is 5, so columns whose centre maps within 5 picture pixels of 1024,
    // x from 509 to 514, go unchecked.
    const double reachY = scaleY <= 1 ? 1.0 : 2 * scaleY + 1;
    qint64 checked = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const double sy = (y + 0.5) * scaleY;
        if (splitY > 0 && std::abs(sy - splitY) <= reachY)
            continue;
        for (int x = 0; x < screen.width(); ++x) {
            const double sx = (x + 0.5) * scaleX;
            if (splitX > 0 && std::abs(sx - splitX) <= reachX)
                continue;
            const QRgb expected = quadrantColour(sx >= splitX, sy >= splitY).rgb();
            if (screen.pixel(x, y) != expected)
                QFAIL(qPrintable(describe(x, y, screen.pixel(x, y), expected)));
            ++checked;
        }
    }
    // Keeps the skipping near split lines from passing a result that checked almost nothing.
    QVERIFY2(checked > qint64(Screen.width()) * Screen.height() / 3, "too few pixels away from the split lines");
}

// Every screen pixel must equal the colour's opaque rgb(); stops at the first that differs.
void verifyFilled(const QImage &screen, QColor colour)
{
    QCOMPARE(screen.size(), Screen);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) != colour.rgb())
                QFAIL(qPrintable(describe(x, y, screen.pixel(x, y), colour.rgb())));
}

} // namespace

class PaintTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void drawModes_data();
    void drawModes();

    void colourAloneWithoutPicture();
    void missingFileKeepsHeldPicture();
    void missingFileKeepsLargePictureWhole();
    void emptyNameClearsPicture();
    void undecodableFileKeepsHeldPicture();
    void existenceTestTakesNamesLiterally();
    void transparentPixelsShowHolderBackground();

private:
    void paint(const QString &fileName, int32_t backColor, int32_t drawMode);

    // One form for all cases, so whatever it holds survives from one case to the next.
    std::unique_ptr<Form1> m_form;
    QTemporaryDir m_dir;
};

void PaintTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_form = std::make_unique<Form1>();
    // Run also on scaled screens: whatever the scale, the backdrop is drawn in device pixels.
    QCOMPARE(Platform::screenPixels(QGuiApplication::primaryScreen()), Screen);
}

void PaintTest::init()
{
    // An empty name clears any picture held from the previous case, so each case starts with
    // nothing held.
    paint(QString(), 0, 0);
}

void PaintTest::paint(const QString &fileName, int32_t backColor, int32_t drawMode)
{
    // paintBackdrop reads the shared Settings, so they must be set before the call.
    Settings = BackdropSettings{ fileName, backColor, drawMode };
    form1->paintBackdrop();
}

void PaintTest::drawModes_data()
{
    QTest::addColumn<int>("drawMode");
    QTest::addColumn<QSize>("size");
    const QList<QPair<const char *, QSize>> sizes = {
        { "1x1", QSize(1, 1) },
        { "smaller, divides", QSize(256, 256) },
        { "smaller, does not divide", QSize(100, 60) },
        { "odd and narrow", QSize(7, 5) },
        { "equal", QSize(1024, 768) },
        { "larger, divides", QSize(2048, 1536) },
        { "larger, does not divide", QSize(1500, 1000) },
        { "wider, shorter", QSize(2000, 100) },
        { "narrower, taller", QSize(90, 1000) },
    };
    // Any mode but 0 is checked as stretched; 3 modes by 9 sizes give 27 rows.
    for (const int mode : { 0, 1, -3 })
        for (const auto &[name, size] : sizes)
            QTest::addRow("mode %d, %s", mode, name) << mode << size;
}

void PaintTest::drawModes()
{
    QFETCH(int, drawMode);
    QFETCH(QSize, size);
    // Tiling is checked pixel for pixel, so a fine pattern; stretching is checked by area, so four
    // flat quadrants.
    const QImage picture = drawMode == 0 ? pattern(size) : quadrants(size);
    paint(save(m_dir.path(), "drawmodes.bmp", picture), 0x123456, drawMode);
    if (drawMode == 0)
        verifyTiled(shownImage(*m_form), picture);
    else
        verifyStretched(shownImage(*m_form), size);
}

void PaintTest::colourAloneWithoutPicture()
{
    // The file never existed and init left nothing held, so only the colour shows.
    paint(m_dir.path() + "/never-there.bmp", PackColour(255, 128, 0), 0);
    verifyFilled(shownImage(*m_form), QColor(255, 128, 0));
}

void PaintTest::missingFileKeepsHeldPicture()
{
    const QImage picture = quadrants(QSize(100, 60));
    const QString path = save(m_dir.path(), "kept.bmp", picture);
    paint(path, 0, 0);
    verifyTiled(shownImage(*m_form), picture);

    QVERIFY(QFile::remove(path));
    // With the file gone, the same name still shows the held picture, now in the new mode, and not
    // the blue or green back colour.
    paint(path, PackColour(0, 0, 255), 1);
    verifyStretched(shownImage(*m_form), picture.size());
    paint(path, PackColour(0, 255, 0), 0);
    verifyTiled(shownImage(*m_form), picture);
}

void PaintTest::missingFileKeepsLargePictureWhole()
{
    // Held cut to the screen for tiling; stretching after the file is gone must still
    // show all four quadrants, not the cut.
    const QImage picture = quadrants(QSize(2048, 1536));
    const QString path = save(m_dir.path(), "large.bmp", picture);
    paint(path, 0, 0);
    // Tiled at 2048 x 1536, the 1024 x 768 screen shows only the top-left quadrant, one flat
    // colour.
    verifyFilled(shownImage(*m_form), quadrantColour(false, false));

    QVERIFY(QFile::remove(path));
    paint(path, 0, 1);
    verifyStretched(shownImage(*m_form), picture.size());
}

void PaintTest::emptyNameClearsPicture()
{
    paint(save(m_dir.path(), "cleared.bmp", pattern(QSize(30, 30))), 0, 0);
    paint(QString(), PackColour(10, 20, 30), 0);
    verifyFilled(shownImage(*m_form), QColor(10, 20, 30));
    // Clearing empties the form's Picture1 too, not only the screen.
    QVERIFY(m_form->Picture1.isEmpty());
}

void PaintTest::undecodableFileKeepsHeldPicture()
{
    const QImage picture = pattern(QSize(33, 17));
    paint(save(m_dir.path(), "good.bmp", picture), 0, 0);

    for (const QByteArray &content : { QByteArray(), QByteArray("not a picture at all"),
                                      QByteArray("BM\x10\x00\x00\x00garbage", 13) }) {
        // Each pass truncates and rewrites the same file: empty, plain text, then a short file
        // that starts with a bitmap signature.
        QFile bad(m_dir.path() + "/bad.bmp");
        QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(content);
        bad.close();
        paint(bad.fileName(), 0, 0);
        verifyTiled(shownImage(*m_form), picture);
    }
}

void PaintTest::existenceTestTakesNamesLiterally()
{
    const QImage picture = pattern(QSize(40, 40));
    paint(save(m_dir.path(), "held.bmp", picture), 0, 0);
    // Another picture that a wildcard would match, a folder and a symlink to a folder.
    save(m_dir.path(), "wild1.bmp", quadrants(QSize(10, 10)));
    QVERIFY(QDir(m_dir.path()).mkdir("folder.bmp"));
    QVERIFY(QFile::link(m_dir.path() + "/folder.bmp", m_dir.path() + "/link.bmp"));
    // None of these names exists as written, and folder.bmp and link.bmp are not files, so the
    // held picture stays.
    for (const char *name : { "wild?.bmp", "wild*.bmp", "wild[1].bmp", "folder.bmp", "link.bmp" }) {
        paint(m_dir.path() + "/" + name, 0, 0);
        verifyTiled(shownImage(*m_form), picture);
    }

    // A symlink to a picture and a name starting with a dot are ordinary files.
    const QImage other = pattern(QSize(21, 13));
    QVERIFY(QFile::link(save(m_dir.path(), ".hidden.bmp", other), m_dir.path() + "/to-hidden.bmp"));
    paint(m_dir.path() + "/to-hidden.bmp", 0, 0);
    verifyTiled(shownImage(*m_form), other);
}

void PaintTest::transparentPixelsShowHolderBackground()
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    // Top half opaque; the bottom half stays fully transparent.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            icon.setPixel(x, y, qRgb(200, 0, 100));
    paint(save(m_dir.path(), "half.ico", icon), PackColour(0, 255, 0), 0);

    // Not the backdrop's colour: the picture holder's own, which the program never sets, the
    // toolkit's default window grey.
    const QColor holderBackground(239, 239, 239);
    QImage expected(32, 32, QImage::Format_RGB32);
    expected.fill(holderBackground);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            expected.setPixel(x, y, qRgb(200, 0, 100));
    // The 32 x 32 picture repeats 32 times across and 24 times down the screen.
    verifyTiled(shownImage(*m_form), expected);
}

QTEST_MAIN(PaintTest)
#include "paint_test.moc"
