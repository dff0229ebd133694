// What an empty Qt window costs: a QWidget with nothing in it, shown on the X display until it
// has been painted once, then a moment more. bench/compare.sh reads its peak resident size.
//
//   cmp_emptywindow            a top-level window of Qt's default size
//   cmp_emptywindow --screen   frameless and as large as the screen, as the backdrop is
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

class Empty : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_painted)
            QTimer::singleShot(500, qApp, &QApplication::quit);
        m_painted = true;
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool screenSized = argc > 1 && !std::strcmp(argv[1], "--screen");
    Empty window(nullptr, screenSized ? Qt::Window | Qt::FramelessWindowHint : Qt::Window);
    if (screenSized) {
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.showMaximized();
    } else {
        window.show();
    }
    // Never hangs: a window that is never exposed still ends.
    QTimer::singleShot(20000, &app, &QApplication::quit);
    return app.exec();
}
