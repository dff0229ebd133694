#include "application.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Platform::prepareToolkit();
    QApplication app(argc, argv);
    Form1 backdrop;
    backdrop.Form_Load();
    backdrop.showBackdrop();
    return app.exec();
}
