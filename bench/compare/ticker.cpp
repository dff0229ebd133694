// The floor under the keeper's cost on this machine: a process that does nothing but wake up
// 20 times a second. bench/compare.sh reads its CPU time next to the program's.
//
//   cmp_ticker        wakes from poll(), the least a process can do
//   cmp_ticker --qt   wakes from a 50 ms QTimer in Qt's event loop, as the keeper does
#include <QCoreApplication>
#include <QTimer>

#include <poll.h>

#include <cstring>

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--qt") == 0) {
        QCoreApplication app(argc, argv);
        QTimer timer;
        timer.start(50);
        return app.exec();
    }
    for (;;)
        poll(nullptr, 0, 50);
}
