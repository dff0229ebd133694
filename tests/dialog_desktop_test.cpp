// The settings dialog on a real X desktop: a private Xvfb with each window manager in turn
// (and with none), the program as users start it, a "game" window of the test's own, and the
// dialog worked only from outside, with the pointer and the keyboard as a user has them. All
// along, the backdrop has to stay under the game and the dialog above it.
#include "testpictures.h"
#include "xsession.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace TestPictures;

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
const QString Application = QStringLiteral("Moodbackdrop");
const QByteArray WindowClass = "moodbackdrop";
const QString Caption = QStringLiteral("Moodbackdrop v1.5 設定");
const QString VersionCaption = QStringLiteral("バージョン情報");

// Set to a folder, the dialog and the version box are saved there as PNG (for docs/).
const char ScreenshotsVariable[] = "MOODBACKDROP_SCREENSHOTS";
const QSize ScreenshotSize(440, 360);

// The dialog opens over part of the game; the backdrop is clicked well away from both.
const QRect GameRect(300, 200, 320, 240);
const QPoint OnBackdrop(900, 650);

// Only run out when something is broken.
constexpr int Bound = 10000;
// How long a click that a manager may have swallowed is given before it is made again.
constexpr int RetryMs = 3000;
// The keeper acts every 50 ms: these are several of its turns.
constexpr int HoldMs = 500;
constexpr int WatchMs = 400;
// How long after the dialog closes the backdrop may still be seen above the game.
constexpr int BackBelowMs = 100;

// The dialog's fixed layout in its client coordinates. The colour bars (red, green, blue)
// are 209 x 17 at x 168 and y 32, 64 and 96, with an arrow button at each end.
const QSize DialogSize(392, 300);
enum Bar { Red, Green, Blue };
QPoint barArrow(Bar bar, bool right)
{
    return QPoint(right ? 168 + 209 - 6 : 168 + 5, 32 + 32 * bar + 8);
}
const QPoint Swatch(24 + 24, 56 + 20);  // the middle of the 49 x 41 colour preview at (24, 56)
const QPoint FileNameBox(200, 164);     // 353 x 24 at (24, 152)
const QPoint TileOption(152, 200);      // the radio buttons: 233 x 17 at (144, 192)...
const QPoint StretchOption(152, 224);   // ...and at (144, 216)
const QPoint OkButton(340, 276);        // 89 x 41 at (296, 256)
const QPoint VersionButton(72, 276);    // 129 x 41 at (8, 256)

// The colour every test starts from, and where moveBars() takes it.
const QRgb StoredColour = qRgb(200, 100, 50);
constexpr int StoredBackColor = 200 + 256 * 100 + 65536 * 50;
const QRgb MovedColour = qRgb(198, 105, 47);
constexpr int MovedBackColor = 198 + 256 * 105 + 65536 * 47;

// A tile whose every pixel differs from its neighbours, of a size that divides neither side
// of the screen; and four quadrants, which stretched become four blocks of one colour each.
const QSize TileSize(37, 23);
const QSize QuadrantsSize(8, 6);

enum class Look { Colour, Tiled, Stretched };

// For the pictures in docs/: a quiet checker of two blues.
QImage checker()
{
    QImage picture(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, (x / 16 + y / 16) % 2 ? qRgb(40, 70, 150) : qRgb(70, 110, 200));
    return picture;
}

QByteArray store(const QString &fileName, int backColor, int drawMode)
{
    return QStringLiteral("[Settings]\nFileName=%1\nBackColor=%2\nDrawMode=%3\n")
            .arg(fileName).arg(backColor).arg(drawMode).toUtf8();
}

