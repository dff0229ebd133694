// The tools the Wayland tests see and click with: a game window at its place, the screen,
// sway's windows, our mouse and Xwayland, each checked against what a user would see.
#include "waylandsession.h"
#include "xsession.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

namespace {

// Only run out when something is broken.
constexpr int Bound = 10000;
constexpr QRgb White = qRgb(255, 255, 255);

using Buttons = QList<int>;

// Where image differs from the background with the game on it, the game's rectangle and
// image both in the output's pixels; empty when nowhere.
QString differences(const QImage &image, const QRect &game)
{
    QStringList found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb expected = game.contains(x, y) ? White : WaylandSession::Background;
            if (image.pixel(x, y) != expected && found.size() < 5)
                found << QStringLiteral("%1,%2 is #%3, not #%4")
                                 .arg(x).arg(y)
                                 .arg(image.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                                 .arg(expected & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    return found.join(QStringLiteral("; "));
}

} // namespace

class WaylandToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void gameIsWhiteAtItsPlace();
    void clicksReachTheWindowUnderThem();
    void outputChangesShow();
    void xwaylandTakesX11Clients();
    void westonSaysWhatItLacks();
};

void WaylandToolsTest::gameIsWhiteAtItsPlace()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    const QList<WaylandSession::WindowInfo> windows = session.windows();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first().appId, QStringLiteral("game"));
    QCOMPARE(windows.first().rect, WaylandSession::GameRect);
    QVERIFY(windows.first().floating);
    QVERIFY(windows.first().focused);
    QCOMPARE(session.focusedAppId(), QStringLiteral("game"));

    const QImage screen = session.grab();
    QCOMPARE(screen.size(), QSize(1024, 768));
    const QString wrong = differences(screen, WaylandSession::GameRect);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(session.pixel(WaylandSession::GameRect.topLeft()), White);
    QCOMPARE(session.pixel(WaylandSession::GameRect.topLeft() - QPoint(1, 1)), WaylandSession::Background);
}

// The click lands on the very pixel it is aimed at: just outside the game it focuses another
// window, on the game's first pixel the game. The game's presses come in order, so a press
// that went astray would show among them.
void WaylandToolsTest::clicksReachTheWindowUnderThem()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    // A second window, tiled over the whole output under the floating game, takes the focus.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess other;
    other.setProcessEnvironment(session.programEnvironment(folder.path()));
    other.start(QStringLiteral("foot"), { QStringLiteral("--config=/dev/null"), QStringLiteral("--app-id=other") });
    QVERIFY2(waitUntil([&] { return session.focusedAppId() == QLatin1String("other"); }, Bound),
             qPrintable(session.errorString()));

    const QPoint middle = WaylandSession::GameRect.center();
    QVERIFY2(session.click(middle, WaylandSession::ButtonRight), qPrintable(session.errorString()));
    // sway has handled the click when click() returns.
    QCOMPARE(session.focusedAppId(), QStringLiteral("game"));
    QVERIFY2(waitUntil([&] { return session.gamePresses() == Buttons { WaylandSession::ButtonRight }; }, Bound),
             qPrintable(QStringLiteral("the game got %1 presses").arg(session.gamePresses().size())));

    QVERIFY2(session.click(QPoint(WaylandSession::GameRect.left() - 1, middle.y()), WaylandSession::ButtonLeft),
             qPrintable(session.errorString()));
    QCOMPARE(session.focusedAppId(), QStringLiteral("other"));
    QVERIFY2(session.click(WaylandSession::GameRect.topLeft(), WaylandSession::ButtonLeft), qPrintable(session.errorString()));
    QCOMPARE(session.focusedAppId(), QStringLiteral("game"));
    QVERIFY2(session.click(middle, WaylandSession::ButtonMiddle), qPrintable(session.errorString()));
    const Buttons expected { WaylandSession::ButtonRight, WaylandSession::ButtonMiddle };
    QVERIFY2(waitUntil([&] { return session.gamePresses() == expected; }, Bound),
             qPrintable(QStringLiteral("the game got %1 presses").arg(session.gamePresses().size())));
    // The pointer stays where it clicked, unseen.
    const QString wrong = differences(session.grab().copy(WaylandSession::GameRect),
                                      QRect(QPoint(0, 0), WaylandSession::GameRect.size()));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    other.terminate();
    QVERIFY(other.waitForFinished(Bound));
}

