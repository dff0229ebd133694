#pragma once

#include "backdropsurface.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <Qt>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct xdg_activation_v1;
struct xdg_activation_token_v1;
class QSocketNotifier;
class QWindow;

namespace Platform {

/** What the session's Wayland compositor offers; asked before the application object exists. */
enum class LayerShell { Unreachable, Absent, Offered };
LayerShell findLayerShell();

// The backdrop in a Wayland session: a layer surface in the compositor's bottom layer, above
// the wallpaper and under every window, covering its output. Wayland gives no client a say
// in the stacking of ordinary windows; this layer is the compositor's own place for it. It
// lives on a Wayland connection of its own, beside Qt's, which serves the dialog.
class LayerBackdrop : public BackdropSurface
{
public:
    /** Where Qt runs on Wayland: the backdrop's surface, configured by the compositor; null elsewhere. */
    static std::unique_ptr<LayerBackdrop> create();
    ~LayerBackdrop() override;
    LayerBackdrop(const LayerBackdrop &) = delete;
    LayerBackdrop &operator=(const LayerBackdrop &) = delete;

    /** The surface's size in device pixels: the compositor's size times its output's scale. */
    QSize pixels() const override { return m_size * m_scale; }
    /** Layers have no tiles of the compositor's: always false. */
    bool showTile(const QImage &) override { return false; }
    QImage &beginPaint() override;
    void endPaint() override;
    /** The compositor shows the surface with its first buffer and keeps it at the bottom. */
    void showAtBottom() override;
    bool keepAtBottom() override { return false; }
    /**
     * Some compositors make the backdrop the active surface on a click, and none lets a
     * program raise its window without such a reason; where the compositor decides against
     * it, window is at most marked as wanting attention.
     */
    void bringForward(QWindow *window) override;

private:
    LayerBackdrop() = default;
    bool connect();
    void dispatch();
    void announceResize();
    [[noreturn]] static void fail(const char *why);

    static void global(void *, wl_registry *, uint32_t, const char *, uint32_t);
    static void configure(void *, zwlr_layer_surface_v1 *, uint32_t, uint32_t, uint32_t);
    static void closed(void *, zwlr_layer_surface_v1 *);
    static void tokenDone(void *, xdg_activation_token_v1 *, const char *);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    wl_seat *m_seat = nullptr;
    wl_pointer *m_pointer = nullptr;
    zwlr_layer_shell_v1 *m_shell = nullptr;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    // Activation: tokens are asked for on this connection, for a press on the backdrop, and
    // spent on Qt's, where the dialog's surface lives.
    xdg_activation_v1 *m_activation = nullptr;
    xdg_activation_v1 *m_qtActivation = nullptr;
    uint32_t m_pressSerial = 0;
    QPointer<QWindow> m_toActivate;
    std::unique_ptr<QSocketNotifier> m_notifier;

    // The outputs and their scales: the surface is drawn for the scale of the one it is on.
    struct Output
    {
        LayerBackdrop *owner = nullptr;
        wl_output *output = nullptr;
        uint32_t name = 0;
        int scale = 1;
        int pendingScale = 1;
    };
    std::list<Output> m_outputs;
    wl_output *m_on = nullptr;
    void updateScale();

    QSize m_size;
    int m_scale = 1;
    bool m_configured = false;
    bool m_pointerOn = false;

    // The buffer being drawn, the one shown, and the one shown before, which the compositor
    // may still read until it releases it.
    struct Buffer
    {
        wl_buffer *buffer = nullptr;
        uchar *pixels = nullptr;
        size_t bytes = 0;
    };
    Buffer m_drawing;
    QImage m_drawingImage; // m_drawing's pixels, while drawn into
    Buffer m_shown;
    Buffer m_retired;
    static void release(Buffer &buffer);

    friend struct LayerListeners;
};

} // namespace Platform
