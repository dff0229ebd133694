// The backdrop on a real X desktop: a private Xvfb with openbox, the program as users start
// it, and a "game" window of the test's own that should never lose the screen or the
// keyboard to the backdrop.
#include "xsession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <memory>

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
const QString Application = QStringLiteral("Moodbackdrop");
const QByteArray WindowClass = "moodbackdrop";

// Where the game sits; everything the tests click or sample lies outside it.
const QRect GameRect(300, 200, 320, 240);
const QPoint OnBackdrop(900, 650);

// Only run out when something is broken.
constexpr int Bound = 10000;
// The keeper acts every 50 ms: this is several of its turns.
constexpr int WatchMs = 400;
// How long the backdrop may be seen above the game after someone lifts it.
constexpr int BackBelowMs = 100;

enum class Look { Colour, Tiled, Stretched };
enum class Lift { RaiseWindow, RaiseFrame, RestackMessage, ActivateMessage, BelowRemovedAndRaised, RightClick, MiddleClick };
enum class Clicks { None, Right, Middle };

QByteArray store(const QString &fileName, int backColor, int drawMode)
{
    return QStringLiteral("[Settings]\nFileName=%1\nBackColor=%2\nDrawMode=%3\n")
            .arg(fileName).arg(backColor).arg(drawMode).toUtf8();
}

// Two colours in an irregular pattern, of a size that divides neither screen side: a tile
// started anywhere but the top-left corner, or cut wrongly at an edge, shows.
QImage tilePicture()
{
    QImage picture(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, (x * x + 3 * y + x * y) % 5 < 2 ? qRgb(200, 30, 40) : qRgb(20, 90, 220));
    return picture;
}

