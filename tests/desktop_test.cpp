// The backdrop on a real X desktop: a private Xvfb with each window manager in turn (and with
// none), the program as users start it, and a "game" window of the test's own that should
// never lose the screen or the keyboard to the backdrop.
#include "testpictures.h"
#include "xsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <X11/keysym.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
const QString Application = QStringLiteral("Moodbackdrop");
const QByteArray WindowClass = "moodbackdrop";

// Where the game sits; everything the tests click or sample lies outside it.
const QRect GameRect(300, 200, 320, 240);
const QRgb GameColour = qRgb(255, 255, 255);
const QPoint OnBackdrop(900, 650);
// coversEveryMonitor's monitors: the first, the primary, smaller; the game on the second.
const QRect FirstMonitor(640, 0, 384, 600);
const QRect SecondMonitor(0, 0, 640, 768);

// Only run out when something is broken.
constexpr int Bound = 10000;
// The keeper acts every 50 ms: this is several of its turns.
constexpr int WatchMs = 400;
// How long the backdrop may be seen above the game after someone lifts it, or after a new
// window manager has taken over.
constexpr int BackBelowMs = 100;
// How long after the server has a new screen size the backdrop may take to cover it and
// show the picture laid out for it.
constexpr int ScreenChangeBound = 3000;
// How long the program may outlive its X server.
constexpr int ServerLossBound = 5000;

enum class Look { Colour, Tiled, Stretched };
enum class Lift {
    RaiseWindow,
    RaiseFrame,
    RestackMessage,
    ActivateMessage,
    BelowRemovedAndRaised,
    RightClick,
    MiddleClick,
    // A pager's or a script's changes of the backdrop's states (wmctrl -b ...).
    AboveAdded,
    BelowRemoved,
    AboveAddedThenRemoved,
    AboveAddedBelowRemoved,
    FullScreenAdded,
    MaximizedRemoved,
};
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

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3 x %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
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

// Why manager cannot be asked to lift the backdrop in this way at all; empty where it can.
QString unsupportedLift(WindowManager manager, Lift lift)
{
    switch (lift) {
    case Lift::RaiseFrame:
        if (manager == WindowManager::None)
            return QStringLiteral("no window manager, so no frame: the same as raising the window");
        if (manager == WindowManager::Fluxbox || manager == WindowManager::IceWM)
            return QStringLiteral("%1 makes its frames override-redirect: another client's raise of a frame bypasses "
                                  "the manager, which still holds the backdrop for the lowest window and takes "
                                  "the program's lower request as already done")
                    .arg(windowManagerName(manager));
        return {};
    case Lift::RestackMessage:
    case Lift::ActivateMessage:
    case Lift::AboveAdded:
    case Lift::BelowRemoved:
    case Lift::AboveAddedThenRemoved:
    case Lift::AboveAddedBelowRemoved:
    case Lift::FullScreenAdded:
    case Lift::MaximizedRemoved:
        if (manager == WindowManager::None)
            return QStringLiteral("no window manager to act on the message");
        return {};
    case Lift::BelowRemovedAndRaised:
        if (manager == WindowManager::None)
            return QStringLiteral("no window manager, so no layers to leave");
        return {};
    case Lift::RaiseWindow:
    case Lift::RightClick:
    case Lift::MiddleClick:
        return {};
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Look)
Q_DECLARE_METATYPE(Lift)
Q_DECLARE_METATYPE(Clicks)

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void showsStoredLook_data();
    void showsStoredLook();
    void staysBelowGame_data();
    void staysBelowGame();
    void marksItselfAsBackdrop();
    void onEveryWorkspace();
    void coversEveryMonitor_data();
    void coversEveryMonitor();
    void leftOutOfOverviews_data();
    void leftOutOfOverviews();
    void gameKeepsFocus_data();
    void gameKeepsFocus();
    void leftClickQuitsWithoutWriting();
    void redrawsWhereItIs();
    void repaintsWhatIsUncovered();
    void comesBackWhenMinimized();
    void followsRestartedManager();
    void followsScreenSize_data();
    void followsScreenSize();
    void endsWithItsServer();
    void staysAboveDesktopWindow();
    void watchesItsOwnDisplay();

private:
    void startDesktop(const QByteArray &store);
    void startTiled(const QString &fileName);
    QList<QPoint> samplePoints();
    bool screenShows(Look look, const QImage &picture, QString *mismatch);

    std::unique_ptr<XSession> m_session;
    WindowManager m_manager = WindowManager::None;
    QMap<std::pair<WindowManager, XSession::Server>, QString> m_startFailures;
    // The case changed the desktop beyond what cleanup() restores: the next one gets a new one.
    bool m_desktopSpent = false;
    QTemporaryDir m_pictures;
    xcb_window_t m_game = XCB_WINDOW_NONE;
    xcb_window_t m_backdrop = XCB_WINDOW_NONE;
    bool m_startedAbove = false; // the backdrop showed above the game as it started
};

// Every case runs under each window manager in turn (or those the environment names).
void DesktopTest::initTestCase_data()
{
    addWindowManagerRows();
}

void DesktopTest::initTestCase()
{
    QVERIFY(m_pictures.isValid());
}

// One desktop serves all cases of a window manager; a case that needs another desktop
// (a different screen, or one it breaks) makes its own.
void DesktopTest::init()
{
    // Cases that hold the program to a bound of a few tens of milliseconds run on their own
    // (ctest runs them alone, with nothing else loading the machine); the others run
    // anywhere, and their bounds only run out when something is broken.
    const QByteArray function = QTest::currentTestFunction();
    const bool timed = function == "staysBelowGame" || function == "followsRestartedManager"
            || function == "followsScreenSize";
    const bool alone = qEnvironmentVariableIsSet("MOODBACKDROP_ALONE");
    if (timed && !alone)
        QSKIP("held to a time bound: runs alone, in desktop_timing_test_<window manager>");
    if (!timed && alone)
        QSKIP("runs with the other tests, in desktop_test_<window manager>");
    QFETCH_GLOBAL(WindowManager, windowManager);
    m_manager = windowManager;
    // Screen changes need a server whose screen can change size. Several monitors: openbox
    // takes RandR's monitors as they are, also those no output shows, which Xvfb makes;
    // xfwm4, kwin and mutter take theirs from the outputs, of which Xvfb has one.
    XSession::Server server = XSession::Server::Xvfb;
    if (function == "followsScreenSize")
        server = XSession::Server::ResizableXephyr;
    else if (function == "coversEveryMonitor"
             && (windowManager == WindowManager::Xfwm4 || windowManager == WindowManager::KWin
                 || windowManager == WindowManager::Mutter))
        server = XSession::Server::XorgDummy;
    const auto kind = std::make_pair(windowManager, server);
    // A desktop that would not start is not tried again for every case.
    QVERIFY2(!m_startFailures.contains(kind), qPrintable(m_startFailures.value(kind)));
    if (m_session && m_session->windowManager() == windowManager && m_session->server() == server)
        return;
    m_session.reset();
    m_session = std::make_unique<XSession>(windowManager, server,
                                           QList<QSize> { FirstMonitor.size(), SecondMonitor.size() });
    if (!m_session->start()) {
        m_startFailures.insert(kind, m_session->errorString());
        m_session.reset();
        QFAIL(qPrintable(m_startFailures.value(kind)));
    }
}

