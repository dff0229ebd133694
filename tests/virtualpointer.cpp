/*
 * Clicks a Wayland compositor's pointer from a client connection of its own, through the wlr
 * virtual pointer manager when one is offered and through KWin's fake input otherwise. connect
 * must come first: it binds both globals in one registry roundtrip, then either authenticates fake
 * input or creates a virtual pointer. click picks its path by which of m_pointer and m_fakeInput
 * is set. Each batch of requests ends in a roundtrip, and any failure leaves its message in
 * m_error.
 */
#include "virtualpointer.h"

#include "kde-fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>

namespace {

struct Globals
{
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
    org_kde_kwin_fake_input *fakeInput = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    // Version 1 has all a click takes; fake input moves to a point from version 3 on.
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3)
        globals->fakeInput = static_cast<org_kde_kwin_fake_input *>(
                wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

const wl_registry_listener RegistryListener = { onGlobal, onGlobalRemove };

// Input events carry milliseconds of a clock that only goes forward, as the kernel's do.
uint32_t now()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

// Protocol objects are released before the display is disconnected, while their connection still
// exists.
VirtualPointer::~VirtualPointer()
{
    if (m_pointer)
        zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_manager)
        zwlr_virtual_pointer_manager_v1_destroy(m_manager);
    // Version 3 has no destructor request: the proxy goes, the connection's end tells KWin.
    if (m_fakeInput)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_fakeInput));
    if (m_display)
        wl_display_disconnect(m_display);
}

bool VirtualPointer::connect(const QString &socket)
{
    m_display = wl_display_connect(qPrintable(socket));
    if (!m_display) {
        m_error = QStringLiteral("cannot connect to %1").arg(socket);
        return false;
    }
    wl_registry *registry = wl_display_get_registry(m_display);
    Globals globals;
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    const bool listed = roundtrip();
    // The registry goes before globals, which lives on this stack, so no later global event can
    // write into it.
    wl_registry_destroy(registry);
    m_manager = globals.manager;
    m_fakeInput = globals.fakeInput;
    if (!listed)
        return false;
    // With both globals offered, the wlr manager wins, and fake input is only destroyed at the
    // end.
    if (m_fakeInput && !m_manager) {
        org_kde_kwin_fake_input_authenticate(m_fakeInput, "moodbackdrop tests", "clicks of the tests");
        return roundtrip();
    }
    if (!m_manager) {
        m_error = QStringLiteral("the compositor offers neither %1 nor %2")
                          .arg(zwlr_virtual_pointer_manager_v1_interface.name, org_kde_kwin_fake_input_interface.name);
        return false;
    }
    // No seat named: the compositor's own.
    m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, nullptr);
    return roundtrip();
}

bool VirtualPointer::click(QPoint at, QSize space, int button)
{
    if (m_fakeInput && !m_pointer) {
        // Fake input takes the point as fixed-point coordinates of the compositor's space itself,
        // so space is not read on this path.
        org_kde_kwin_fake_input_pointer_motion_absolute(m_fakeInput, wl_fixed_from_int(at.x()), wl_fixed_from_int(at.y()));
        org_kde_kwin_fake_input_button(m_fakeInput, uint32_t(button), WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(m_fakeInput, uint32_t(button), WL_POINTER_BUTTON_STATE_RELEASED);
        return roundtrip();
    }
    if (!m_pointer) {
        m_error = QStringLiteral("the pointer is not connected");
        return false;
    }
    // The point is given as a fraction of the extent: (512,384) in 1024 x 768 lands mid-screen.
    // Each event is closed by a frame, so it is delivered as a pointer frame of its own.
    zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), at.x(), at.y(), space.width(), space.height());
    zwlr_virtual_pointer_v1_frame(m_pointer);
    zwlr_virtual_pointer_v1_button(m_pointer, now(), button, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    zwlr_virtual_pointer_v1_button(m_pointer, now(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    return roundtrip();
}

bool VirtualPointer::roundtrip()
{
    // A broken connection makes the roundtrip return -1, and wl_display_get_error gives an errno
    // code for strerror.
    if (wl_display_roundtrip(m_display) < 0) {
        m_error = QStringLiteral("the compositor's connection failed: %1").arg(QString::fromLocal8Bit(std::strerror(wl_display_get_error(m_display))));
        return false;
    }
    return true;
}
