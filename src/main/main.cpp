#include "application.h"
#include "displayclaim.h"
#include "form1.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QString why;
    if (!Platform::prepareToolkit(&why)) {
        std::fprintf(stderr, "moodbackdrop: %s\n", qPrintable(why));
        return 1;
    }
    // Before the toolkit starts (and once its display is known): a second start costs no
    // more than asking the first.
    Platform::DisplayClaim claim;
    if (claim.handedToRunning())
        return 0;
    QApplication app(argc, argv);
    Form1 backdrop;
    // Listening before the first paint, which may take a while with a large picture, so that
    // a start at the same moment finds this one soon.
    claim.serve([&backdrop] { backdrop.Form_MouseDown(Qt::RightButton); });
    backdrop.Form_Load();
    backdrop.showBackdrop();
    return app.exec();
}