// A store's lines in a fixed order: what is stored, whatever order the keys are written in.
QByteArrayList storeLines(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    lines.removeAll(QByteArray());
    std::sort(lines.begin(), lines.end());
    return lines;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

QString hex(xcb_window_t window)
{
    return QStringLiteral("0x%1").arg(window, 0, 16);
}

bool uniform(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
    return true;
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
            && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

Q_DECLARE_METATYPE(Look)

class DialogDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void opensAboveGameWithFocus_data();
    void opensAboveGameWithFocus();
    void okStoresAndShows_data();
    void okStoresAndShows();
    void windowManagerCloseCancels_data();
    void windowManagerCloseCancels();
    void versionBoxAboveDialog();
    void backdropLeadsBackToDialog();
    void secondStartOpensDialog();
    void takesOverFromGoneProgram_data();
    void takesOverFromGoneProgram();
    void simultaneousStartsGiveOneBackdrop();
    void laterStartWaitsForPaintingOne();

private:
    void startDesktop(const QByteArray &store);
    void startBackdrop(const QByteArray &store);
    void openDialog(int button, QRgb storedColour);
    void verifyDialogUp(QRgb storedColour);
    void verifyHandedOver(QProcess *start);
    void moveBars();
    void enterFileName(const QString &name);
    void clickOnDialog(QPoint client);
    void verifyBackdropBackBelow(qint64 closedAt);
    void verifyKeyboardBackToGame();
    void turnToGame();
    void saveScreenshot(const QString &name);

    QPoint onDialog(QPoint client) const { return m_dialogOrigin + client; }
    QRgb swatch();
    bool shown(xcb_window_t window);
    xcb_window_t waitForNewWindow(const QList<xcb_window_t> &known, int boundMs = Bound);
    bool screenShows(Look look, QRgb colour, QString *mismatch);
    QString focusState();

    bool waitFor(const std::function<bool()> &condition, int boundMs = Bound);
    bool holds(const std::function<bool()> &condition, int durationMs);
    void sampleStacking();

    std::unique_ptr<XSession> m_session;
    WindowManager m_manager = WindowManager::None;
    QHash<WindowManager, QString> m_startFailures;
    QTemporaryDir m_pictures;
    QString m_tile;
    QString m_quadrants;
    QString m_checker;
    xcb_window_t m_game = XCB_WINDOW_NONE;
    xcb_window_t m_backdrop = XCB_WINDOW_NONE;
    xcb_window_t m_dialog = XCB_WINDOW_NONE;
    QPoint m_dialogOrigin;
    // When, in ms into the test, the backdrop was first and last seen above the game.
    QElapsedTimer m_clock;
    qint64 m_firstAbove = -1;
    qint64 m_lastAbove = -1;
};

// Every case runs under each window manager in turn (or those the environment names).
void DialogDesktopTest::initTestCase_data()
{
    addWindowManagerRows();
}

void DialogDesktopTest::initTestCase()
{
    QVERIFY(m_pictures.isValid());
    m_tile = save(m_pictures.path(), QStringLiteral("tile.bmp"), pattern(TileSize));
    m_quadrants = save(m_pictures.path(), QStringLiteral("quadrants.bmp"), quadrants(QuadrantsSize));
    m_checker = save(m_pictures.path(), QStringLiteral("checker.bmp"), checker());
}

// One desktop serves all cases of a window manager.
void DialogDesktopTest::init()
{
    m_clock.start();
    m_firstAbove = m_lastAbove = -1;
    QFETCH_GLOBAL(WindowManager, windowManager);
    m_manager = windowManager;
    // A manager that would not start is not tried again for every case.
    QVERIFY2(!m_startFailures.contains(windowManager), qPrintable(m_startFailures.value(windowManager)));
    if (m_session && m_session->windowManager() == windowManager)
        return;
    m_session = std::make_unique<XSession>(windowManager);
    if (!m_session->start()) {
        m_startFailures.insert(windowManager, m_session->errorString());
        m_session.reset();
        QFAIL(qPrintable(m_startFailures.value(windowManager)));
    }
}

void DialogDesktopTest::cleanup()
{
    const qint64 firstAbove = m_firstAbove;
    const qint64 lastAbove = m_lastAbove;
    m_backdrop = m_dialog = XCB_WINDOW_NONE;
    if (!m_session)
        return;
    m_session->stopProgram();
    if (m_game != XCB_WINDOW_NONE)
        m_session->destroyWindow(m_game);
    m_game = XCB_WINDOW_NONE;
    // The next test starts on an empty desktop.
    QVERIFY2(waitUntil([this] { return m_session->clientList().isEmpty(); }, Bound),
             qPrintable(m_session->describeWindows(m_session->clientList())));
    // Every manager here keeps the backdrop in its bottom layer, and with none nothing but
    // the program restacks it: it may never be seen above the game.
    QVERIFY2(firstAbove < 0, qPrintable(QStringLiteral("the backdrop was above the game from %1 ms to %2 ms into the test")
                                                .arg(firstAbove).arg(lastAbove)));
}

void DialogDesktopTest::cleanupTestCase()
{
    m_session.reset();
}

// Every wait of these tests also looks at the stacking, often: whatever the test waits for,
// the backdrop must not cover the game meanwhile.
bool DialogDesktopTest::waitFor(const std::function<bool()> &condition, int boundMs)
{
    return waitUntil([&] {
        sampleStacking();
        return condition();
    }, boundMs);
}

bool DialogDesktopTest::holds(const std::function<bool()> &condition, int durationMs)
{
    return holdsFor([&] {
        sampleStacking();
        return condition();
    }, durationMs);
}

void DialogDesktopTest::sampleStacking()
{
    if (m_backdrop == XCB_WINDOW_NONE || m_game == XCB_WINDOW_NONE)
        return;
    // The time the sample was started: what it saw was true then or later.
    const qint64 at = m_clock.elapsed();
    if (!m_session->isBelow(m_backdrop, m_game)) {
        if (m_firstAbove < 0)
            m_firstAbove = at;
        m_lastAbove = at;
    }
}

// The game runs first and has the focus, as when a user sets up the backdrop for a game.
void DialogDesktopTest::startDesktop(const QByteArray &store)
{
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(m_session->focusGame(m_game), qPrintable(m_session->errorString()));
    startBackdrop(store);
}

// Starts the program on store, ending a run before; the game stays.
void DialogDesktopTest::startBackdrop(const QByteArray &store)
{
    m_backdrop = m_dialog = XCB_WINDOW_NONE;
    QVERIFY2(m_session->startProgram(Program, Application, store), qPrintable(m_session->errorString()));
    xcb_window_t backdrop = XCB_WINDOW_NONE;
    QVERIFY2(waitFor([&] {
                 backdrop = m_session->findProgramWindow(WindowClass);
                 return backdrop != XCB_WINDOW_NONE && m_session->isManaged(backdrop);
             }),
             qPrintable(QStringLiteral("no managed backdrop window appeared (program %1)")
                                .arg(m_session->program()->state() == QProcess::Running ? "running" : "ended")));
    m_backdrop = backdrop;
    // A user clicks on the backdrop once the desktop has settled: mutter and muffin swallow
    // a button press on a window in the first moments after they took it on (seen up to
    // some 100 ms), whatever the window.
    QVERIFY2(holds([&] { return m_session->isBelow(m_backdrop, m_game); }, WatchMs),
             "the backdrop did not settle under the game");
}

bool DialogDesktopTest::shown(xcb_window_t window)
{
    return m_session->programWindows(WindowClass).contains(window);
}

xcb_window_t DialogDesktopTest::waitForNewWindow(const QList<xcb_window_t> &known, int boundMs)
{
    xcb_window_t found = XCB_WINDOW_NONE;
    waitFor([&] {
        for (const xcb_window_t window : m_session->programWindows(WindowClass)) {
            if (!known.contains(window) && m_session->isManaged(window)) {
                found = window;
                return true;
            }
        }
        return false;
    }, boundMs);
    return found;
}

// What the dialog itself shows there. Not the screen's copy: mutter, on Xvfb, now and then
// leaves a change of a window off the screen until something else changes (seen with the
// swatch, right after a click on a bar, for seconds); the tests ask about the program.
QRgb DialogDesktopTest::swatch()
{
    const QImage grabbed = m_session->grab(QRect(Swatch, QSize(1, 1)), m_dialog);
    return grabbed.isNull() ? 0 : grabbed.pixel(0, 0);
}

QString DialogDesktopTest::focusState()
{
    return QStringLiteral("active %1, focus %2; game %3, backdrop %4, dialog %5")
            .arg(hex(m_session->activeWindow()), hex(m_session->inputFocus()), hex(m_game), hex(m_backdrop),
                 hex(m_dialog));
}

void DialogDesktopTest::clickOnDialog(QPoint client)
{
    m_session->click(onDialog(client), XCB_BUTTON_INDEX_1);
}

// Opens the dialog with a click of button on the backdrop and waits until it is up as a
// user needs it: above the game, with the keyboard, and seeded with the stored colour.
void DialogDesktopTest::openDialog(int button, QRgb storedColour)
{
    m_session->click(OnBackdrop, button);
    // mutter and muffin swallow a click on a window in its first moments on the desktop (seen
    // up to some 100 ms, and later on a loaded machine), and nothing on the screen tells when
    // they are over. There, as a user does, the backdrop is clicked once more if nothing opened.
    const bool mayBeSwallowed = m_manager == WindowManager::Mutter || m_manager == WindowManager::Muffin;
    m_dialog = waitForNewWindow({ m_backdrop }, mayBeSwallowed ? RetryMs : Bound);
    if (m_dialog == XCB_WINDOW_NONE && mayBeSwallowed) {
        m_session->click(OnBackdrop, button);
        m_dialog = waitForNewWindow({ m_backdrop });
    }
    QVERIFY2(m_dialog != XCB_WINDOW_NONE, "no dialog appeared");
    verifyDialogUp(storedColour);
}

// The dialog just found is up as a user needs it: above the game, with the keyboard, and
// seeded with the stored colour.
void DialogDesktopTest::verifyDialogUp(QRgb storedColour)
{
    QCOMPARE(m_session->windowName(m_dialog), Caption);
    // The positions clicked below hold for this size only.
    const QRect client = m_session->geometry(m_dialog);
    QCOMPARE(client.size(), DialogSize);
    m_dialogOrigin = client.topLeft();

    QRgb preview = 0;
    auto up = [&] {
        preview = swatch();
        return m_session->hasFocus(m_dialog) && m_session->isBelow(m_game, m_dialog) && preview == storedColour;
    };
    const auto state = [&] {
        return QStringLiteral("%1; dialog above the game: %2; preview %3, stored %4")
                .arg(focusState())
                .arg(m_session->isBelow(m_game, m_dialog))
                .arg(describe(preview), describe(storedColour));
    };
    // Up, and staying so: the user works in it once the desktop has settled (mutter and muffin
    // swallow a click on a window in the first moments after they took it on).
    QVERIFY2(waitFor([&] { return holds(up, WatchMs); }), qPrintable(state()));

    // Out of the task bar, as the backdrop is; and not a dialog of the backdrop, which the
    // window manager would keep with the backdrop, under the game. Checked at every showing:
    // the manager forgets the state when the window is hidden.
    QVERIFY2(m_session->netWmState(m_dialog).contains(m_session->atom("_NET_WM_STATE_SKIP_TASKBAR")),
             "the dialog is in the task bar");
    QVERIFY2(m_session->transientFor(m_dialog) != m_backdrop, "the dialog is transient for the backdrop");
}

// From StoredColour (200, 100, 50) to MovedColour (198, 105, 47): red and green with their
// arrow buttons, blue with the keyboard. Every step is awaited on the preview, which so also
// shows that each click or key moves its bar by exactly one.
void DialogDesktopTest::moveBars()
{
    int red = qRed(StoredColour);
    int green = qGreen(StoredColour);
    int blue = qBlue(StoredColour);
    QRgb preview = 0;
    auto previewFollows = [&] {
        const QRgb wanted = qRgb(red, green, blue);
        QVERIFY2(waitFor([&] { return (preview = swatch()) == wanted; }),
                 qPrintable(QStringLiteral("the preview shows %1, not %2").arg(describe(preview), describe(wanted))));
    };
    for (int i = 0; i < 2; ++i) {
        clickOnDialog(barArrow(Red, false));
        --red;
        previewFollows();
        if (QTest::currentTestFailed())
            return;
    }
    for (int i = 0; i < 5; ++i) {
        clickOnDialog(barArrow(Green, true));
        ++green;
        previewFollows();
        if (QTest::currentTestFailed())
            return;
    }
    // The clicks gave the green bar the keyboard; Tab passes it on to the blue one.
    QVERIFY(m_session->pressKey(XK_Tab));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_session->pressKey(XK_Left));
        --blue;
        previewFollows();
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(qRgb(red, green, blue), MovedColour);
}

