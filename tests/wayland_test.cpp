// The program started in a Wayland session: a headless compositor of the test's own, the
// program started as a session's menu starts it.
#include "testpictures.h"
#include "waylandsession.h"
#include "xsession.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>

#include <cstring>
#include <memory>

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
const QByteArray WindowClass = "moodbackdrop";
// Only run out when something is broken.
constexpr int Bound = 10000;
// Long enough to see a state that should stay.
constexpr int WatchMs = 400;

const QRect GameRect = WaylandSession::GameRect;
const QPoint OnBackdrop(900, 650);
constexpr QRgb BackdropColour = qRgb(200, 100, 50);
const QString Caption = QStringLiteral("Moodbackdrop v1.5 設定");
// The dialog's layout in its client coordinates, as on X11.
const QPoint GreenRightArrow(168 + 209 - 6, 64 + 8);
const QPoint OkButton(340, 276);
const QPoint VersionButton(72, 276);
const QString VersionCaption = QStringLiteral("バージョン情報");

// Starts the program; it ends with the test, however the test ends (a failed check that
// aborts, a time-out), instead of holding the test's output open.
void startProgram(QProcess &program)
{
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(Program, {});
    // Until QProcess has seen it start, its state says Starting, however long it has run.
    program.waitForStarted(Bound);
}

// The store file the program reads under folder's XDG_CONFIG_HOME.
QString storeFile(const QString &folder)
{
    return folder + QStringLiteral("/config/Moodbackdrop/Moodbackdrop.conf");
}

bool writeStore(const QString &folder, const QString &picture, int backColor)
{
    QDir().mkpath(folder + QStringLiteral("/config/Moodbackdrop"));
    QFile file(storeFile(folder));
    return file.open(QIODevice::WriteOnly)
            && file.write(QStringLiteral("[Settings]\nBackColor=%1\nDrawMode=0\nFileName=%2\n").arg(backColor).arg(picture).toUtf8()) > 0;
}

// Starts the session, its game, and the program showing BackdropColour from a store in
// folder; returns once the backdrop shows.
void startWithGame(WaylandSession &session, QTemporaryDir &folder, QProcess &program)
{
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    QVERIFY(folder.isValid());
    QVERIFY(writeStore(folder.path(), QString(), qRed(BackdropColour) + 256 * qGreen(BackdropColour) + 65536 * qBlue(BackdropColour)));
    program.setProcessEnvironment(session.programEnvironment(folder.path()));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    QVERIFY2(waitUntil([&] { return session.pixel(OnBackdrop) == BackdropColour; }, Bound), "no backdrop");
}

// The program's settings dialog is up with the keyboard; where it is goes to rect.
bool dialogUp(WaylandSession &session, const QProcess &program, QRect *rect = nullptr)
{
    for (const auto &window : session.windows())
        if (window.pid == program.processId() && window.name == Caption && window.focused) {
            if (rect)
                *rect = window.rect;
            return true;
        }
    return false;
}

// The program shows no window (its layer is none).
bool noWindows(WaylandSession &session, const QProcess &program)
{
    for (const auto &window : session.windows())
        if (window.pid == program.processId())
            return false;
    return true;
}

// Points all over the screen, clear of the game and of where sway puts the dialog.
QList<QPoint> backdropPoints(QSize screen)
{
    QList<QPoint> points;
    for (int y = 0; y < screen.height(); y += 37)
        for (int x = 0; x < screen.width(); x += 41)
            if (!GameRect.adjusted(-2, -2, 2, 2).contains(x, y))
                points.append(QPoint(x, y));
    return points;
}

// Starts the program in session with a store under folder whose picture is tile, tiled.
bool startTiled(const WaylandSession &session, const QString &folder, const QImage &tile, QProcess &program)
{
    if (!writeStore(folder, TestPictures::save(folder, QStringLiteral("tile.bmp"), tile), 0))
        return false;
    program.setProcessEnvironment(session.programEnvironment(folder));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    return true;
}

