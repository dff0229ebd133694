// The program started in a Wayland session: a headless compositor of the test's own, the
// program started as a session's menu starts it.
#include "waylandsession.h"
#include "xsession.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
const QByteArray WindowClass = "moodbackdrop";
// Only run out when something is broken.
constexpr int Bound = 10000;

} // namespace

Q_DECLARE_METATYPE(WaylandSession::Compositor)

class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithoutXServer_data();
    void refusesWithoutXServer();
    void runsThroughXServer();
    void endsWithItsCompositor();
};

void WaylandTest::refusesWithoutXServer_data()
{
    QTest::addColumn<WaylandSession::Compositor>("compositor");
    QTest::addColumn<QString>("platform");
    // weston offers no layer shell.
    QTest::newRow("weston") << WaylandSession::Compositor::Weston << QString();
    // Qt's Wayland platform asked for by name, though an X server is there.
    QTest::newRow("weston, QT_QPA_PLATFORM=wayland") << WaylandSession::Compositor::Weston << QStringLiteral("wayland");
}

// Where the backdrop cannot be kept under the other windows, the program says so in one line
// and ends with status 1, before it shows anything: never a crash.
void WaylandTest::refusesWithoutXServer()
{
    QFETCH(WaylandSession::Compositor, compositor);
    QFETCH(QString, platform);
    WaylandSession session(compositor);
    QVERIFY2(session.start(), qPrintable(session.errorString()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = session.programEnvironment(folder.path());
    if (!platform.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(Program, {});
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
    program.start(Program, {});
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
    program.start(Program, {});
    // Running on its layer: it has not ended on its own.
    QVERIFY(program.waitForStarted(Bound));
    QVERIFY2(!program.waitForFinished(1000), qPrintable(QStringLiteral("the program ended at start, status %1").arg(program.exitCode())));
    session.reset();
    QVERIFY2(program.waitForFinished(Bound), "the program outlived its compositor");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
}

QTEST_GUILESS_MAIN(WaylandTest)
#include "wayland_test.moc"