// Replaces the file name, as a user does: click into it, select it all and type over it.
void DialogDesktopTest::enterFileName(const QString &name)
{
    clickOnDialog(FileNameBox);
    QVERIFY(m_session->pressKey(XK_a, { XK_Control_L }));
    if (name.isEmpty())
        QVERIFY(m_session->pressKey(XK_BackSpace));
    else
        QVERIFY2(m_session->typeText(name), qPrintable(QStringLiteral("cannot type %1 here").arg(name)));
}

// The dialog has just gone: the backdrop must be (or soon be again) under the game.
void DialogDesktopTest::verifyBackdropBackBelow(qint64 closedAt)
{
    // Under the game, and staying there for several turns of the keeper.
    const auto below = [&] { return m_session->isBelow(m_backdrop, m_game); };
    QVERIFY2(waitFor(below), "the backdrop did not come back under the game");
    QVERIFY2(holds(below, WatchMs), "the backdrop did not stay under the game");
    if (m_lastAbove >= closedAt)
        QVERIFY2(m_lastAbove < closedAt + BackBelowMs,
                 qPrintable(QStringLiteral("the backdrop was still above the game %1 ms after the dialog closed")
                                    .arg(m_lastAbove - closedAt)));
    QVERIFY(m_session->isBelow(m_backdrop, m_game));
}