// Whether screen, of size, shows tile from its top left corner pixel for pixel; if not, why.
bool isTiled(const QImage &screen, const QImage &tile, QSize size, QString *mismatch)
{
    if (screen.size() != size) {
        *mismatch = QStringLiteral("the screen is %1 x %2").arg(screen.width()).arg(screen.height());
        return false;
    }
    for (int y = 0; y < size.height(); y += 29)
        for (int x = 0; x < size.width(); x += 31)
            if (screen.pixel(x, y) != tile.pixel(x % tile.width(), y % tile.height())) {
                *mismatch = QStringLiteral("(%1,%2) is #%3").arg(x).arg(y).arg(screen.pixel(x, y) & 0xffffff, 6, 16);
                return false;
            }
    return true;
}

// A plain X11 client of a server the test did not start: what a pager reads of the windows.
class XClient
{
public:
    explicit XClient(const QString &display)
        : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
    }
    ~XClient() { xcb_disconnect(m_connection); }
    bool connected() const { return !xcb_connection_has_error(m_connection); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    QByteArray property(xcb_window_t window, const char *name, xcb_atom_t type)
    {
        const QByteArray atomName(name);
        auto *atom = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(atomName.size()), name), nullptr);
        auto *reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, atom ? atom->atom : XCB_ATOM_NONE, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        free(atom);
        free(reply);
        return value;
    }
    QList<uint32_t> cardinals(xcb_window_t window, const char *name)
    {
        const QByteArray value = property(window, name, XCB_ATOM_WINDOW);
        QList<uint32_t> list(value.size() / 4);
        if (!list.isEmpty())
            std::memcpy(list.data(), value.constData(), size_t(list.size()) * 4);
        return list;
    }
    QByteArray wmClass(xcb_window_t window)
    {
        const QByteArray names = property(window, "WM_CLASS", XCB_ATOM_STRING);
        return names.left(names.indexOf('\0'));
    }
    QList<QByteArray> states(xcb_window_t window)
    {
        const QByteArray value = property(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
        QList<QByteArray> names;
        for (int i = 0; i + 4 <= value.size(); i += 4) {
            xcb_atom_t atom;
            std::memcpy(&atom, value.constData() + i, 4);
            auto *reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
            if (reply)
                names.append(QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)));
            free(reply);
        }
        return names;
    }

private:
    xcb_connection_t *m_connection;
};

} // namespace

Q_DECLARE_METATYPE(WaylandSession::Compositor)
Q_DECLARE_METATYPE(WaylandSession::Xwayland)

class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithoutXServer_data();
    void refusesWithoutXServer();
    void runsThroughXServer();
    void endsWithItsCompositor();
    void endsWhenLayerClosed();
    void runsThroughMutterXwayland();
    void showsOnLayerUnderGame_data();
    void showsOnLayerUnderGame();
    void clicksOnLayer_data();
    void clicksOnLayer();
    void layerLeadsBackToDialog_data();
    void layerLeadsBackToDialog();
    void closesDialogManyTimes();
    void boxOfDialogOnLayer_data();
    void boxOfDialogOnLayer();
    void followsOutputMode();
    void leftOutOfOverviews_data();
    void leftOutOfOverviews();
    void coversEveryOutput();
    void followsOutputsTurnedOff();
};

void WaylandTest::refusesWithoutXServer_data()
{
    QTest::addColumn<WaylandSession::Xwayland>("xwayland");
    QTest::addColumn<QString>("platform");
    // weston offers no layer shell.
    QTest::newRow("weston") << WaylandSession::Xwayland::Off << QString();
    // Qt's Wayland platform asked for by name, though an X server is there.
    QTest::newRow("weston, QT_QPA_PLATFORM=wayland") << WaylandSession::Xwayland::Off << QStringLiteral("wayland");
    // weston's manager of X11 windows has no below state: it would stack the backdrop over the game.
    QTest::newRow("weston with Xwayland") << WaylandSession::Xwayland::On << QString();
}

