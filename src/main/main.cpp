#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Form1 backdrop;
    backdrop.Form_Load();
    backdrop.showBackdrop();
    return app.exec();
}