// A new mode shows in the tree and in the grab; at scale 2 the layout is half the pixels
// each way, and the game and the mouse stay in layout units.
void WaylandToolsTest::outputChangesShow()
{
    WaylandSession session(WaylandSession::Compositor::Sway);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.startGame(), qPrintable(session.errorString()));
    QCOMPARE(session.outputSize(), QSize(1024, 768));

    QVERIFY2(session.swaymsg(QStringLiteral("output HEADLESS-1 resolution 1280x960")), qPrintable(session.errorString()));
    QCOMPARE(session.outputSize(), QSize(1280, 960));
    // The background is swaybg's, a client of its own, which draws the new size a moment later.
    QImage screen;
    QString wrong;
    QVERIFY2(waitUntil([&] {
                 screen = session.grab();
                 wrong = screen.size() == QSize(1280, 960) ? differences(screen, WaylandSession::GameRect)
                                                           : QStringLiteral("the screen is %1 x %2").arg(screen.width()).arg(screen.height());
                 return wrong.isEmpty();
             }, Bound),
             qPrintable(wrong));

    QVERIFY2(session.swaymsg(QStringLiteral("output HEADLESS-1 scale 2")), qPrintable(session.errorString()));
    QCOMPARE(session.outputSize(), QSize(640, 480));
    QCOMPARE(session.windows().value(0).rect, WaylandSession::GameRect);
    const QRect gamePixels(WaylandSession::GameRect.topLeft() * 2, WaylandSession::GameRect.size() * 2);
    QVERIFY2(waitUntil([&] {
                 screen = session.grab();
                 wrong = screen.size() == QSize(1280, 960) ? differences(screen, gamePixels)
                                                           : QStringLiteral("the screen is %1 x %2").arg(screen.width()).arg(screen.height());
                 return wrong.isEmpty();
             }, Bound),
             qPrintable(wrong));

    // The mouse goes by layout units too: in pixels this point is outside the game.
    QVERIFY2(session.click(WaylandSession::GameRect.center(), WaylandSession::ButtonLeft), qPrintable(session.errorString()));
    QVERIFY2(waitUntil([&] { return session.gamePresses() == Buttons { WaylandSession::ButtonLeft }; }, Bound),
             qPrintable(QStringLiteral("the game got %1 presses").arg(session.gamePresses().size())));
}

// The DISPLAY is this session's Xwayland and lets the test's user in: an X window of the
// test's own shows among sway's windows, by its class, with the focus.
void WaylandToolsTest::xwaylandTakesX11Clients()
{
    WaylandSession session(WaylandSession::Compositor::Sway, WaylandSession::Xwayland::On);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY2(session.xDisplay().startsWith(QLatin1Char(':')), qPrintable(session.xDisplay()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(session.programEnvironment(folder.path()).value(QStringLiteral("DISPLAY")), session.xDisplay());

    xcb_connection_t *connection = xcb_connect(qPrintable(session.xDisplay()), nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    QCOMPARE(xcb_connection_has_error(connection), 0);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // Xwayland hands sway a window once it has content: a background.
    const uint32_t background[] = { screen->white_pixel };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, background);
    const char wmClass[] = "xtool\0XTool";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wmClass), wmClass);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    QVERIFY2(waitUntil([&] { return session.focusedAppId() == QLatin1String("XTool"); }, Bound),
             qPrintable(QStringLiteral("focused: %1 %2").arg(session.focusedAppId(), session.errorString())));
    QCOMPARE(session.windows().value(0).appId, QString());
}

// Weston has none of sway's tools: the calls fail and say why.
void WaylandToolsTest::westonSaysWhatItLacks()
{
    WaylandSession session(WaylandSession::Compositor::Weston);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QVERIFY(session.grab().isNull());
    QVERIFY(!session.errorString().isEmpty());
    QVERIFY(!session.click(QPoint(10, 10), WaylandSession::ButtonLeft));
    QVERIFY(!session.startGame());
    QVERIFY(session.windows().isEmpty());
    QVERIFY(!session.swaymsg(QStringLiteral("output HEADLESS-1 scale 2")));
}

QTEST_GUILESS_MAIN(WaylandToolsTest)
#include "wayland_tools_test.moc"