// The dialog has just gone: the keyboard goes back to the game, never to the backdrop.
void DialogDesktopTest::verifyKeyboardBackToGame()
{
    if (m_manager == WindowManager::None) {
        // Nobody hands the keyboard on when a window goes: it falls back to the root, where
        // keys go to the window under the pointer.
        QVERIFY2(waitFor([&] { return m_session->inputFocus() != m_dialog; }), qPrintable(focusState()));
        QVERIFY2(holds([&] { return m_session->inputFocus() != m_backdrop; }, WatchMs), qPrintable(focusState()));
        return;
    }
    QVERIFY2(waitFor([&] { return m_session->inputFocus() == m_game; }), qPrintable(focusState()));
}

bool DialogDesktopTest::screenShows(Look look, QRgb colour, QString *mismatch)
{
    const QImage screen = m_session->grab();
    if (screen.isNull()) {
        *mismatch = QStringLiteral("the screen could not be read");
        return false;
    }
    constexpr int Width = XSession::ScreenWidth;
    constexpr int Height = XSession::ScreenHeight;
    const QRect game = m_session->footprint(m_game);
    const QImage tile = pattern(TileSize);
    // A grid that does not fit the tile, and the last row and column, where tiles are cut;
    // within the work area, as a manager's panels stay above every window.
    const QRect area = m_session->workArea();
    QList<int> xs, ys;
    for (int x = area.left(); x <= area.right(); x += 31)
        xs.append(x);
    xs.append(area.right());
    for (int y = area.top(); y <= area.bottom(); y += 29)
        ys.append(y);
    ys.append(area.bottom());
    for (const int y : ys) {
        for (const int x : xs) {
            if (game.contains(x, y))
                continue;
            QRgb want = colour;
            int tolerance = 0;
            if (look == Look::Tiled) {
                want = tile.pixel(x % tile.width(), y % tile.height());
            } else if (look == Look::Stretched) {
                // Smooth scaling blends the quadrants where they meet, within a source pixel (128).
                if (qAbs(x - Width / 2) < 80 || qAbs(y - Height / 2) < 80)
                    continue;
                want = quadrantColour(x >= Width / 2, y >= Height / 2).rgb();
                tolerance = 2;
            }
            const QRgb got = screen.pixel(x, y);
            if (!near(got, want, tolerance)) {
                *mismatch = QStringLiteral("at (%1,%2): %3, expected %4").arg(x).arg(y).arg(describe(got), describe(want));
                return false;
            }
        }
    }
    return true;
}