void DesktopTest::cleanup()
{
    if (!m_session)
        return;
    if (m_desktopSpent || QTest::currentTestFailed()) {
        m_desktopSpent = false;
        m_game = m_backdrop = XCB_WINDOW_NONE;
        m_session.reset();
        return;
    }
    m_session->stopProgram();
    if (m_game != XCB_WINDOW_NONE)
        m_session->destroyWindow(m_game);
    m_game = m_backdrop = XCB_WINDOW_NONE;
    // The next test starts on an empty desktop.
    QVERIFY2(waitUntil([this] { return m_session->clientList().isEmpty(); }, Bound),
             qPrintable(m_session->describeWindows(m_session->clientList())));
}

void DesktopTest::cleanupTestCase()
{
    m_session.reset();
}

// The game runs first and has the focus; then the backdrop starts, as when a user changes
// the backdrop in the middle of a game.
void DesktopTest::startDesktop(const QByteArray &store)
{
    m_startedAbove = false;
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(m_session->focusGame(m_game), qPrintable(m_session->errorString()));
    // A scaled screen as the desktops of 4K screens set it: the program reads it at start.
    const QByteArray dpi = qgetenv("MOODBACKDROP_XFT_DPI");
    if (!dpi.isEmpty())
        m_session->setResources("Xft.dpi:\t" + dpi + "\n");
    QVERIFY2(m_session->startProgram(Program, Application, store), qPrintable(m_session->errorString()));
    QVERIFY2(waitUntil([this] {
                 m_backdrop = m_session->findProgramWindow(WindowClass);
                 // Shown before the manager has listed it, it may already cover the game. What
                 // shows is what counts: a compositing manager (kwin) shows a new frame only
                 // once it has stacked it, though it creates it on top of the server's stack.
                 if (m_backdrop != XCB_WINDOW_NONE && !m_session->isStackedBelow(m_backdrop, m_game)
                     && m_session->pixel(m_session->geometry(m_game).center()) != GameColour)
                     m_startedAbove = true;
                 return m_backdrop != XCB_WINDOW_NONE && m_session->isManaged(m_backdrop);
             }, Bound),
             qPrintable(QStringLiteral("no managed backdrop window appeared (program %1, exit code %2)")
                                .arg(m_session->program()->state() == QProcess::Running ? "running" : "ended")
                                .arg(m_session->program()->exitCode())));
    // A user clicks on the backdrop once the desktop has settled: mutter and muffin swallow
    // a button press on a window in the first moments after they took it on (seen up to
    // some 100 ms), whatever the window.
    QVERIFY2(holdsFor([&] { return m_session->isBelow(m_backdrop, m_game); }, WatchMs),
             "the backdrop did not settle under the game");
}

// A grid over the whole screen that fits no tile, with the last row and column, where tiles
// are cut: where the backdrop should show, that is wherever no other window hides it (the
// game, a manager's panels).
QList<QPoint> DesktopTest::samplePoints()
{
    const QSize size = m_session->screenSize();
    QList<QRect> hidden = m_session->rectsAbove(m_backdrop);
    // The game's frame with its border or shadow.
    hidden.append(m_session->footprint(m_game));
    QList<int> xs, ys;
    for (int x = 0; x < size.width(); x += 31)
        xs.append(x);
    xs.append(size.width() - 1);
    for (int y = 0; y < size.height(); y += 29)
        ys.append(y);
    ys.append(size.height() - 1);
    QList<QPoint> points;
    for (const int y : ys)
        for (const int x : xs)
            if (std::none_of(hidden.cbegin(), hidden.cend(), [&](const QRect &rect) { return rect.contains(x, y); }))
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
    // Larger than the screen, it is decoded at the screen's size: the same look.
    const QString largeCorners = m_pictures.filePath(QStringLiteral("large-corners.bmp"));
    QVERIFY(cornerPicture().scaled(2000, 1600).save(largeCorners, "BMP"));

    // 33023 is 255 + 256 * 128: red comes first in the packed number.
    QTest::newRow("orange") << store(QString(), 33023, 0) << Look::Colour << QImage() << qRgb(255, 128, 0);
    QTest::newRow("azure") << store(QString(), 16744448, 0) << Look::Colour << QImage() << qRgb(0, 128, 255);
    QTest::newRow("tiled") << store(tile, 33023, 0) << Look::Tiled << tilePicture() << qRgb(255, 128, 0);
    // On a screen scaled by 2 or more, larger than the screen in logical units.
    const QString largeTile = m_pictures.filePath(QStringLiteral("large-tile.bmp"));
    QVERIFY(TestPictures::pattern(QSize(700, 500)).save(largeTile, "BMP"));
    QTest::newRow("tiled, large") << store(largeTile, 33023, 0) << Look::Tiled << TestPictures::pattern(QSize(700, 500)) << qRgb(255, 128, 0);
    QTest::newRow("stretched") << store(corners, 33023, 1) << Look::Stretched << cornerPicture() << qRgb(255, 128, 0);
    QTest::newRow("stretched, larger than the screen")
            << store(largeCorners, 33023, 1) << Look::Stretched << cornerPicture() << qRgb(255, 128, 0);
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
    // A manager keeps a window in its bottom layer under every normal window, whoever asks to
    // raise it: then the backdrop may not show above the game even for a moment.
    QTest::addColumn<bool>("keptInBottomLayer");

    // Requests a program or pager might send...
    QTest::newRow("raise window") << Lift::RaiseWindow << true;
    QTest::newRow("raise frame") << Lift::RaiseFrame << true;
    QTest::newRow("_NET_RESTACK_WINDOW") << Lift::RestackMessage << true;
    QTest::newRow("_NET_ACTIVE_WINDOW") << Lift::ActivateMessage << true;
    // ...also when a pager takes it out of the bottom layer and raises it at once, before
    // the program has put it back...
    QTest::newRow("below removed, raised") << Lift::BelowRemovedAndRaised << false;
    // ...and the user's clicks, which window managers answer by raising (and which open the
    // settings dialog).
    QTest::newRow("right click") << Lift::RightClick << true;
    QTest::newRow("middle click") << Lift::MiddleClick << true;
    // A pager or a script changing the backdrop's states: the program puts them back.
    QTest::newRow("above added") << Lift::AboveAdded << false;
    QTest::newRow("below removed") << Lift::BelowRemoved << false;
    QTest::newRow("above added, then removed") << Lift::AboveAddedThenRemoved << false;
    QTest::newRow("above added and below removed") << Lift::AboveAddedBelowRemoved << false;
    QTest::newRow("full screen added") << Lift::FullScreenAdded << false;
    // Not a lift, but the backdrop no longer covers the screen, until the program puts it back.
    QTest::newRow("maximized removed") << Lift::MaximizedRemoved << true;
}

