#pragma once

#include <QLockFile>
#include <QString>

#include <functional>
#include <mutex>
#include <thread>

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
     * now on, and answers later starts at once, however busy it is; it takes the display over
     * from a program that is gone or does not answer within a second.
     */
    bool handedToRunning();

    /**
     * Once the application object exists: calls openSettings from the event loop for every
     * later start's request, those answered before now included.
     */
    void serve(std::function<void()> openSettings);

private:
    void listen();
    void answer();
    void requested();

    QString m_socketPath;
    QLockFile m_lock;
    // The answering runs on a thread of its own, so that a later start hears from this one
    // while it is still starting or painting a large picture, and does not take silence for a
    // hang.
    int m_listener = -1;
    int m_wake[2] = { -1, -1 };
    std::thread m_answering;
    std::mutex m_mutex;
    std::function<void()> m_openSettings;
    int m_pending = 0;
    bool m_ended = false;
};

} // namespace Platform