void DialogDesktopTest::saveScreenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable(ScreenshotsVariable);
    if (folder.isEmpty())
        return;
    QRect area(QPoint(), ScreenshotSize);
    area.moveCenter(m_session->geometry(m_dialog, true).center());
    area.moveLeft(std::clamp(area.left(), 0, XSession::ScreenWidth - area.width()));
    area.moveTop(std::clamp(area.top(), 0, XSession::ScreenHeight - area.height()));
    const QString path = QDir(folder).filePath(name);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY2(m_session->grab(area).save(path, "PNG"), qPrintable(QStringLiteral("cannot write %1").arg(path)));
    qInfo("saved %s", qPrintable(path));
}

void DialogDesktopTest::opensAboveGameWithFocus_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("right click") << int(XCB_BUTTON_INDEX_3);
    QTest::newRow("middle click") << int(XCB_BUTTON_INDEX_2);
}

void DialogDesktopTest::opensAboveGameWithFocus()
{
    QFETCH(int, button);
    startDesktop(store(QString(), StoredBackColor, 0));
    if (QTest::currentTestFailed())
        return;
    openDialog(button, StoredColour);
    if (QTest::currentTestFailed())
        return;

    // The keeper goes on lowering the backdrop while the dialog is up; the dialog it leaves
    // alone, above the game and with the keyboard.
    QVERIFY2(holds([&] { return m_session->isBelow(m_game, m_dialog) && m_session->inputFocus() == m_dialog; },
                   HoldMs),
             qPrintable(QStringLiteral("%1; dialog above the game: %2")
                                .arg(focusState()).arg(m_session->isBelow(m_game, m_dialog))));
}

void DialogDesktopTest::okStoresAndShows_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<Look>("look");

    // Each changes the picture and the mode from what was stored.
    QTest::newRow("picture removed, colour") << store(m_tile, StoredBackColor, 0) << QString() << true << Look::Colour;
    QTest::newRow("tiled") << store(m_quadrants, StoredBackColor, 1) << m_tile << false << Look::Tiled;
    QTest::newRow("stretched") << store(QString(), StoredBackColor, 0) << m_quadrants << true << Look::Stretched;
}

void DialogDesktopTest::okStoresAndShows()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, fileName);
    QFETCH(bool, stretch);
    QFETCH(Look, look);

    startDesktop(stored);
    if (QTest::currentTestFailed())
        return;
    openDialog(XCB_BUTTON_INDEX_3, StoredColour);
    if (QTest::currentTestFailed())
        return;
    moveBars();
    if (QTest::currentTestFailed())
        return;
    enterFileName(fileName);
    clickOnDialog(stretch ? StretchOption : TileOption);
    clickOnDialog(OkButton);

    QVERIFY2(waitFor([&] { return !shown(m_dialog); }), "the dialog is still up after OK");
    verifyBackdropBackBelow(m_clock.elapsed());
    // The keyboard goes back to the game, never to the backdrop.
    verifyKeyboardBackToGame();

    QString mismatch;
    QVERIFY2(waitFor([&] { return screenShows(look, MovedColour, &mismatch); }), qPrintable(mismatch));
    const QByteArray written = readFile(m_session->storeFile());
    QCOMPARE(storeLines(written), storeLines(store(fileName, MovedBackColor, stretch ? 1 : 0)));

    // Started again on the store as OK left it, the program shows the same.
    startBackdrop(written);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitFor([&] { return screenShows(look, MovedColour, &mismatch); }), qPrintable(mismatch));
}

void DialogDesktopTest::windowManagerCloseCancels_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Alt+F4") << true;
    // What a task bar's or pager's close does, and "wmctrl -c".
    QTest::newRow("_NET_CLOSE_WINDOW") << false;
}