// Where the backdrop cannot be kept under the other windows, the program says so in one line
// and ends with status 1, before it shows anything: never a crash.
void WaylandTest::refusesWithoutXServer()
{
    QFETCH(WaylandSession::Xwayland, xwayland);
    QFETCH(QString, platform);
    WaylandSession session(WaylandSession::Compositor::Weston, xwayland);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = session.programEnvironment(folder.path());
    QCOMPARE(environment.contains(QStringLiteral("DISPLAY")), xwayland == WaylandSession::Xwayland::On);
    if (!platform.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    startProgram(program);
    QVERIFY2(program.waitForFinished(Bound), "the program did not end");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QList<QByteArray> lines = program.readAllStandardError().split('\n');
    QCOMPARE(lines.size(), 2); // one line and its end
    QVERIFY2(lines.first().startsWith("moodbackdrop: "), lines.first().constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// A Wayland session without layers but with an X server for X11 programs (Xwayland; here a
// private Xvfb in its place): the backdrop runs there, as on an X11 desktop.
void WaylandTest::runsThroughXServer()
{
    WaylandSession session(WaylandSession::Compositor::Weston);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    XSession x(WindowManager::None);
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = session.programEnvironment(folder.path());
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    QVERIFY2(waitUntil([&] { return !x.programWindows(WindowClass, &program).isEmpty(); }, Bound),
             qPrintable(QStringLiteral("no backdrop on the X server (program %1, exit code %2)")
                                .arg(program.state() == QProcess::Running ? "running" : "ended")
                                .arg(program.exitCode())));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

// The compositor gone, the backdrop cannot come back: the program ends at once, with a
// status that says so, and does not crash.
void WaylandTest::endsWithItsCompositor()
{
    auto session = std::make_unique<WaylandSession>(WaylandSession::Compositor::Sway);
    QVERIFY2(session->start(), qPrintable(session->errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess program;
    program.setProcessEnvironment(session->programEnvironment(folder.path()));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    // Running on its layer: it has not ended on its own.
    QVERIFY(program.waitForStarted(Bound));
    QVERIFY2(!program.waitForFinished(1000), qPrintable(QStringLiteral("the program ended at start, status %1").arg(program.exitCode())));
    session.reset();
    QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(Bound), "the program outlived its compositor");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
}

// KWin's close of the layer surface (its closed event): the backdrop cannot come back, the
// program ends at once, with a status and one line that say so, writing nothing else.
void WaylandTest::endsWhenLayerClosed()
{
    WaylandSession session(WaylandSession::Compositor::KWin);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeStore(folder.path(), QString(), 255));
    QProcess program;
    program.setProcessEnvironment(session.programEnvironment(folder.path()));
    startProgram(program);
    QVERIFY2(waitUntil([&] { return session.pixel(OnBackdrop) == qRgb(255, 0, 0); }, Bound), "no backdrop");
    QVERIFY2(session.closeWindows(QStringLiteral("moodbackdrop"), WaylandSession::Surfaces::Layers), qPrintable(session.errorString()));
    QVERIFY2(program.waitForFinished(Bound), "the program outlived its layer surface");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    QCOMPARE(program.readAll(), QByteArray());
    QCOMPARE(program.readAllStandardError(), QByteArray("moodbackdrop: the compositor closed the backdrop's layer surface\n"));
}

void WaylandTest::showsOnLayerUnderGame_data()
{
    QTest::addColumn<WaylandSession::Compositor>("compositor");
    QTest::addColumn<WaylandSession::Xwayland>("xwayland");
    QTest::newRow("sway") << WaylandSession::Compositor::Sway << WaylandSession::Xwayland::Off;
    // A session as desktops run it, DISPLAY set: the layer still wins over an X11 window.
    QTest::newRow("sway with Xwayland") << WaylandSession::Compositor::Sway << WaylandSession::Xwayland::On;
    QTest::newRow("KWin") << WaylandSession::Compositor::KWin << WaylandSession::Xwayland::Off;
}

// Where the compositor offers layers: the backdrop shows around the game, tiled pixel for
// pixel, is no window of the session's, and the game keeps the keyboard.
void WaylandTest::showsOnLayerUnderGame()
{
    QFETCH(WaylandSession::Compositor, compositor);
    QFETCH(WaylandSession::Xwayland, xwayland);
    WaylandSession session(compositor, xwayland);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(session.programEnvironment(folder.path()).contains(QStringLiteral("DISPLAY")), xwayland == WaylandSession::Xwayland::On);
    const QImage tile = TestPictures::pattern(QSize(37, 23));
    QProcess program;
    QVERIFY(startTiled(session, folder.path(), tile, program));

    QString mismatch;
    const auto shows = [&] {
        const QImage screen = session.grab();
        if (screen.isNull())
            return false;
        if (screen.pixel(GameRect.center()) != qRgb(255, 255, 255)) {
            mismatch = QStringLiteral("the game does not show");
            return false;
        }
        for (const QPoint point : backdropPoints(screen.size())) {
            const QRgb want = tile.pixel(point.x() % tile.width(), point.y() % tile.height());
            if (screen.pixel(point) != want) {
                mismatch = QStringLiteral("(%1,%2) is #%3").arg(point.x()).arg(point.y()).arg(screen.pixel(point) & 0xffffff, 6, 16);
                return false;
            }
        }
        return true;
    };
    QVERIFY2(waitUntil(shows, Bound), qPrintable(mismatch));
    // What was wrong, as it was seen then: the windows and their focus, read once.
    QString wrong;
    QVERIFY2(holdsFor([&] {
                 const QList<WaylandSession::WindowInfo> windows = session.windows();
                 QStringList seen;
                 bool held = program.state() == QProcess::Running && !windows.isEmpty();
                 for (const auto &window : windows) {
                     seen << QStringLiteral("%1%2 (pid %3)%4").arg(window.appId, window.x11Class).arg(window.pid)
                                     .arg(window.focused ? QStringLiteral(", focused") : QString());
                     if (window.pid == program.processId() || window.focused != (window.appId == QLatin1String("game")))
                         held = false;
                 }
                 if (!held)
                     wrong = QStringLiteral("the windows: %1; program %2; %3")
                                     .arg(seen.join(QStringLiteral(", ")),
                                          program.state() == QProcess::Running
                                                  ? QStringLiteral("running")
                                                  : QStringLiteral("not running (%1), exit code %2").arg(program.state()).arg(program.exitCode()),
                                          session.errorString());
                 return held;
             }, WatchMs),
             qPrintable(wrong));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

void WaylandTest::clicksOnLayer_data()
{
    QTest::addColumn<WaylandSession::Compositor>("compositor");
    QTest::newRow("sway") << WaylandSession::Compositor::Sway;
    QTest::newRow("KWin") << WaylandSession::Compositor::KWin;
}

// A right click opens the dialog above the game with the keyboard; the compositor's close
// cancels; OK stores and repaints; a left click ends the program with status 0.
void WaylandTest::clicksOnLayer()
{
    QFETCH(WaylandSession::Compositor, compositor);
    WaylandSession session(compositor);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const int stored = 200 + 256 * 100 + 65536 * 50;
    QVERIFY(writeStore(folder.path(), QString(), stored));
    const QByteArray before = [&] { QFile f(storeFile(folder.path())); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    QProcess program;
    program.setProcessEnvironment(session.programEnvironment(folder.path()));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    QVERIFY2(waitUntil([&] { return session.pixel(OnBackdrop) == qRgb(200, 100, 50); }, Bound), "no backdrop");

    QRect dialog;
    const auto up = [&] { return dialogUp(session, program, &dialog); };
    const auto gone = [&] { return noWindows(session, program); };
    for (const int button : { WaylandSession::ButtonRight, WaylandSession::ButtonMiddle }) {
        QVERIFY(session.click(OnBackdrop, button));
        QVERIFY2(waitUntil(up, Bound), qPrintable(QStringLiteral("no dialog with the keyboard; %1 has it").arg(session.focusedAppId())));
        // Above the game: where they meet, the dialog shows.
        QVERIFY2(session.closeWindows(QStringLiteral("moodbackdrop")), qPrintable(session.errorString()));
        QVERIFY2(waitUntil(gone, Bound), "the compositor's close did not close the dialog");
        QFile file(storeFile(folder.path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonRight));
    QVERIFY2(waitUntil(up, Bound), "no dialog");
    QCOMPARE(dialog.size(), QSize(392, 300));
    QVERIFY(session.click(dialog.topLeft() + GreenRightArrow, WaylandSession::ButtonLeft));
    QVERIFY(session.click(dialog.topLeft() + OkButton, WaylandSession::ButtonLeft));
    QVERIFY2(waitUntil(gone, Bound), "OK did not close the dialog");
    QVERIFY2(waitUntil([&] { return session.pixel(OnBackdrop) == qRgb(200, 101, 50); }, Bound),
             "the backdrop did not take the new colour");
    QSettings settings(storeFile(folder.path()), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Settings/BackColor")).toInt(), stored + 256);
    QCOMPARE(session.focusedAppId(), QStringLiteral("game"));

    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonLeft));
    QVERIFY2(program.waitForFinished(Bound), "a left click did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void WaylandTest::boxOfDialogOnLayer_data()
{
    clicksOnLayer_data();
}

// A box of the dialog open (the version box): a click on the layer is no quit, which freed
// the dialog under the box's own event loop and crashed.
void WaylandTest::boxOfDialogOnLayer()
{
    QFETCH(WaylandSession::Compositor, compositor);
    WaylandSession session(compositor);
    QTemporaryDir folder;
    QProcess program;
    startWithGame(session, folder, program);
    if (QTest::currentTestFailed())
        return;
    QRect dialog;
    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonRight));
    QVERIFY2(waitUntil([&] { return dialogUp(session, program, &dialog); }, Bound), "no dialog");
    QVERIFY(session.click(dialog.topLeft() + VersionButton, WaylandSession::ButtonLeft));
    const auto boxFocused = [&] {
        for (const auto &window : session.windows())
            if (window.pid == program.processId() && window.name == VersionCaption)
                return window.focused;
        return false;
    };
    QVERIFY2(waitUntil(boxFocused, Bound), qPrintable(QStringLiteral("no version box with the keyboard; %1 has it").arg(session.focusedAppId())));

    const auto boxUp = [&] {
        for (const auto &window : session.windows())
            if (window.pid == program.processId() && window.name == VersionCaption)
                return program.state() == QProcess::Running;
        return false;
    };
    for (const int button : { WaylandSession::ButtonLeft, WaylandSession::ButtonRight, WaylandSession::ButtonLeft }) {
        QVERIFY(session.click(OnBackdrop, button));
        QVERIFY2(holdsFor(boxUp, WatchMs), qPrintable(QStringLiteral("a click of button %1 with the box open ended the program "
                                                                     "or closed the box (exit code %2)")
                                                              .arg(button, 0, 16).arg(program.exitCode())));
    }
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

void WaylandTest::layerLeadsBackToDialog_data()
{
    clicksOnLayer_data();
}

// The game came over the dialog: a click on the layer brings the dialog, or its box, back in
// front with the keyboard, where the compositor lets a click on a program's surface do that.
// KWin does; sway, by default, only marks the window as wanting attention.
void WaylandTest::layerLeadsBackToDialog()
{
    QFETCH(WaylandSession::Compositor, compositor);
    WaylandSession session(compositor);
    QTemporaryDir folder;
    QProcess program;
    startWithGame(session, folder, program);
    if (QTest::currentTestFailed())
        return;
    QRect dialog;
    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonRight));
    QVERIFY2(waitUntil([&] { return dialogUp(session, program, &dialog); }, Bound), "no dialog");
    // Where the two meet: the game's white, or the dialog's face.
    QVERIFY(GameRect.contains(dialog.topLeft() + QPoint(5, 5)));
    const QPoint overlap = dialog.topLeft() + QPoint(5, 5);
    const QPoint onGameOnly = GameRect.topLeft() + QPoint(8, 8);
    QVERIFY(!dialog.contains(onGameOnly));

    const auto windowOf = [&](const QString &name) {
        for (const auto &window : session.windows())
            if (window.pid == program.processId() && window.name == name)
                return window;
        return WaylandSession::WindowInfo();
    };
    const auto gameOver = [&] { return session.focusedAppId() == QStringLiteral("game") && session.pixel(overlap) == qRgb(255, 255, 255); };
    const auto inFront = [&](const QString &name) {
        return windowOf(name).focused && session.pixel(overlap) != qRgb(255, 255, 255);
    };
    QVERIFY2(holdsFor([&] { return windowOf(Caption).focused; }, WatchMs), "the dialog lost the keyboard by itself");
    QVERIFY(session.click(onGameOnly, WaylandSession::ButtonLeft));
    QVERIFY2(waitUntil(gameOver, Bound), "the game did not come over the dialog");
    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonRight));
    if (compositor == WaylandSession::Compositor::Sway) {
        QVERIFY2(waitUntil([&] { return windowOf(Caption).urgent; }, Bound), "sway did not take the dialog's request to be shown");
        program.terminate();
        QVERIFY(program.waitForFinished(Bound));
        return;
    }
    QVERIFY2(waitUntil([&] { return inFront(Caption); }, Bound),
             qPrintable(QStringLiteral("the dialog did not come in front with the keyboard; %1 has it").arg(session.focusedAppId())));

    // With its box open, a left click leads back there as well.
    QVERIFY(session.click(dialog.topLeft() + VersionButton, WaylandSession::ButtonLeft));
    QVERIFY2(waitUntil([&] { return windowOf(VersionCaption).focused; }, Bound), "no version box with the keyboard");
    // The user reads the box before going back to the game: a busy machine may finish
    // showing it (and asking the keyboard for it) a moment after it first had the keyboard.
    QVERIFY2(holdsFor([&] { return windowOf(VersionCaption).focused; }, WatchMs), "the version box lost the keyboard by itself");
    QVERIFY(session.click(onGameOnly, WaylandSession::ButtonLeft));
    QVERIFY2(waitUntil([&] { return session.focusedAppId() == QStringLiteral("game"); }, Bound), "the game did not take the keyboard");
    QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonLeft));
    QVERIFY2(waitUntil([&] { return windowOf(VersionCaption).focused; }, Bound),
             qPrintable(QStringLiteral("the box did not take the keyboard back; %1 has it").arg(session.focusedAppId())));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

// Qt 6.4's Wayland client could free a window's frame callback twice when the window was
// hidden while the compositor's "done" for it was being handled: without the program waiting
// for a quiet moment, one close in a few hundred ended it with an abort or a crash.
void WaylandTest::closesDialogManyTimes()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeStore(folder.path(), QString(), 200 + 256 * 100 + 65536 * 50));
    QProcess program;
    // Its stderr goes to a file, with Qt's messages forced there (without a terminal Qt may
    // send them to the journal): Qt reports the race it loses (a locked mutex destroyed, a
    // wait condition on freed memory) even when nothing crashes.
    QProcessEnvironment environment = session.programEnvironment(folder.path());
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    const QString errorFile = folder.filePath(QStringLiteral("stderr.txt"));
    program.setStandardErrorFile(errorFile);
    const auto errors = [&] {
        QFile file(errorFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no stderr file)");
    };
    startProgram(program);
    QVERIFY2(waitUntil([&] { return session.pixel(OnBackdrop) == qRgb(200, 100, 50); }, Bound), "no backdrop");
    for (int round = 1; round <= 500; ++round) {
        QVERIFY(session.click(OnBackdrop, WaylandSession::ButtonRight));
        QVERIFY2(waitUntil([&] { return dialogUp(session, program) || program.state() != QProcess::Running; }, Bound)
                         && program.state() == QProcess::Running,
                 qPrintable(QStringLiteral("no dialog at round %1; the program is %2; its stderr: %3")
                                    .arg(round).arg(program.state() == QProcess::Running ? "running" : "gone")
                                    .arg(QString::fromLocal8Bit(errors()))));
        QVERIFY2(session.closeWindows(QStringLiteral("moodbackdrop")), qPrintable(session.errorString()));
        QVERIFY2(waitUntil([&] { return noWindows(session, program); }, Bound),
                 qPrintable(QStringLiteral("the dialog did not close at round %1").arg(round)));
    }
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
    const QByteArray written = errors();
    QVERIFY2(!written.contains("QMutex") && !written.contains("QWaitCondition"), written.constData());
}

