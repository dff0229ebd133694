// The game of the KWin sessions: a plain white window with app_id "game", whose place and
// size the session's window rules give. (foot, sway's game, divides by the output's physical
// size, which KWin's virtual output leaves unknown, and dies.)
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

class Game : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication application(argc, argv);
    // Qt's app_id is the desktop file's name.
    QGuiApplication::setDesktopFileName(QStringLiteral("game"));
    Game game;
    game.resize(320, 240);
    game.show();
    return application.exec();
}
