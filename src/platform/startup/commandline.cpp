/*
 * Reads the command line before any application object exists, so that help and version are
 * answered without a display. The program's two options are registered along with Qt's own options
 * and flags, hidden from help, so that one parse accepts any Qt program's command line. A parse
 * error prints the error and the usage on standard error with status 2. Help or version print on
 * standard output with status 0; otherwise status stays unset. The platform and display values are
 * copied out in every case, for the toolkit set-up that follows.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

namespace Platform {

namespace {

// The options QGuiApplication, QApplication and the X11 platform take from any Qt program's
// command line, whose values would otherwise be taken for arguments or reported unknown.
const char *const QtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "session", "style", "stylesheet",
    "qmljsdebugger", "display", "name", "visual",
};
// Qt's options that take no value, registered as flags so that the parser does not report them as
// unknown.
const char *const QtFlags[] = { "reverse", "testability", "widgetcount", "nograb", "dograb" };

} // namespace

CommandLine readCommandLine(int argc, char *argv[])
{
    // argv[0] stays first: the parser skips it as the program's name, and the usage text takes
    // that name from it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's options are words after one dash (-display :1), not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
            QStringLiteral("Dresses up the screen around a game played in a window: wherever the windows leave it "
                           "uncovered, it shows a colour and, if you like, a picture.\n"
                           "A left click on the backdrop quits; any other button opens the settings.\n"
                           "Qt's own options, such as -display and -platform, work as in any Qt program."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help."));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
                                     QStringLiteral("Shows the version."));
    parser.addOption(help);
    parser.addOption(version);
    for (const char *name : QtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : QtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // Without an application object Qt's usage line names no program: it is named here.
    const auto usage = [&parser, &arguments] {
        // With argc of zero, value(0) is an empty string, so the usage then names no program.
        return parser.helpText().replace(QStringLiteral("<executable_name>"), arguments.value(0));
    };
    CommandLine result;
    // A parse error wins over help and version, and help wins over version when both are given.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "moodbackdrop: %s\n%s", qPrintable(parser.errorText()), qPrintable(usage()));
        result.status = 2;
    } else if (parser.isSet(help)) {
        std::fputs(qPrintable(usage()), stdout);
        result.status = 0;
    } else if (parser.isSet(version)) {
        std::printf("moodbackdrop %s\n", MOODBACKDROP_VERSION);
        result.status = 0;
    }
    // Read even when status is set; parser.value gives an empty string for an option that was not
    // given.
    result.platform = parser.value(QStringLiteral("platform"));
    result.display = parser.value(QStringLiteral("display"));
    return result;
}

} // namespace Platform