// Stretched, each corner pixel becomes a block of about 200 x 190 in its own colour.
QImage cornerPicture()
{
    QImage picture(5, 4, QImage::Format_RGB32);
    picture.fill(qRgb(128, 128, 128));
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(4, 0, qRgb(0, 255, 0));
    picture.setPixel(0, 3, qRgb(0, 0, 255));
    picture.setPixel(4, 3, qRgb(255, 255, 255));
    return picture;
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
            && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct FileState
{
    QByteArray content;
    timespec modified {};
    bool operator==(const FileState &other) const
    {
        return content == other.content && modified.tv_sec == other.modified.tv_sec
                && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState fileState(const QString &name)
{
    FileState state;
    QFile file(name);
    if (file.open(QIODevice::ReadOnly))
        state.content = file.readAll();
    struct stat info {};
    if (::stat(QFile::encodeName(name).constData(), &info) == 0)
        state.modified = info.st_mtim;
    return state;
}

} // namespace

Q_DECLARE_METATYPE(Look)
Q_DECLARE_METATYPE(Lift)
Q_DECLARE_METATYPE(Clicks)

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void showsStoredLook_data();
    void showsStoredLook();
    void staysBelowGame_data();
    void staysBelowGame();
    void marksItselfAsBackdrop();
    void gameKeepsFocus_data();
    void gameKeepsFocus();
    void leftClickQuitsWithoutWriting();

private:
    void startDesktop(const QByteArray &store);
    QList<QPoint> samplePoints();

    std::unique_ptr<XSession> m_session;
    QTemporaryDir m_pictures;
    xcb_window_t m_game = XCB_WINDOW_NONE;
    xcb_window_t m_backdrop = XCB_WINDOW_NONE;
};

void DesktopTest::initTestCase()
{
    QVERIFY(m_pictures.isValid());
    m_session = std::make_unique<XSession>(WindowManager::Openbox);
    QVERIFY2(m_session->start(), qPrintable(m_session->errorString()));
}

void DesktopTest::cleanup()
{
    m_session->stopProgram();
    if (m_game != XCB_WINDOW_NONE)
        m_session->destroyWindow(m_game);
    m_game = m_backdrop = XCB_WINDOW_NONE;
    // The next test starts on an empty desktop.
    QVERIFY(waitUntil([this] { return m_session->clientListStacking().isEmpty(); }, Bound));
}

void DesktopTest::cleanupTestCase()
{
    m_session.reset();
}

// The game runs first and has the focus; then the backdrop starts, as when a user changes
// the backdrop in the middle of a game.
void DesktopTest::startDesktop(const QByteArray &store)
{
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(waitUntil([this] { return m_session->activeWindow() == m_game; }, Bound),
             "the window manager did not focus the game");
    QVERIFY2(m_session->startProgram(Program, Application, store), qPrintable(m_session->errorString()));
    QVERIFY2(waitUntil([this] {
                 m_backdrop = m_session->findProgramWindow(WindowClass);
                 return m_backdrop != XCB_WINDOW_NONE && m_session->clientListStacking().contains(m_backdrop);
             }, Bound),
             qPrintable(QStringLiteral("no managed backdrop window appeared (program %1, exit code %2)")
                                .arg(m_session->program()->state() == QProcess::Running ? "running" : "ended")
                                .arg(m_session->program()->exitCode())));
}

QList<QPoint> DesktopTest::samplePoints()
{
    // The game's frame with a margin for its shadow-free but bordered decoration.
    const QRect game = m_session->geometry(m_game, true).adjusted(-2, -2, 2, 2);
    QList<int> xs, ys;
    for (int x = 0; x < XSession::ScreenWidth; x += 31)
        xs.append(x);
    xs.append(XSession::ScreenWidth - 1);
    for (int y = 0; y < XSession::ScreenHeight; y += 29)
        ys.append(y);
    ys.append(XSession::ScreenHeight - 1);
    QList<QPoint> points;
    for (const int y : ys)
        for (const int x : xs)
            if (!game.contains(x, y))
                points.append(QPoint(x, y));
    return points;
}

void DesktopTest::showsStoredLook_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<Look>("look");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QRgb>("colour");

    const QString tile = m_pictures.filePath(QStringLiteral("tile.bmp"));
    const QString corners = m_pictures.filePath(QStringLiteral("corners.bmp"));
    QVERIFY(tilePicture().save(tile, "BMP"));
    QVERIFY(cornerPicture().save(corners, "BMP"));

    // 33023 is 255 + 256 * 128: red comes first in the packed number.
    QTest::newRow("orange") << store(QString(), 33023, 0) << Look::Colour << QImage() << qRgb(255, 128, 0);
    QTest::newRow("azure") << store(QString(), 16744448, 0) << Look::Colour << QImage() << qRgb(0, 128, 255);
    QTest::newRow("tiled") << store(tile, 33023, 0) << Look::Tiled << tilePicture() << qRgb(255, 128, 0);
    QTest::newRow("stretched") << store(corners, 33023, 1) << Look::Stretched << cornerPicture() << qRgb(255, 128, 0);
}

void DesktopTest::showsStoredLook()
{
    QFETCH(QByteArray, store);
    QFETCH(Look, look);
    QFETCH(QImage, picture);
    QFETCH(QRgb, colour);

    startDesktop(store);
    if (QTest::currentTestFailed())
        return;

    // What each sampled point should show.
    QList<QPair<QPoint, QRgb>> expected;
    int tolerance = 0;
    if (look == Look::Stretched) {
        // Only block centres: smooth scaling blends colours where blocks meet.
        const int w = picture.width();
        const int h = picture.height();
        for (const QPoint corner : { QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1) }) {
            const QPoint centre(int((corner.x() + 0.5) * XSession::ScreenWidth / w),
                                int((corner.y() + 0.5) * XSession::ScreenHeight / h));
            expected.append({ centre, picture.pixel(corner) });
        }
        tolerance = 4;
    } else {
        for (const QPoint point : samplePoints()) {
            const QRgb shown = look == Look::Tiled
                    ? picture.pixel(point.x() % picture.width(), point.y() % picture.height())
                    : colour;
            expected.append({ point, shown });
        }
    }

    QString mismatch;
    const bool shown = waitUntil([&] {
        const QImage screen = m_session->grab();
        if (screen.isNull()) {
            mismatch = QStringLiteral("the screen could not be read");
            return false;
        }
        for (const auto &[point, want] : expected) {
            const QRgb got = screen.pixel(point);
            if (!near(got, want, tolerance)) {
                mismatch = QStringLiteral("at (%1,%2): %3, expected %4")
                                   .arg(point.x()).arg(point.y()).arg(describe(got), describe(want));
                return false;
            }
        }
        return true;
    }, Bound);
    QVERIFY2(shown, qPrintable(mismatch));
}