void DialogDesktopTest::windowManagerCloseCancels()
{
    QFETCH(bool, byKey);
    if (m_manager == WindowManager::None)
        QSKIP("no window manager to close the dialog");
    startDesktop(store(QString(), StoredBackColor, 0));
    if (QTest::currentTestFailed())
        return;
    // An old time stamp: a rewrite shows even when it copies the content and is quick.
    const QString storeFile = m_session->storeFile();
    QVERIFY(backdate(storeFile));
    const QByteArray before = readFile(storeFile);
    const QDateTime modified = QFileInfo(storeFile).lastModified();
    const QDir storeFolder = QFileInfo(storeFile).absoluteDir();
    const QStringList files = storeFolder.entryList(QDir::AllEntries | QDir::Hidden);

    openDialog(XCB_BUTTON_INDEX_3, StoredColour);
    if (QTest::currentTestFailed())
        return;
    moveBars();
    if (QTest::currentTestFailed())
        return;
    enterFileName(m_tile);
    clickOnDialog(StretchOption);

    // The frame asked for: a title bar with no window menu and no buttons but to close, not
    // resizable, closable.
    const QList<uint32_t> motif = m_session->cardinals(m_dialog, "_MOTIF_WM_HINTS", m_session->atom("_MOTIF_WM_HINTS"));
    QVERIFY(motif.size() >= 3);
    constexpr uint32_t Resize = 2, Minimize = 8, Maximize = 16, Close = 32;
    constexpr uint32_t Menu = 16, MinimizeButton = 32, MaximizeButton = 64;
    QVERIFY2((motif[1] & (Resize | Minimize | Maximize | Close)) == Close, qPrintable(QString::number(motif[1], 16)));
    QVERIFY2(!(motif[2] & (Menu | MinimizeButton | MaximizeButton)), qPrintable(QString::number(motif[2], 16)));
    // The manager offers to close it (openbox and kwin also offer to minimize any window,
    // which cancels too).
    const QList<xcb_atom_t> allowed = m_session->cardinals(m_dialog, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM);
    if (!allowed.isEmpty())
        QVERIFY2(allowed.contains(m_session->atom("_NET_WM_ACTION_CLOSE")), qPrintable(m_session->atomNames(allowed)));
    if (byKey) {
        QVERIFY(m_session->pressKey(XK_F4, { XK_Alt_L }));
    } else {
        constexpr uint32_t FromPager = 2;
        m_session->sendRootMessage(m_dialog, "_NET_CLOSE_WINDOW", { XCB_CURRENT_TIME, FromPager, 0, 0, 0 });
    }
    QVERIFY2(waitFor([&] { return !shown(m_dialog); }), "the window manager did not close the dialog");
    verifyBackdropBackBelow(m_clock.elapsed());
    verifyKeyboardBackToGame();
    QString mismatch;
    QVERIFY2(waitFor([&] { return screenShows(Look::Colour, StoredColour, &mismatch); }), qPrintable(mismatch));
    QCOMPARE(readFile(storeFile), before);
    QCOMPARE(QFileInfo(storeFile).lastModified(), modified);
    QCOMPARE(storeFolder.entryList(QDir::AllEntries | QDir::Hidden), files);

    // Opened again it shows the stored colour, not the cancelled one...
    openDialog(XCB_BUTTON_INDEX_3, StoredColour);
    if (QTest::currentTestFailed())
        return;
    // ...and the stored name and mode: OK at once stores what was stored.
    clickOnDialog(OkButton);
    QVERIFY2(waitFor([&] { return !shown(m_dialog); }), "the dialog is still up after OK");
    QVERIFY2(QFileInfo(storeFile).lastModified() != modified, "OK did not store");
    QCOMPARE(storeLines(readFile(storeFile)), storeLines(before));
}

void DialogDesktopTest::versionBoxAboveDialog()
{
    // Orange, over a tiled backdrop, as in docs/.
    startDesktop(store(m_checker, 255 + 256 * 128, 0));
    if (QTest::currentTestFailed())
        return;
    openDialog(XCB_BUTTON_INDEX_3, qRgb(255, 128, 0));
    if (QTest::currentTestFailed())
        return;
    // Watched for a while, the window manager has drawn its frame as the active one.
    QVERIFY2(holds([&] { return m_session->isBelow(m_game, m_dialog) && m_session->inputFocus() == m_dialog; },
                   HoldMs),
             qPrintable(focusState()));
    saveScreenshot(QStringLiteral("settings-dialog.png"));

    clickOnDialog(VersionButton);
    const xcb_window_t box = waitForNewWindow({ m_backdrop, m_dialog });
    QVERIFY2(box != XCB_WINDOW_NONE, "no version box appeared");
    QCOMPARE(m_session->windowName(box), VersionCaption);
    // Above the dialog and with the keyboard, and its text drawn: more than one colour inside.
    auto boxUp = [&] {
        return m_session->inputFocus() == box && m_session->isBelow(m_dialog, box)
                && m_session->isBelow(m_game, m_dialog) && shown(m_dialog);
    };
    QVERIFY2(waitFor([&] {
                 const QImage inside = m_session->grab(m_session->geometry(box));
                 return boxUp() && !inside.isNull() && !uniform(inside);
             }),
             qPrintable(focusState()));
    QVERIFY2(holds(boxUp, HoldMs), qPrintable(focusState()));
    saveScreenshot(QStringLiteral("version-box.png"));

    // Its OK button has the keyboard; then the dialog has it again. xfwm4 hands it to the
    // game instead and ignores the program's request to activate the dialog; the dialog stays
    // above the game, and a click on it gives it the keyboard.
    QVERIFY(m_session->pressKey(XK_Return));
    const bool focusBack = m_manager != WindowManager::Xfwm4;
    QVERIFY2(waitFor([&] {
                 return !shown(box) && shown(m_dialog) && m_session->isBelow(m_game, m_dialog)
                         && (!focusBack || m_session->inputFocus() == m_dialog);
             }),
             qPrintable(focusState()));
    if (!focusBack) {
        QVERIFY2(holds([&] { return m_session->inputFocus() != m_backdrop && m_session->isBelow(m_game, m_dialog); },
                       HoldMs),
                 qPrintable(focusState()));
        clickOnDialog(Swatch);
        QVERIFY2(waitFor([&] { return m_session->inputFocus() == m_dialog; }), qPrintable(focusState()));
    }
}