// A new mode or scale of the output: the backdrop is drawn again for it, pixel for pixel.
void WaylandTest::followsOutputMode()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QImage tile = TestPictures::pattern(QSize(37, 23));
    QProcess program;
    QVERIFY(startTiled(session, folder.path(), tile, program));
    QString mismatch;
    const auto tiled = [&](QSize size) { return isTiled(session.grab(), tile, size, &mismatch); };
    QVERIFY2(waitUntil([&] { return tiled(QSize(1024, 768)); }, Bound), qPrintable(mismatch));
    QVERIFY(session.swaymsg(QStringLiteral("output HEADLESS-1 resolution 1280x960")));
    QVERIFY2(waitUntil([&] { return tiled(QSize(1280, 960)); }, Bound), qPrintable(mismatch));
    QVERIFY(session.swaymsg(QStringLiteral("output HEADLESS-1 scale 2")));
    QVERIFY2(waitUntil([&] { return tiled(QSize(1280, 960)); }, Bound), qPrintable(mismatch));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

// Every output has the backdrop, drawn for its own size and scale from its own top-left
// corner, pixel for pixel. An output taken away takes only its own; one added is covered.
void WaylandTest::coversEveryOutput()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    const QString second = QStringLiteral("HEADLESS-2");
    const QString third = QStringLiteral("HEADLESS-3");
    for (const char *command : { "create_output", "output HEADLESS-2 resolution 800x600 position 1024 0 scale 2" })
        QVERIFY2(session.swaymsg(QLatin1String(command)), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QImage tile = TestPictures::pattern(QSize(37, 23));
    QProcess program;
    QVERIFY(startTiled(session, folder.path(), tile, program));
    QString mismatch;
    const auto tiled = [&](const QString &output, QSize size) {
        if (isTiled(session.grab(output), tile, size, &mismatch))
            return true;
        mismatch = output + QStringLiteral(": ") + mismatch;
        return false;
    };
    const QString first = QStringLiteral("HEADLESS-1");
    QVERIFY2(waitUntil([&] { return tiled(first, QSize(1024, 768)) && tiled(second, QSize(800, 600)); }, Bound),
             qPrintable(mismatch));

    QVERIFY2(session.swaymsg(QStringLiteral("output HEADLESS-2 disable")), qPrintable(session.errorString()));
    QVERIFY2(holdsFor([&] { return program.state() == QProcess::Running; }, WatchMs), "the program ended with an output");
    QVERIFY2(tiled(first, QSize(1024, 768)), qPrintable(mismatch));

    for (const char *command : { "create_output", "output HEADLESS-3 resolution 640x480 position 0 768" })
        QVERIFY2(session.swaymsg(QLatin1String(command)), qPrintable(session.errorString()));
    QVERIFY2(waitUntil([&] { return tiled(third, QSize(640, 480)); }, Bound), qPrintable(mismatch));
    QVERIFY2(session.swaymsg(QStringLiteral("output HEADLESS-2 enable")), qPrintable(session.errorString()));
    QVERIFY2(waitUntil([&] { return tiled(second, QSize(800, 600)); }, Bound), qPrintable(mismatch));
    QVERIFY2(tiled(first, QSize(1024, 768)), qPrintable(mismatch));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

// KWin turning an output off takes it from its clients (the layer surface closed, then the
// output gone): the program runs on, the other output still covered; turned on again, it is
// covered again.
void WaylandTest::followsOutputsTurnedOff()
{
    WaylandSession session(WaylandSession::Compositor::KWin);
    session.setOutputCount(2);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QImage tile = TestPictures::pattern(QSize(37, 23));
    QProcess program;
    QVERIFY(startTiled(session, folder.path(), tile, program));
    QString mismatch;
    // The outputs side by side, each tiled from its own corner.
    const auto tiled = [&](int outputs) {
        const QImage screen = session.grab();
        for (int output = 0; output < outputs; ++output)
            if (!isTiled(screen.copy(output * 1024, 0, 1024, 768), tile, QSize(1024, 768), &mismatch)) {
                mismatch = QStringLiteral("output %1: %2").arg(output).arg(mismatch);
                return false;
            }
        if (screen.width() == outputs * 1024)
            return true;
        mismatch = QStringLiteral("the screen is %1 wide").arg(screen.width());
        return false;
    };
    QVERIFY2(waitUntil([&] { return tiled(2); }, Bound), qPrintable(mismatch));
    QVERIFY2(session.enableKWinOutput(QStringLiteral("Virtual-1"), false), qPrintable(session.errorString()));
    QVERIFY2(waitUntil([&] { return tiled(1); }, Bound), qPrintable(mismatch));
    QVERIFY2(holdsFor([&] { return program.state() == QProcess::Running; }, WatchMs), "the program ended with an output");
    QVERIFY2(session.enableKWinOutput(QStringLiteral("Virtual-1"), true), qPrintable(session.errorString()));
    QVERIFY2(waitUntil([&] { return tiled(2); }, Bound), qPrintable(mismatch));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

// GNOME: mutter offers no layers, but stacks the X11 windows of its Xwayland with its own and
// keeps them below on request. The backdrop runs there as an X11 window, below the others.
void WaylandTest::runsThroughMutterXwayland()
{
    WaylandSession session(WaylandSession::Compositor::Mutter);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QProcessEnvironment environment = session.programEnvironment(folder.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    startProgram(program);
    // Seen from an X11 client of the session, as a pager sees it, with the session's cookie.
    const QByteArray authority = qgetenv("XAUTHORITY");
    const auto restore = qScopeGuard([&] { qputenv("XAUTHORITY", authority); });
    qputenv("XAUTHORITY", environment.value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
    XClient x(environment.value(QStringLiteral("DISPLAY")));
    QVERIFY2(x.connected(), "cannot reach mutter's Xwayland");
    QVERIFY2(waitUntil([&] {
                 for (const uint32_t window : x.cardinals(x.root(), "_NET_CLIENT_LIST"))
                     if (x.wmClass(window) == WindowClass && x.states(window).contains(QByteArray("_NET_WM_STATE_BELOW")))
                         return true;
                 return false;
             }, Bound),
             qPrintable(QStringLiteral("no backdrop below the others on mutter's Xwayland (program %1, exit code %2)")
                                .arg(program.state() == QProcess::Running ? "running" : "ended")
                                .arg(program.exitCode())));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

QTEST_GUILESS_MAIN(WaylandTest)
#include "wayland_test.moc"


void WaylandTest::leftOutOfOverviews_data()
{
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("Overview") << QStringLiteral("Overview");
    QTest::newRow("Present Windows") << QStringLiteral("Expose");
}

// KWin's overviews show the user's windows side by side: the backdrop's layer is none of
// them, as a desktop's own background is none.
void WaylandTest::leftOutOfOverviews()
{
    QFETCH(QString, shortcut);
    WaylandSession session(WaylandSession::Compositor::KWin);
    QTemporaryDir folder;
    QProcess program;
    startWithGame(session, folder, program);
    if (QTest::currentTestFailed())
        return;
    const QRgb colour = BackdropColour;

    const QPoint corner(4, session.grab().height() - 4);
    QVERIFY2(session.invokeKWinShortcut(shortcut), qPrintable(session.errorString()));
    // The overview is up once its own background shows in a corner where the backdrop was,
    // and settled once two looks at the screen agree.
    QVERIFY2(waitUntil([&] {
                 const QRgb shown = session.pixel(corner);
                 return shown != colour && shown != WaylandSession::Background && qGray(shown) > 128;
             }, Bound),
             "the overview did not show");
    QImage screen;
    QVERIFY2(waitUntil([&] {
                 QImage again = session.grab();
                 std::swap(screen, again);
                 return !screen.isNull() && screen == again;
             }, Bound),
             "the overview did not settle");
    // Its top row of workspaces shows each as a small picture of the whole screen; below it,
    // the windows' tiles.
    int shown = 0;
    for (int y = screen.height() / 4; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            shown += screen.pixel(x, y) == colour;
    QVERIFY2(shown == 0, qPrintable(QStringLiteral("the overview shows the backdrop as a window (%1 pixels of its colour)").arg(shown)));
    program.terminate();
    QVERIFY(program.waitForFinished(Bound));
}

