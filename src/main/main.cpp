#include "application.h"
#include "commandline.h"
#include "displayclaim.h"
#include "form1.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    const Platform::CommandLine commandLine = Platform::readCommandLine(argc, argv);
    if (commandLine.status)
        return *commandLine.status;
    // Where the backdrop could not stay under the game: one line, before anything shows.
    QString why;
    const auto refuse = [&why] {
        std::fprintf(stderr, "moodbackdrop: %s\n", qPrintable(why));
        return 1;
    };
    if (!Platform::prepareToolkit(commandLine, &why))
        return refuse();
    // Before the toolkit starts (and once its display is known): a second start costs no
    // more than asking the first.
    Platform::DisplayClaim claim;
    if (claim.handedToRunning())
        return 0;
    QApplication app(argc, argv);
    if (!Platform::canStayBelow(&why))
        return refuse();
    Form1 backdrop;
    // Later starts are answered from the moment this one holds the display; what they asked
    // for meanwhile, and from now on, opens the dialog once the event loop runs.
    claim.serve([&backdrop] { backdrop.Form_MouseDown(Qt::RightButton); });
    backdrop.Form_Load();
    backdrop.showBackdrop();
    return app.exec();
}