// The user clicks the game, which a manager then raises over the dialog.
void DialogDesktopTest::turnToGame()
{
    m_session->click(GameRect.bottomRight() - QPoint(10, 10), XCB_BUTTON_INDEX_1);
    // With no manager nobody hands the focus to what is clicked: the game takes it.
    if (m_manager == WindowManager::None)
        m_session->setInputFocus(m_game);
    QVERIFY2(waitFor([&] { return m_session->hasFocus(m_game); }), qPrintable(focusState()));
}

// The dialog, and the version box over it, are in no task bar: once the game has come over
// them, the backdrop is the way back. A left click there does not quit while they are up,
// and any other button brings the one on top forward with the keyboard.
void DialogDesktopTest::backdropLeadsBackToDialog()
{
    startDesktop(store(QString(), StoredBackColor, 0));
    if (QTest::currentTestFailed())
        return;
    openDialog(XCB_BUTTON_INDEX_3, StoredColour);
    if (QTest::currentTestFailed())
        return;
    const auto stillUp = [&](xcb_window_t window) {
        return m_session->program()->state() == QProcess::Running && shown(window) && shown(m_dialog);
    };
    const auto inFront = [&](xcb_window_t window) {
        return m_session->hasFocus(window) && m_session->isBelow(m_game, window);
    };

    // The dialog first, then the version box opened over it.
    xcb_window_t window = m_dialog;
    for (const int button : { XCB_BUTTON_INDEX_2, XCB_BUTTON_INDEX_3 }) {
        turnToGame();
        if (QTest::currentTestFailed())
            return;
        m_session->click(OnBackdrop, XCB_BUTTON_INDEX_1);
        QVERIFY2(holds([&] { return stillUp(window); }, WatchMs), "a left click on the backdrop closed the program or its dialog");
        m_session->click(OnBackdrop, button);
        QVERIFY2(waitFor([&] { return inFront(window) && stillUp(window); }), qPrintable(focusState()));
        if (window != m_dialog)
            break;
        clickOnDialog(VersionButton);
        window = waitForNewWindow({ m_backdrop, m_dialog });
        QVERIFY2(window != XCB_WINDOW_NONE, "no version box appeared");
        QVERIFY2(waitFor([&] { return inFront(window); }), qPrintable(focusState()));
    }
}

QTEST_GUILESS_MAIN(DialogDesktopTest)
// A later start of the program (a double click in the menu, an autostart and a manual
// start) that found the running one: it must have ended at once, with status 0, printing nothing.
void DialogDesktopTest::verifyHandedOver(QProcess *start)
{
    QVERIFY2(start->state() == QProcess::NotRunning || start->waitForFinished(Bound), "a later start did not end");
    QCOMPARE(start->exitStatus(), QProcess::NormalExit);
    QCOMPARE(start->exitCode(), 0);
    QCOMPARE(start->readAllStandardOutput() + start->readAllStandardError(), QByteArray());
}

void DialogDesktopTest::secondStartOpensDialog()
{
    startDesktop(store(QString(), StoredBackColor, 0));
    if (QTest::currentTestFailed())
        return;
    verifyHandedOver(m_session->startAgain());
    if (QTest::currentTestFailed())
        return;
    m_dialog = waitForNewWindow({ m_backdrop });
    QVERIFY2(m_dialog != XCB_WINDOW_NONE, "the second start opened no dialog");
    verifyDialogUp(StoredColour);
    if (QTest::currentTestFailed())
        return;

    // Once more while the dialog is up: the same dialog stays, in front, and nothing else opens.
    verifyHandedOver(m_session->startAgain());
    if (QTest::currentTestFailed())
        return;
    const auto one = [&] {
        const QList<xcb_window_t> windows = m_session->programWindows(WindowClass);
        return windows.size() == 2 && windows.contains(m_backdrop) && windows.contains(m_dialog)
                && m_session->hasFocus(m_dialog) && m_session->isBelow(m_game, m_dialog);
    };
    QVERIFY2(holds(one, HoldMs), qPrintable(QStringLiteral("%1; %2 windows of the program")
                                                    .arg(focusState())
                                                    .arg(m_session->programWindows(WindowClass).size())));
}

void DialogDesktopTest::takesOverFromGoneProgram_data()
{
    QTest::addColumn<int>("signal");
    // Its socket and lock are left behind.
    QTest::newRow("killed") << SIGKILL;
    // Its socket takes a connection and never answers.
    QTest::newRow("hanging") << SIGSTOP;
}