void DesktopTest::staysBelowGame()
{
    QFETCH(Lift, lift);
    QFETCH(bool, keptInBottomLayer);
    const QString impossible = unsupportedLift(m_manager, lift);
    if (!impossible.isEmpty())
        QSKIP(qPrintable(impossible));
    // With no manager there is no bottom layer: only the program's keeper takes it down.
    keptInBottomLayer = keptInBottomLayer && m_manager != WindowManager::None;

    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    // Also where no manager keeps it down, it never covers the game, not even as it starts.
    QVERIFY2(!m_startedAbove, "the backdrop was mapped above the game");
    QVERIFY2(m_session->isBelow(m_backdrop, m_game), "the backdrop started above the game");

    constexpr uint32_t FromPager = 2;
    constexpr uint32_t Above = 0;
    constexpr uint32_t Remove = 0;
    constexpr uint32_t Add = 1;
    const uint32_t stackAbove[] = { XCB_STACK_MODE_ABOVE };
    const xcb_atom_t below = m_session->atom("_NET_WM_STATE_BELOW");
    const xcb_atom_t above = m_session->atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t fullScreen = m_session->atom("_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t maximizedVertically = m_session->atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t maximizedHorizontally = m_session->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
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
        m_session->sendRootMessage(m_backdrop, "_NET_RESTACK_WINDOW", { FromPager, XCB_WINDOW_NONE, Above, 0, 0 });
        break;
    case Lift::BelowRemovedAndRaised:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, below, 0, FromPager, 0 });
        m_session->sendRootMessage(m_backdrop, "_NET_RESTACK_WINDOW", { FromPager, XCB_WINDOW_NONE, Above, 0, 0 });
        break;
    case Lift::RightClick:
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_3);
        break;
    case Lift::MiddleClick:
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_2);
        break;
    case Lift::AboveAdded:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Add, above, 0, FromPager, 0 });
        break;
    case Lift::BelowRemoved:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, below, 0, FromPager, 0 });
        break;
    case Lift::AboveAddedThenRemoved:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Add, above, 0, FromPager, 0 });
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, above, 0, FromPager, 0 });
        break;
    case Lift::AboveAddedBelowRemoved:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Add, above, 0, FromPager, 0 });
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, below, 0, FromPager, 0 });
        break;
    case Lift::FullScreenAdded:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Add, fullScreen, 0, FromPager, 0 });
        break;
    case Lift::MaximizedRemoved:
        m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, maximizedVertically, maximizedHorizontally, FromPager, 0 });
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
    // Whatever a pager did to its states, the manager keeps it in the bottom layer again and
    // over all of the work area.
    QList<xcb_atom_t> state;
    QVERIFY2(waitUntil([&] {
                 state = m_session->netWmState(m_backdrop);
                 return state.contains(below) && !state.contains(above) && !state.contains(fullScreen)
                         && state.contains(maximizedVertically) && state.contains(maximizedHorizontally)
                         && m_session->geometry(m_backdrop) == m_session->workArea();
             }, Bound),
             qPrintable(QStringLiteral("the backdrop's states stay %1, it is at %2 in the work area %3")
                                .arg(m_session->atomNames(state), describe(m_session->geometry(m_backdrop)),
                                     describe(m_session->workArea()))));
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
    // Maximized: all the screen but the manager's own panels, if it has any.
    QCOMPARE(m_session->geometry(m_backdrop, true), m_session->workArea());
    QCOMPARE(m_session->geometry(m_backdrop), m_session->workArea());

    // Input False and no WM_TAKE_FOCUS tell the window manager never to give it the keyboard.
    // With WM_TAKE_FOCUS it would be "globally active", which managers may offer the focus
    // (fluxbox does, on a click and again when the dialog closes) and then nobody has it.
    const WmHints hints = m_session->wmHints(m_backdrop);
    QVERIFY2(hints.present && hints.hasInput, "WM_HINTS does not say whether it takes input");
    QVERIFY(!hints.input);
    QVERIFY2(!m_session->wmProtocols(m_backdrop).contains(m_session->atom("WM_TAKE_FOCUS")),
             "WM_PROTOCOLS offers WM_TAKE_FOCUS");
}

// Two monitors of different sizes side by side on one X screen: each shows the tile from its
// own top-left corner, also after one was unplugged and plugged in again.
void DesktopTest::coversEveryMonitor_data()
{
    QTest::addColumn<Look>("look");
    QTest::newRow("tiled") << Look::Tiled;
    QTest::newRow("stretched") << Look::Stretched;
}

