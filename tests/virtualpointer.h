#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

struct wl_display;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct org_kde_kwin_fake_input;

// A mouse of the test's own on the compositor's seat: headless sessions have no input
// devices, and without one a wlroots compositor's seat has no pointer at all. It speaks the
// wlr virtual pointer interfaces (sway), or KWin's fake input. The seat keeps its pointer
// as long as this object lives.
class VirtualPointer
{
public:
    VirtualPointer() = default;
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer &) = delete;
    VirtualPointer &operator=(const VirtualPointer &) = delete;

    /** Connects to the compositor at socket (an absolute path) and adds the pointer to its seat. */
    bool connect(const QString &socket);
    QString errorString() const { return m_error; }

    /**
     * Moves the pointer to at, a point of the compositor's space of size space (which KWin's
     * fake input does not need: it may be empty there), and presses
     * and releases button (a Linux input code: BTN_LEFT 0x110, BTN_RIGHT 0x111, BTN_MIDDLE
     * 0x112) there. Returns once the compositor has handled all of it.
     */
    bool click(QPoint at, QSize space, int button);

private:
    bool roundtrip();

    wl_display *m_display = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_manager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
    org_kde_kwin_fake_input *m_fakeInput = nullptr;
    QString m_error;
};