void DesktopTest::staysBelowGame_data()
{
    QTest::addColumn<Lift>("lift");
    // Openbox keeps a window in its bottom layer under every normal window, whoever asks to
    // raise it: then the backdrop may not show above the game even for a moment.
    QTest::addColumn<bool>("keptInBottomLayer");

    // Requests a program or pager might send...
    QTest::newRow("raise window") << Lift::RaiseWindow << true;
    QTest::newRow("raise frame") << Lift::RaiseFrame << true;
    QTest::newRow("_NET_RESTACK_WINDOW") << Lift::RestackMessage << true;
    QTest::newRow("_NET_ACTIVE_WINDOW") << Lift::ActivateMessage << true;
    // ...also after a pager has taken it out of the bottom layer, where the window manager
    // no longer keeps it down and only the program's own lowering does...
    QTest::newRow("below removed, raised") << Lift::BelowRemovedAndRaised << false;
    // ...and the user's clicks, which window managers answer by raising (and which open the
    // settings dialog).
    QTest::newRow("right click") << Lift::RightClick << true;
    QTest::newRow("middle click") << Lift::MiddleClick << true;
}

void DesktopTest::staysBelowGame()
{
    QFETCH(Lift, lift);
    QFETCH(bool, keptInBottomLayer);

    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_session->isBelow(m_backdrop, m_game), "the backdrop started above the game");

    constexpr uint32_t FromPager = 2;
    constexpr uint32_t Above = 0;
    constexpr uint32_t Remove = 0;
    const uint32_t stackAbove[] = { XCB_STACK_MODE_ABOVE };
    if (lift == Lift::BelowRemovedAndRaised) {
        const xcb_atom_t below = m_session->atom("_NET_WM_STATE_BELOW");
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, below, 0, FromPager, 0 });
        QVERIFY2(waitUntil([&] {
                     return !m_session->netWmState(m_backdrop).contains(below) && m_session->isBelow(m_backdrop, m_game);
                 }, Bound),
                 "the backdrop did not settle below the game outside the bottom layer");
    }
    QElapsedTimer clock;
    clock.start();
    switch (lift) {
    case Lift::RaiseWindow:
        xcb_configure_window(m_session->connection(), m_backdrop, XCB_CONFIG_WINDOW_STACK_MODE, stackAbove);
        m_session->sync();
        break;
    case Lift::RaiseFrame:
        xcb_configure_window(m_session->connection(), m_session->topLevelOf(m_backdrop),
                             XCB_CONFIG_WINDOW_STACK_MODE, stackAbove);
        m_session->sync();
        break;
    case Lift::ActivateMessage:
        m_session->sendRootMessage(m_backdrop, "_NET_ACTIVE_WINDOW", { FromPager, XCB_CURRENT_TIME, m_game, 0, 0 });
        break;
    case Lift::RestackMessage:
    case Lift::BelowRemovedAndRaised:
        m_session->sendRootMessage(m_backdrop, "_NET_RESTACK_WINDOW", { FromPager, XCB_WINDOW_NONE, Above, 0, 0 });
        break;
    case Lift::RightClick:
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_3);
        break;
    case Lift::MiddleClick:
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_2);
        break;
    }

    // A sample's time is when it was started: what it saw was true at that time or later.
    qint64 firstAbove = -1;
    qint64 lastAbove = -1;
    while (clock.elapsed() < WatchMs) {
        const qint64 at = clock.elapsed();
        if (!m_session->isBelow(m_backdrop, m_game)) {
            if (firstAbove < 0)
                firstAbove = at;
            lastAbove = at;
        }
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    if (firstAbove >= 0)
        qInfo("the backdrop was above the game from %lld ms to %lld ms", firstAbove, lastAbove);
    if (keptInBottomLayer)
        QVERIFY2(firstAbove < 0, "the backdrop showed above the game");
    QVERIFY2(lastAbove < BackBelowMs,
             qPrintable(QStringLiteral("the backdrop was still above the game %1 ms after it was lifted").arg(lastAbove)));
    QVERIFY(m_session->isBelow(m_backdrop, m_game));
}