void DesktopTest::coversEveryMonitor()
{
    if (m_manager != WindowManager::Openbox && m_manager != WindowManager::Xfwm4 && m_manager != WindowManager::KWin
        && m_manager != WindowManager::Mutter)
        QSKIP("run under openbox, xfwm4, kwin_x11 and mutter");
    m_desktopSpent = true; // the monitors stay as this case leaves them
    const QRect &first = FirstMonitor;
    const QRect &second = SecondMonitor;
    QVERIFY(!second.intersects(first) && second.contains(GameRect));
    QVERIFY2(m_session->setMonitors({ first, second }), qPrintable(m_session->errorString()));
    QFETCH(Look, look);
    // Tiled from each monitor's corner; stretched, each quadrant over a quarter of each.
    const QImage picture = look == Look::Tiled ? tilePicture() : TestPictures::quadrants(QSize(64, 48));
    const QString file = m_pictures.filePath(QStringLiteral("monitors.bmp"));
    QVERIFY(picture.save(file, "BMP"));
    startDesktop(store(file, 33023, look == Look::Tiled ? 0 : 1));
    if (QTest::currentTestFailed())
        return;
    // Every monitor on a grid that fits no tile, but where the game is.
    const auto shows = [&](const QList<QRect> &monitors, QString *mismatch) {
        const QImage screen = m_session->grab();
        const QRect game = m_session->footprint(m_game);
        for (const QRect &monitor : monitors) {
            // Smooth scaling blends the quadrants where they meet, within a picture pixel or so.
            const int blend = monitor.width() / picture.width() + 2;
            for (int y = monitor.top(); y <= monitor.bottom(); y += 13)
                for (int x = monitor.left(); x <= monitor.right(); x += 17) {
                    const QPoint at = QPoint(x, y) - monitor.topLeft();
                    if (game.contains(x, y)
                        || (look == Look::Stretched
                            && (qAbs(at.x() - monitor.width() / 2) < blend || qAbs(at.y() - monitor.height() / 2) < blend)))
                        continue;
                    const QRgb want = look == Look::Tiled
                            ? picture.pixel(at.x() % picture.width(), at.y() % picture.height())
                            : TestPictures::quadrantColour(at.x() >= monitor.width() / 2, at.y() >= monitor.height() / 2).rgb();
                    if (!near(screen.pixel(x, y), want, look == Look::Stretched ? 2 : 0)) {
                        *mismatch = QStringLiteral("at (%1,%2) on the monitor at (%3,%4): %5, expected %6")
                                            .arg(x).arg(y).arg(monitor.x()).arg(monitor.y())
                                            .arg(describe(screen.pixel(x, y)), describe(want));
                        return false;
                    }
                }
        }
        return true;
    };
    QString mismatch;
    QVERIFY2(waitUntil([&] { return shows({ first, second }, &mismatch); }, Bound), qPrintable(mismatch));
    // Around the game, which keeps the keyboard.
    const QList<xcb_window_t> backdrops = m_session->programWindows(WindowClass);
    for (xcb_window_t backdrop : backdrops)
        QVERIFY2(m_session->isStackedBelow(backdrop, m_game), qPrintable(m_session->describeWindows({ backdrop })));
    QVERIFY2(holdsFor([&] { return m_session->hasFocus(m_game); }, WatchMs), "the game lost the keyboard");

    // The dialog opens on the monitor clicked, whichever it opened on before.
    for (const auto &[click, monitor] : { std::pair(QPoint(1000, 500), first), std::pair(QPoint(40, 700), second),
                                          std::pair(QPoint(700, 20), first) }) {
        m_session->click(click, XCB_BUTTON_INDEX_3);
        xcb_window_t dialog = XCB_WINDOW_NONE;
        QVERIFY2(waitUntil([&] {
                     for (xcb_window_t window : m_session->programWindows(WindowClass))
                         if (!backdrops.contains(window) && m_session->hasFocus(window))
                             dialog = window;
                     return dialog != XCB_WINDOW_NONE;
                 }, Bound),
                 "no dialog with the keyboard");
        const QRect place = m_session->geometry(dialog, true);
        QVERIFY2(monitor.contains(place.center()),
                 qPrintable(QStringLiteral("clicked at (%1,%2), the dialog is at (%3,%4) %5 x %6")
                                    .arg(click.x()).arg(click.y()).arg(place.x()).arg(place.y())
                                    .arg(place.width()).arg(place.height())));
        // Cancelled, as each of these managers closes a window.
        QVERIFY(m_session->pressKey(XK_F4, { XK_Alt_L }));
        QVERIFY2(waitUntil([&] { return !m_session->programWindows(WindowClass).contains(dialog); }, Bound),
                 "Alt+F4 left the dialog open");
    }

    // Another primary, the monitors' places swapped: each covered for its new size.
    QVERIFY2(m_session->setMonitors({ second, first }), qPrintable(m_session->errorString()));
    QVERIFY2(waitUntil([&] { return shows({ first, second }, &mismatch); }, Bound), qPrintable(mismatch));

    // Unplugged: the other stays covered and the program runs on; plugged in again: covered.
    QVERIFY2(m_session->setMonitors({ second }), qPrintable(m_session->errorString()));
    QVERIFY2(holdsFor([&] { return m_session->program()->state() == QProcess::Running; }, WatchMs), "the program ended");
    QVERIFY2(waitUntil([&] { return shows({ second }, &mismatch); }, Bound), qPrintable(mismatch));
    QVERIFY2(m_session->setMonitors({ second, first }), qPrintable(m_session->errorString()));
    QVERIFY2(waitUntil([&] { return shows({ first, second }, &mismatch); }, Bound), qPrintable(mismatch));
}

// A game on another workspace has the backdrop around it; a pager's "only on this
// workspace" does not take the backdrop from the others.
void DesktopTest::onEveryWorkspace()
{
    if (m_manager != WindowManager::Openbox && m_manager != WindowManager::Xfwm4 && m_manager != WindowManager::KWin
        && m_manager != WindowManager::Mutter)
        QSKIP("run under openbox, xfwm4, kwin_x11 and mutter");
    m_desktopSpent = true; // the workspaces stay as this case leaves them
    startTiled(QStringLiteral("workspaces.bmp"));
    if (QTest::currentTestFailed())
        return;
    constexpr uint32_t EveryWorkspace = 0xFFFFFFFF;
    constexpr uint32_t FromPager = 2;
    const auto cardinal = [&](xcb_window_t window, const char *property) {
        const QList<uint32_t> values = m_session->cardinals(window, property, XCB_ATOM_CARDINAL);
        return values.isEmpty() ? uint32_t(0) : values.first();
    };
    QCOMPARE(cardinal(m_backdrop, "_NET_WM_DESKTOP"), EveryWorkspace);

    const xcb_window_t root = m_session->root();
    if (cardinal(root, "_NET_NUMBER_OF_DESKTOPS") < 3)
        m_session->sendRootMessage(root, "_NET_NUMBER_OF_DESKTOPS", { 3, 0, 0, 0, 0 });
    QVERIFY2(waitUntil([&] { return cardinal(root, "_NET_NUMBER_OF_DESKTOPS") >= 3; }, Bound),
             "the window manager did not make three workspaces");
    const auto goTo = [&](uint32_t workspace) {
        m_session->sendRootMessage(root, "_NET_CURRENT_DESKTOP", { workspace, XCB_CURRENT_TIME, 0, 0, 0 });
        return waitUntil([&] { return cardinal(root, "_NET_CURRENT_DESKTOP") == workspace; }, Bound);
    };
    const QImage tile = tilePicture();
    QString mismatch;

    // The game on the third workspace, and the user with it.
    m_session->sendRootMessage(m_game, "_NET_WM_DESKTOP", { 2, FromPager, 0, 0, 0 });
    QVERIFY2(waitUntil([&] { return cardinal(m_game, "_NET_WM_DESKTOP") == 2; }, Bound), "the game did not move");
    QVERIFY2(goTo(2), "the third workspace did not show");
    QVERIFY2(waitUntil([&] { return m_session->pixel(GameRect.center()) == GameColour && screenShows(Look::Tiled, tile, &mismatch); },
                       Bound),
             qPrintable(mismatch));

    // A pager puts the backdrop on this workspace only (managers that keep a sticky window on
    // every workspace take the sticky state away first); on the first the backdrop is back.
    constexpr uint32_t Remove = 0;
    m_session->sendRootMessage(m_backdrop, "_NET_WM_STATE", { Remove, m_session->atom("_NET_WM_STATE_STICKY"), 0, FromPager, 0 });
    m_session->sendRootMessage(m_backdrop, "_NET_WM_DESKTOP", { 2, FromPager, 0, 0, 0 });
    QVERIFY2(waitUntil([&] { return cardinal(m_backdrop, "_NET_WM_DESKTOP") == EveryWorkspace; }, Bound),
             qPrintable(QStringLiteral("the backdrop stayed on workspace %1 alone").arg(cardinal(m_backdrop, "_NET_WM_DESKTOP"))));
    QVERIFY2(goTo(0), "the first workspace did not show");
    QVERIFY2(waitUntil([&] { return screenShows(Look::Tiled, tile, &mismatch); }, Bound), qPrintable(mismatch));
}

