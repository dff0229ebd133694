#include "application.h"
#include "displayclaim.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the toolkit starts: a second start costs no more than asking the first.
    Platform::DisplayClaim claim;
    if (claim.handedToRunning())
        return 0;
    Platform::prepareToolkit();
    QApplication app(argc, argv);
    Form1 backdrop;
    // Listening before the first paint, which may take a while with a large picture, so that
    // a start at the same moment finds this one soon.
    claim.serve([&backdrop] { backdrop.Form_MouseDown(Qt::RightButton); });
    backdrop.Form_Load();
    backdrop.showBackdrop();
    return app.exec();
}
