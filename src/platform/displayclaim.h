#pragma once

#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace Platform {

// One backdrop per user and display. A second start (a double click in the menu, an autostart
// and a manual start) hands its request to the backdrop already there, as a right click would,
// instead of covering the screen a second time.
class DisplayClaim
{
public:
    DisplayClaim();
    ~DisplayClaim();

    /**
     * Before the toolkit starts: asks a backdrop already running on this display to open its
     * settings and returns true if it answered. Otherwise this process holds the display from
     * now on, taking it over from a program that is gone or does not answer within a second.
     */
    bool handedToRunning();

    /** Once the application object exists: calls openSettings for every later start's request. */
    void serve(std::function<void()> openSettings);

private:
    QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace Platform