void DesktopTest::leftOutOfOverviews_data()
{
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("Overview") << QStringLiteral("Overview");
    QTest::newRow("Present Windows") << QStringLiteral("Expose");
}

// KWin's overviews show the user's windows side by side: the backdrop is none of them, as a
// desktop's own background is none.
void DesktopTest::leftOutOfOverviews()
{
    if (m_manager != WindowManager::KWin)
        QSKIP("KWin's overviews only");
    QFETCH(QString, shortcut);
    m_desktopSpent = true;
    const QRgb colour = qRgb(200, 100, 50);
    startDesktop(store(QString(), 200 + 256 * 100 + 65536 * 50, 0));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_session->invokeKWinShortcut(shortcut), qPrintable(m_session->errorString()));
    // The overview is up once its own background shows in a corner where the backdrop was
    // (it starts from black), and settled once two looks at the screen agree.
    const QPoint corner(4, m_session->screenSize().height() - 4);
    QVERIFY2(waitUntil([&] {
                 const QRgb shown = m_session->pixel(corner);
                 return shown != colour && qGray(shown) > 128;
             }, Bound),
             "the overview did not show");
    QImage screen;
    QVERIFY2(waitUntil([&] {
                 QImage again = m_session->grab();
                 std::swap(screen, again);
                 return screen == again;
             }, Bound),
             "the overview did not settle");
    // Its top row of workspaces shows each as a small picture of the whole screen; below it,
    // the windows' tiles.
    int shown = 0;
    for (int y = screen.height() / 4; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            shown += screen.pixel(x, y) == colour;
    QVERIFY2(shown == 0, qPrintable(QStringLiteral("the overview shows the backdrop as a window (%1 pixels of its colour)").arg(shown)));
    QVERIFY2(m_session->invokeKWinShortcut(shortcut), qPrintable(m_session->errorString()));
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
    QVERIFY(m_session->hasFocus(m_game));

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
                 // With no window manager nobody names an active window.
                 return (m_manager == WindowManager::None || mayHaveFocus(active)) && mayHaveFocus(focus);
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
    QVERIFY(backdate(storeFile));
    const FileState before = fileState(storeFile);
    const QStringList filesBefore = QDir(QFileInfo(storeFile).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden);

    // Clicked once it shows the picture: up and running.
    const QImage tile = tilePicture();
    QVERIFY(waitUntil([&] {
        const QImage screen = m_session->grab(QRect(OnBackdrop, QSize(1, 1)));
        return !screen.isNull()
                && screen.pixel(0, 0) == tile.pixel(OnBackdrop.x() % tile.width(), OnBackdrop.y() % tile.height());
    }, Bound));
    WindowWatch watch(m_session->display(), m_backdrop);
    QVERIFY(watch.isValid());
    m_session->click(OnBackdrop, XCB_BUTTON_INDEX_1);

    QProcess *program = m_session->program();
    QVERIFY2(waitUntil([program] { return program->state() == QProcess::NotRunning; }, Bound),
             "the program still runs after a left click");
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    // Closed means gone: the keeper did not show the window again on its way out.
    QVERIFY2(!watch.wasMapped(), "the backdrop was mapped again after the click");
    QVERIFY2(fileState(storeFile) == before, "the store file changed");
    QCOMPARE(QDir(QFileInfo(storeFile).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden), filesBefore);
}

// While a window manager settles the backdrop it may report it somewhere else for a moment:
// fluxbox, under load, first has it below where a title bar would be, and only then moves it
// up. What is painted meanwhile is laid out for that place. Once the window learns its real
// place again, the backdrop must show the picture laid out from the screen's corner again,
// everywhere. The case plays that manager with synthetic ConfigureNotify events.
void DesktopTest::redrawsWhereItIs()
{
    // The test pretends a move that does not happen. These compositing managers show their
    // own copy of the window where it really is, and the screen never shows the pretended
    // place (seen every time); the real moves of the other cases are shown right under them.
    switch (m_manager) {
    case WindowManager::KWin:
    case WindowManager::Mutter:
    case WindowManager::Metacity:
    case WindowManager::Muffin:
        QSKIP(qPrintable(QStringLiteral("%1 composites the screen: a pretended move does not show").arg(windowManagerName(m_manager))));
    default:
        break;
    }
    constexpr int TitleBar = 25;
    const QImage tile = tilePicture();
    startTiled(QStringLiteral("moved.bmp"));
    if (QTest::currentTestFailed())
        return;
    QString mismatch;
    const QRect where = m_session->geometry(m_backdrop);

    // Told it is below a title bar, first with the height that leaves and then with its own,
    // it paints for that place. Told so again until that shows: a real manager's answers to
    // the keeper's restacking may correct it meanwhile.
    const QRect sample(600, 500, 300, 200); // clear of the game
    QVERIFY2(waitUntil([&] {
                 m_session->sendConfigureNotify(m_backdrop, where.adjusted(0, TitleBar, 0, 0));
                 m_session->sendConfigureNotify(m_backdrop, where.translated(0, TitleBar));
                 const QImage shown = m_session->grab(sample);
                 if (shown.isNull())
                     return false;
                 for (int y = 0; y < shown.height(); y += 7) {
                     for (int x = 0; x < shown.width(); x += 5) {
                         const QPoint at = sample.topLeft() + QPoint(x, y);
                         if (shown.pixel(x, y) != tile.pixel(at.x() % tile.width(), (at.y() + TitleBar) % tile.height()))
                             return false;
                     }
                 }
                 return true;
             }, Bound),
             "the backdrop never painted for the place it was told");
    // Then its real place, of the same size: the manager's last word (with no manager, only
    // this case tells the window anything of the kind).
    m_session->sendConfigureNotify(m_backdrop, where);
    QVERIFY2(waitUntil([&] { return screenShows(Look::Tiled, tile, &mismatch); }, Bound), qPrintable(mismatch));
}