void DialogDesktopTest::takesOverFromGoneProgram()
{
    QFETCH(int, signal);
    if (m_manager != WindowManager::Openbox)
        QSKIP("how a start finds the running program does not depend on the window manager: run under openbox");
    startDesktop(store(QString(), StoredBackColor, 0));
    if (QTest::currentTestFailed())
        return;
    QProcess *first = m_session->program();
    const QDir runtime(first->processEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR")));
    const auto leftThere = [&] { return runtime.entryList(QDir::Files | QDir::System | QDir::Hidden); };
    const QStringList files = leftThere();
    QVERIFY2(!files.isEmpty(), "the running program left nothing in its runtime folder to be found by");

    ::kill(pid_t(first->processId()), signal);
    if (signal == SIGKILL) {
        QVERIFY(first->waitForFinished(Bound));
        QCOMPARE(leftThere(), files);
    }
    QProcess *next = m_session->startAgain();
    m_backdrop = XCB_WINDOW_NONE;
    QVERIFY2(waitFor([&] {
                 const QList<xcb_window_t> windows = m_session->programWindows(WindowClass, next);
                 m_backdrop = windows.isEmpty() ? XCB_WINDOW_NONE : windows.first();
                 return m_backdrop != XCB_WINDOW_NONE && m_session->isManaged(m_backdrop)
                         && m_session->isBelow(m_backdrop, m_game);
             }),
             qPrintable(QStringLiteral("no new backdrop under the game (the new start %1, exit code %2)")
                                .arg(next->state() == QProcess::Running ? "runs" : "ended")
                                .arg(next->exitCode())));
    if (signal == SIGSTOP) {
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(Bound));
    }

    // The new one serves the display in turn.
    QProcess *third = m_session->startAgain();
    verifyHandedOver(third);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitFor([&] {
                 return m_session->programWindows(WindowClass, next).size() == 2 && next->state() == QProcess::Running;
             }),
             "the program that took over opened no dialog for a later start");
}

void DialogDesktopTest::simultaneousStartsGiveOneBackdrop()
{
    if (m_manager != WindowManager::Openbox)
        QSKIP("how a start finds the running program does not depend on the window manager: run under openbox");
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(m_session->focusGame(m_game), qPrintable(m_session->errorString()));
    QVERIFY2(m_session->startProgram(Program, Application, store(QString(), StoredBackColor, 0)),
             qPrintable(m_session->errorString()));
    const QList<QProcess *> starts { m_session->program(), m_session->startAgain(), m_session->startAgain() };

    const auto running = [&] {
        return std::count_if(starts.cbegin(), starts.cend(),
                             [](const QProcess *start) { return start->state() != QProcess::NotRunning; });
    };
    QVERIFY2(waitFor([&] { return running() == 1; }), qPrintable(QStringLiteral("%1 starts still run").arg(running())));
    QProcess *kept = nullptr;
    for (QProcess *start : starts) {
        if (start->state() != QProcess::NotRunning) {
            kept = start;
            continue;
        }
        verifyHandedOver(start);
        if (QTest::currentTestFailed())
            return;
    }
    // One backdrop under the game; the others asked it for its dialog.
    const auto backdrops = [&] {
        QList<xcb_window_t> found;
        for (const xcb_window_t window : m_session->programWindows(WindowClass, kept))
            if (m_session->windowName(window) != Caption)
                found.append(window);
        return found;
    };
    QVERIFY2(waitFor([&] {
                 const QList<xcb_window_t> found = backdrops();
                 m_backdrop = found.size() == 1 ? found.first() : XCB_WINDOW_NONE;
                 return m_backdrop != XCB_WINDOW_NONE && m_session->isBelow(m_backdrop, m_game);
             }),
             qPrintable(QStringLiteral("%1 backdrops").arg(backdrops().size())));
    QVERIFY2(holds([&] { return backdrops().size() == 1 && kept->state() == QProcess::Running; }, WatchMs),
             "the backdrop did not stay alone");
}

// A later start while the first is still busy with its first paint: a photo of 12000 x 8000
// pixels of noise takes the program more than a second to decode. The first is alive and
// working, so it is asked and answers at once, not taken over for a hang.
void DialogDesktopTest::laterStartWaitsForPaintingOne()
{
    if (m_manager != WindowManager::Openbox)
        QSKIP("how a start finds the running program does not depend on the window manager: run under openbox");
    QImage noise(12000, 8000, QImage::Format_RGB888);
    quint32 state = 1;
    for (int y = 0; y < noise.height(); ++y) {
        uchar *line = noise.scanLine(y);
        for (int x = 0; x < noise.width() * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = uchar(state >> 24);
        }
    }
    const QString photo = m_pictures.filePath(QStringLiteral("noise.jpg"));
    QVERIFY(noise.save(photo, "JPEG", 90));
    noise = QImage();
    m_game = m_session->createGameWindow(GameRect);
    QVERIFY2(m_session->focusGame(m_game), qPrintable(m_session->errorString()));
    QVERIFY2(m_session->startProgram(Program, Application, store(photo, StoredBackColor, 1)), qPrintable(m_session->errorString()));
    QProcess *first = m_session->program();
    const QDir runtime(first->processEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR")));
    // It holds the display once its lock is there.
    QVERIFY2(waitFor([&] { return !runtime.entryList({ QStringLiteral("*.lock") }, QDir::Files | QDir::Hidden).isEmpty(); }),
             "the first start took no lock");
    QProcess *later = m_session->startAgain();
    verifyHandedOver(later);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_session->programWindows(WindowClass, first).isEmpty(), "the first start had painted before the later one was answered");
    // Once painted, the first shows the backdrop and the dialog the later start asked for.
    QVERIFY2(waitFor([&] { return m_session->programWindows(WindowClass, first).size() == 2; }),
             "the first start did not open the dialog the later one asked for");
    QCOMPARE(first->state(), QProcess::Running);
}

#include "dialog_desktop_test.moc"