void DesktopTest::marksItselfAsBackdrop()
{
    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;

    const QList<xcb_atom_t> state = m_session->netWmState(m_backdrop);
    for (const char *name : { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_BELOW",
                              "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" })
        QVERIFY2(state.contains(m_session->atom(name)), name);
    QCOMPARE(m_session->geometry(m_backdrop), QRect(0, 0, XSession::ScreenWidth, XSession::ScreenHeight));

    // Input False tells the window manager never to give it the keyboard.
    const WmHints hints = m_session->wmHints(m_backdrop);
    QVERIFY2(hints.present && hints.hasInput, "WM_HINTS does not say whether it takes input");
    QVERIFY(!hints.input);
}

void DesktopTest::gameKeepsFocus_data()
{
    QTest::addColumn<Clicks>("clicks");

    QTest::newRow("keeper only") << Clicks::None;
    // These open the settings dialog.
    QTest::newRow("right click") << Clicks::Right;
    QTest::newRow("middle click") << Clicks::Middle;
}

void DesktopTest::gameKeepsFocus()
{
    QFETCH(Clicks, clicks);

    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    // Started over a focused game, the backdrop must not take the focus either.
    QCOMPARE(m_session->activeWindow(), m_game);
    QCOMPARE(m_session->inputFocus(), m_game);

    if (clicks == Clicks::Right)
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_3);
    else if (clicks == Clicks::Middle)
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_2);

    // Without a click the game keeps the focus throughout. A click opens the dialog, and while
    // the focus moves over to it there may be moments with no active window; but never may
    // the backdrop be active or focused, and in the end the game or the dialog has the focus.
    auto mayHaveFocus = [&](xcb_window_t window) {
        return clicks == Clicks::None ? window == m_game : window != m_backdrop;
    };
    xcb_window_t active = XCB_WINDOW_NONE;
    xcb_window_t focus = XCB_WINDOW_NONE;
    QVERIFY2(holdsFor([&] {
                 active = m_session->activeWindow();
                 focus = m_session->inputFocus();
                 return mayHaveFocus(active) && mayHaveFocus(focus);
             }, WatchMs),
             qPrintable(QStringLiteral("the focus went to 0x%1, the active window is 0x%2 (game 0x%3, backdrop 0x%4)")
                                .arg(focus, 0, 16).arg(active, 0, 16).arg(m_game, 0, 16).arg(m_backdrop, 0, 16)));
    if (clicks != Clicks::None) {
        QVERIFY2(waitUntil([&] {
                     focus = m_session->inputFocus();
                     return focus == m_game
                             || (focus != m_backdrop && m_session->programWindows(WindowClass).contains(focus));
                 }, Bound),
                 qPrintable(QStringLiteral("the focus went to 0x%1").arg(focus, 0, 16)));
    }
}

void DesktopTest::leftClickQuitsWithoutWriting()
{
    const QString picture = m_pictures.filePath(QStringLiteral("quit.bmp"));
    QVERIFY(tilePicture().save(picture, "BMP"));
    startDesktop(store(picture, 33023, 0));
    if (QTest::currentTestFailed())
        return;

    // An old time stamp: a rewrite shows even when it copies the content and is quick.
    const QString storeFile = m_session->storeFile();
    {
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    }
    const FileState before = fileState(storeFile);
    const QStringList filesBefore = QDir(QFileInfo(storeFile).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden);

    // Clicked once it shows the picture: up and running.
    const QImage tile = tilePicture();
    QVERIFY(waitUntil([&] {
        const QImage screen = m_session->grab(QRect(OnBackdrop, QSize(1, 1)));
        return !screen.isNull()
                && screen.pixel(0, 0) == tile.pixel(OnBackdrop.x() % tile.width(), OnBackdrop.y() % tile.height());
    }, Bound));
    m_session->click(OnBackdrop, XCB_BUTTON_INDEX_1);

    QProcess *program = m_session->program();
    QVERIFY2(waitUntil([program] { return program->state() == QProcess::NotRunning; }, Bound),
             "the program still runs after a left click");
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(fileState(storeFile) == before, "the store file changed");
    QCOMPARE(QDir(QFileInfo(storeFile).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden), filesBefore);
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"
