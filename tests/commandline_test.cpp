// The real program started from a command line, as a user starts it from a terminal: what it
// answers, and how it ends, where it needs no display or cannot reach one.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(MOODBACKDROP_PROGRAM);
// Only run out when something is broken.
constexpr int Bound = 10000;

// An X display no server serves: neither its lock file nor its socket is there. The other
// tests' servers take the lowest free numbers, far below these.
QString missingXDisplay(int from)
{
    int n = from;
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        ++n;
    return QStringLiteral(":%1").arg(n);
}

struct Run
{
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();

private:
    Run run(const QStringList &arguments, const QStringList &environment = {}) const;

    QTemporaryDir m_runtime;
    QString m_usage;
};

// The program, with NAME=value items added to this process's environment, less its display
// variables: the program finds none unless a case names one.
Run CommandLineTest::run(const QStringList &arguments, const QStringList &environment) const
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
        variables.remove(QString::fromLatin1(name));
    // A runtime folder of the test's own: no Wayland socket is there.
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    for (const QString &item : environment)
        variables.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));

    QProcess program;
    program.setProcessEnvironment(variables);
    program.start(Program, arguments);
    Run result;
    result.finished = program.waitForFinished(Bound) && program.exitStatus() == QProcess::NormalExit;
    result.status = program.exitCode();
    result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(program.readAllStandardError());
    return result;
}

void CommandLineTest::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // The usage, which the cases expect in full where it is due.
    const Run help = run({ QStringLiteral("--help") });
    QVERIFY2(help.finished && help.status == 0, qPrintable(help.err));
    QVERIFY2(help.out.startsWith(QStringLiteral("Usage: %1 [options]\n").arg(Program)), qPrintable(help.out));
    QVERIFY2(help.out.contains(QStringLiteral("-h, --help")) && help.out.contains(QStringLiteral("-v, --version")),
             qPrintable(help.out));
    m_usage = help.out;
}

// Each case's standard output and standard error, whole. Where usage is set, the usage
// follows the text given: on standard output for status 0, on standard error otherwise.
void CommandLineTest::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("usage");

    const QString version = QStringLiteral("moodbackdrop %1\n").arg(QStringLiteral(MOODBACKDROP_VERSION));
    const QString x = missingXDisplay(700);
    const QString otherX = missingXDisplay(x.mid(1).toInt() + 1);
    const QString wayland = QStringLiteral("wayland-gone");
    const QString noDisplay = QStringLiteral("moodbackdrop: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
    const QString noX = QStringLiteral("moodbackdrop: cannot reach the X display %1\n");
    const QString noWayland = QStringLiteral("moodbackdrop: cannot reach the Wayland display %1\n").arg(wayland);

    QTest::newRow("--help") << QStringList{ "--help" } << QStringList() << 0 << QString() << QString() << true;
    QTest::newRow("-h") << QStringList{ "-h" } << QStringList() << 0 << QString() << QString() << true;
    QTest::newRow("--version") << QStringList{ "--version" } << QStringList() << 0 << version << QString() << false;
    QTest::newRow("-v") << QStringList{ "-v" } << QStringList() << 0 << version << QString() << false;
    QTest::newRow("Qt's options beside -v")
            << QStringList{ "-platform", "offscreen", "-style=fusion", "-reverse", "-session", "1", "-display", x, "-v" }
            << QStringList() << 0 << version << QString() << false;
    QTest::newRow("unknown option") << QStringList{ "--frobnicate" } << QStringList() << 2 << QString()
                                    << QStringLiteral("moodbackdrop: Unknown option 'frobnicate'.\n") << true;
    QTest::newRow("Qt's option without its value") << QStringList{ "-display" } << QStringList() << 2 << QString()
                                                    << QStringLiteral("moodbackdrop: Missing value after '-display'.\n") << true;

    QTest::newRow("no display") << QStringList() << QStringList() << 1 << QString() << noDisplay << false;
    QTest::newRow("Wayland session, no display named")
            << QStringList() << QStringList{ "XDG_SESSION_TYPE=wayland" } << 1 << QString() << noDisplay << false;
    QTest::newRow("X display not there") << QStringList() << QStringList{ "DISPLAY=" + x } << 1 << QString()
                                         << noX.arg(x) << false;
    QTest::newRow("-display before DISPLAY") << QStringList{ "-display", otherX } << QStringList{ "DISPLAY=" + x } << 1
                                             << QString() << noX.arg(otherX) << false;
    QTest::newRow("-platform before QT_QPA_PLATFORM")
            << QStringList{ "-platform", "xcb" } << QStringList{ "QT_QPA_PLATFORM=offscreen", "DISPLAY=" + x } << 1
            << QString() << noX.arg(x) << false;
    QTest::newRow("X asked for, DISPLAY unset")
            << QStringList() << QStringList{ "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=" + wayland } << 1 << QString()
            << QStringLiteral("moodbackdrop: no X display: DISPLAY is not set\n") << false;
    QTest::newRow("Wayland display not there")
            << QStringList() << QStringList{ "WAYLAND_DISPLAY=" + wayland } << 1 << QString() << noWayland << false;
    QTest::newRow("Wayland display not there, X display tried instead")
            << QStringList() << QStringList{ "WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x } << 1 << QString()
            << noX.arg(x) << false;
    QTest::newRow("Wayland asked for, not there")
            << QStringList{ "-platform", "wayland" } << QStringList{ "WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x } << 1
            << QString() << noWayland << false;
}

void CommandLineTest::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, usage);

    const Run got = run(arguments, environment);
    QVERIFY2(got.finished, qPrintable(got.err));
    QCOMPARE(got.status, status);
    QCOMPARE(got.out, status == 0 && usage ? out + m_usage : out);
    QCOMPARE(got.err, status != 0 && usage ? err + m_usage : err);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