// A pager's "show the desktop" or a click on a task list minimizes every window: the keeper
// shows the backdrop again, under the game.
void DesktopTest::comesBackWhenMinimized()
{
    if (m_manager == WindowManager::None)
        QSKIP("no window manager to minimize the backdrop");
    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    // Some managers allow no minimizing of a window outside the task bar, which
    // could not be found again: they say so in its allowed actions and ignore the request.
    const QList<xcb_atom_t> allowed = m_session->cardinals(m_backdrop, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM);
    if (!allowed.isEmpty() && !allowed.contains(m_session->atom("_NET_WM_ACTION_MINIMIZE")))
        QSKIP(qPrintable(QStringLiteral("%1 does not allow the backdrop to be minimized").arg(windowManagerName(m_manager))));
    WindowWatch watch(m_session->display(), m_backdrop);
    QVERIFY(watch.isValid());
    constexpr uint32_t IconicState = 3;
    m_session->sendRootMessage(m_backdrop, "WM_CHANGE_STATE", { IconicState, 0, 0, 0, 0 });
    auto backdropShows = [&] {
        const QImage shown = m_session->grab(QRect(OnBackdrop, QSize(1, 1)));
        return !shown.isNull() && shown.pixel(0, 0) == qRgb(255, 128, 0);
    };
    QVERIFY2(waitUntil([&] { return watch.wasUnmapped(); }, Bound), "the window manager did not minimize the backdrop");
    QVERIFY2(waitUntil([&] { return watch.wasMapped(); }, Bound), "the backdrop was not shown again");
    // Minimized for a moment at the most: the root shows through meanwhile. Then it stays under
    // the game with its picture. (Under marco's compositor the new window shows black for
    // 10 to 40 ms before the program has drawn into it, after a glimpse of the old copy.)
    auto backUnderGame = [&] { return backdropShows() && m_session->isBelow(m_backdrop, m_game); };
    QVERIFY2(waitUntil([&] { return holdsFor(backUnderGame, WatchMs); }, Bound),
             qPrintable(QStringLiteral("the backdrop did not stay under the game: it shows %1, it is %2 the game")
                                .arg(describe(m_session->pixel(OnBackdrop)),
                                     m_session->isBelow(m_backdrop, m_game) ? "below" : "not below")));
    const QList<xcb_atom_t> state = m_session->netWmState(m_backdrop);
    for (const char *name : { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" })
        QVERIFY2(state.contains(m_session->atom(name)), name);
}

// Starts the desktop with tilePicture() tiled, stored under fileName, and waits until it shows.
void DesktopTest::startTiled(const QString &fileName)
{
    const QString file = m_pictures.filePath(fileName);
    QVERIFY(tilePicture().save(file, "BMP"));
    startDesktop(store(file, 33023, 0));
    if (QTest::currentTestFailed())
        return;
    QString mismatch;
    QVERIFY2(waitUntil([&] { return screenShows(Look::Tiled, tilePicture(), &mismatch); }, Bound),
             qPrintable(mismatch));
}

// A window that moves away or closes leaves a part of the backdrop uncovered, which it must
// show again from its image, with no new painting of its own.
void DesktopTest::repaintsWhatIsUncovered()
{
    const QImage tile = tilePicture();
    startTiled(QStringLiteral("uncovered.bmp"));
    if (QTest::currentTestFailed())
        return;
    QString mismatch;

    // Green, a colour the tile has not, clear of the game.
    const QRect over(660, 480, 300, 200);
    const xcb_window_t other = m_session->createGameWindow(over, 0x00ff00);
    QVERIFY2(waitUntil([&] {
                 const QImage shown = m_session->grab(QRect(over.center(), QSize(1, 1)));
                 return !shown.isNull() && shown.pixel(0, 0) == qRgb(0, 255, 0);
             }, Bound),
             "the other window did not show");
    m_session->destroyWindow(other);
    // The manager takes its frame away after the window, so the place is watched until both
    // are gone; where the game's shadow falls it shows that.
    const QRect game = m_session->footprint(m_game);
    QVERIFY2(waitUntil([&] {
                 const QImage uncovered = m_session->grab(over);
                 if (uncovered.isNull())
                     return false;
                 for (int y = 0; y < uncovered.height(); y += 3)
                     for (int x = 0; x < uncovered.width(); x += 3) {
                         const QPoint at = over.topLeft() + QPoint(x, y);
                         if (game.contains(at))
                             continue;
                         if (uncovered.pixel(x, y) != tile.pixel(at.x() % tile.width(), at.y() % tile.height())) {
                             mismatch = QStringLiteral("at (%1,%2): %3").arg(at.x()).arg(at.y()).arg(describe(uncovered.pixel(x, y)));
                             return false;
                         }
                     }
                 return true;
             }, Bound),
             qPrintable(mismatch));
    QVERIFY2(screenShows(Look::Tiled, tile, &mismatch), qPrintable(mismatch));
}

// What the backdrop shows outside the game, against the screen's size now: a tile repeated
// from the top-left corner to the last row and column, or four quadrants split at half the
// screen's width and height.
bool DesktopTest::screenShows(Look look, const QImage &picture, QString *mismatch)
{
    const QSize size = m_session->screenSize();
    const QImage screen = m_session->grab(QRect(QPoint(0, 0), size));
    if (screen.isNull()) {
        *mismatch = QStringLiteral("the screen could not be read");
        return false;
    }
    // Smooth scaling blends the quadrants where they meet, within a picture pixel or so.
    const int blend = look == Look::Stretched ? size.width() / picture.width() + 2 : 0;
    for (const QPoint point : samplePoints()) {
        QRgb want = 0;
        if (look == Look::Tiled) {
            want = picture.pixel(point.x() % picture.width(), point.y() % picture.height());
        } else {
            if (qAbs(point.x() - size.width() / 2) < blend || qAbs(point.y() - size.height() / 2) < blend)
                continue;
            want = TestPictures::quadrantColour(point.x() >= size.width() / 2, point.y() >= size.height() / 2).rgb();
        }
        const QRgb got = screen.pixel(point);
        if (!near(got, want, look == Look::Stretched ? 2 : 0)) {
            *mismatch = QStringLiteral("at (%1,%2) of %3 x %4: %5, expected %6")
                                .arg(point.x()).arg(point.y()).arg(size.width()).arg(size.height())
                                .arg(describe(got), describe(want));
            return false;
        }
    }
    return true;
}

// The window manager is replaced while the program runs, as when a user reloads or updates
// it: the new one takes the windows over from the root, where the old one left them.
void DesktopTest::followsRestartedManager()
{
    if (m_manager == WindowManager::None)
        QSKIP("no window manager to restart");
    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_session->isBelow(m_backdrop, m_game));
    // The new manager's start-up is untried with new windows: later cases get a new desktop.
    m_desktopSpent = true;

    WindowWatch gameParents(m_session->display(), m_game);
    QVERIFY(gameParents.isValid());
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(m_session->restartWindowManager(), qPrintable(m_session->errorString()));
    // Taken over: the game, handed back to the root by the old manager, is in a frame of the
    // new one, which names itself on the root.
    bool unframed = false;
    bool framed = false;
    QVERIFY2(waitUntil([&] {
                 for (const xcb_window_t parent : gameParents.newParents()) {
                     if (parent == m_session->root())
                         unframed = true;
                     else if (unframed)
                         framed = true;
                 }
                 return framed && m_session->windowManagerCheck() != XCB_WINDOW_NONE;
             }, Bound),
             qPrintable(QStringLiteral("the new manager did not take the game over (back on the root: %1)")
                                .arg(unframed)));
    const qint64 takenOver = clock.elapsed();

    const bool below = waitUntil([&] { return m_session->isBelow(m_backdrop, m_game); }, Bound);
    const qint64 belowAfter = clock.elapsed() - takenOver;
    qInfo("the new manager took over %lld ms after the restart; the backdrop was under the game %lld ms later",
          takenOver, belowAfter);
    QVERIFY2(below, "the backdrop did not get under the game again");
    QVERIFY2(belowAfter < BackBelowMs,
             qPrintable(QStringLiteral("the backdrop was under the game only %1 ms after the new manager took over")
                                .arg(belowAfter)));
    // Judged by what shows: kwin creates the frames it takes the windows into on top of the
    // server's stack before it stacks them, but shows nothing of that (it composites).
    QVERIFY2(holdsFor([&] {
                 return m_session->isBelow(m_backdrop, m_game)
                         || m_session->pixel(m_session->geometry(m_game).center()) == GameColour;
             }, WatchMs),
             "the backdrop came above the game again");

    // Covering the screen, all of it but the manager's panels at least, and out of task bars
    // and pagers, for the new manager too.
    QRect frame;
    QVERIFY2(waitUntil([&] {
                 frame = m_session->geometry(m_backdrop, true);
                 return frame.contains(m_session->workArea()) && m_session->geometry(m_backdrop).contains(m_session->workArea());
             }, Bound),
             qPrintable(QStringLiteral("the backdrop's frame is at %1,%2 %3 x %4")
                                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    const QList<xcb_atom_t> state = m_session->netWmState(m_backdrop);
    for (const char *name : { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_BELOW" })
        QVERIFY2(state.contains(m_session->atom(name)), name);
}

void DesktopTest::followsScreenSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Look>("look");

    // One after the other on the same nested server, each from the size the one before left.
    // Larger: the new strips must be covered and painted; a stretched picture is laid out
    // for the new size, also when it gets smaller.
    QTest::newRow("larger, stretched") << QSize(1280, 960) << Look::Stretched;
    QTest::newRow("larger, tiled") << QSize(1400, 1050) << Look::Tiled;
    QTest::newRow("smaller, stretched") << QSize(800, 600) << Look::Stretched;
}

void DesktopTest::followsScreenSize()
{
    QFETCH(QSize, size);
    QFETCH(Look, look);
    if (m_manager == WindowManager::Mutter || m_manager == WindowManager::Muffin)
        QSKIP(qPrintable(windowManagerName(m_manager)
                         + QStringLiteral(" sets the size of a resizable Xephyr's screen itself, from its own monitor "
                                          "configuration: it ends at 1600 x 1200 whatever size the test gives it")));

    // Large enough for a sharp split between the quadrants, of a size that divides no side.
    const QImage picture = look == Look::Tiled ? tilePicture() : TestPictures::quadrants(QSize(64, 48));
    const QString file = m_pictures.filePath(QStringLiteral("screen.bmp"));
    QVERIFY(picture.save(file, "BMP"));
    startDesktop(store(file, 33023, look == Look::Stretched ? 1 : 0));
    if (QTest::currentTestFailed())
        return;
    QString mismatch;
    QVERIFY2(waitUntil([&] { return screenShows(look, picture, &mismatch); }, Bound),
             qPrintable(QStringLiteral("before the change: %1; the backdrop is at %2, its frame at %3")
                                .arg(mismatch, describe(m_session->geometry(m_backdrop)),
                                     describe(m_session->geometry(m_backdrop, true)))));

    QVERIFY2(m_session->resizeScreen(size), qPrintable(m_session->errorString()));
    QElapsedTimer clock;
    clock.start();
    // No click, no other event: the program follows the screen by itself. It covers all of
    // the new screen that no other window hides...
    QPoint uncovered;
    QRect shown;
    QVERIFY2(waitUntil([&] {
                 shown = m_session->geometry(m_backdrop);
                 const QList<QPoint> points = samplePoints();
                 const auto outside = std::find_if(points.cbegin(), points.cend(),
                                                   [&](QPoint point) { return !shown.contains(point); });
                 uncovered = outside == points.cend() ? QPoint() : *outside;
                 return outside == points.cend();
             }, ScreenChangeBound),
             qPrintable(QStringLiteral("the backdrop covers %1,%2 %3 x %4 of the %5 x %6 screen, not (%7,%8); "
                                       "the work area is %9 x %10")
                                .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                .arg(size.width()).arg(size.height()).arg(uncovered.x()).arg(uncovered.y())
                                .arg(m_session->workArea().width()).arg(m_session->workArea().height())));
    const qint64 covered = clock.elapsed();
    // ...and shows the picture laid out for it.
    QVERIFY2(waitUntil([&] { return screenShows(look, picture, &mismatch); }, ScreenChangeBound),
             qPrintable(QStringLiteral("%1; the backdrop is at %2, its frame at %3")
                                .arg(mismatch, describe(m_session->geometry(m_backdrop)),
                                     describe(m_session->geometry(m_backdrop, true)))));
    qInfo("%d x %d: covered after %lld ms, painted after %lld ms", size.width(), size.height(), covered,
          clock.elapsed());
    QVERIFY(m_session->isBelow(m_backdrop, m_game));
}

// The X server goes away under the program, as when the session crashes: the program ends
// promptly with an error, leaves the store as it was and dumps no core.
void DesktopTest::endsWithItsServer()
{
    const QString picture = m_pictures.filePath(QStringLiteral("loss.bmp"));
    QVERIFY(tilePicture().save(picture, "BMP"));
    startDesktop(store(picture, 33023, 0));
    if (QTest::currentTestFailed())
        return;
    m_desktopSpent = true;
    const QString storeFile = m_session->storeFile();
    const FileState before = fileState(storeFile);
    const QDir storeFolder = QFileInfo(storeFile).absoluteDir();
    const QStringList files = storeFolder.entryList(QDir::AllEntries | QDir::Hidden);

    QProcess *program = m_session->program();
    QElapsedTimer clock;
    clock.start();
    m_session->killServer();
    QVERIFY2(waitUntil([program] { return program->state() == QProcess::NotRunning; }, ServerLossBound),
             "the program still runs without its X server");
    qInfo("the program ended %lld ms after its server, with status %d", clock.elapsed(), program->exitCode());
    // Killed by a signal (an abort, a segmentation fault) it would have dumped a core.
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QVERIFY2(program->exitCode() != 0, "the program claimed success");
    QVERIFY2(fileState(storeFile) == before, "the store file changed");
    QCOMPARE(storeFolder.entryList(QDir::AllEntries | QDir::Hidden), files);
}

// A desktop with a compositor and a desktop window (file icons, a wallpaper of its own), as
// Xfce and LXQt have: the backdrop shows above the desktop window and under the game. One
// manager stands for all here; the compositor and the desktop window are programs of their own.
void DesktopTest::staysAboveDesktopWindow()
{
    if (m_manager != WindowManager::Openbox)
        QSKIP("run under openbox only");
    m_desktopSpent = true; // the compositor and the desktop window stay with the session
    QVERIFY2(m_session->startOnDesktop(QStringLiteral("picom"),
                                       { QStringLiteral("--backend"), QStringLiteral("xrender"),
                                         QStringLiteral("--config"), QStringLiteral("/dev/null") }),
             qPrintable(m_session->errorString()));
    QVERIFY2(m_session->startOnDesktop(QStringLiteral("xfdesktop"), { QStringLiteral("--disable-wm-check") }),
             qPrintable(m_session->errorString()));
    const xcb_atom_t desktopType = m_session->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_window_t desktop = XCB_WINDOW_NONE;
    QVERIFY2(waitUntil([&] {
                 for (const xcb_window_t window : m_session->clientList())
                     if (m_session->cardinals(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM).contains(desktopType))
                         desktop = window;
                 return desktop != XCB_WINDOW_NONE;
             }, Bound),
             "no desktop window appeared");
    QVERIFY2(waitUntil([&] { return m_session->selectionOwner("_NET_WM_CM_S0") != XCB_WINDOW_NONE; }, Bound),
             "the compositor did not take over");

    startDesktop(store(QString(), 33023, 0));
    if (QTest::currentTestFailed())
        return;
    auto stacked = [&] { return m_session->isBelow(desktop, m_backdrop) && m_session->isBelow(m_backdrop, m_game); };
    // What the compositor shows is the backdrop, not the desktop window.
    QVERIFY2(waitUntil([&] { return stacked() && m_session->pixel(OnBackdrop) == qRgb(255, 128, 0); }, Bound),
             qPrintable(QStringLiteral("stacking %1, colour %2")
                                .arg(m_session->describeWindows(m_session->clientListStacking()),
                                     describe(m_session->pixel(OnBackdrop)))));
    QVERIFY2(holdsFor(stacked, WatchMs), "the stack did not stay desktop window, backdrop, game");
    // A click on the backdrop, which managers answer with restacking, changes nothing of it.
    m_session->click(OnBackdrop, XCB_BUTTON_INDEX_2);
    QVERIFY2(waitUntil(stacked, Bound), qPrintable(m_session->describeWindows(m_session->clientListStacking())));
    QVERIFY2(holdsFor(stacked, WatchMs), "the stack did not stay desktop window, backdrop, game");
}

// Started with -display while $DISPLAY names another server (or a screen number in it), the
// program is on one server only: the keeper's watch of the window stack is on the one Qt
// uses, where it sees the stack change, never on $DISPLAY's.
void DesktopTest::watchesItsOwnDisplay()
{
    if (m_manager != WindowManager::Openbox && m_manager != WindowManager::None)
        QSKIP("run under openbox and with no window manager only");
    XSession other(WindowManager::None);
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(m_session->focusGame(m_game), qPrintable(m_session->errorString()));
    QVERIFY2(m_session->startProgram(Program, Application, store(QString(), 33023, 0),
                                     { QStringLiteral("-display"), m_session->display() }, other.display()),
             qPrintable(m_session->errorString()));
    QVERIFY2(waitUntil([&] {
                 m_backdrop = m_session->findProgramWindow(WindowClass);
                 return m_backdrop != XCB_WINDOW_NONE && m_session->isManaged(m_backdrop);
             }, Bound),
             "no managed backdrop window appeared");
    const uint32_t pid = uint32_t(m_session->program()->processId());
    // Qt's connection and the watch's, once the keeper has ticked.
    QVERIFY2(waitUntil([&] { return m_session->connectionsOf(pid) == 2; }, Bound),
             qPrintable(QStringLiteral("the program has %1 connections to its display").arg(m_session->connectionsOf(pid))));
    QVERIFY2(holdsFor([&] { return other.connectionsOf(pid) == 0; }, WatchMs),
             "the program connected to the display $DISPLAY names");
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"
