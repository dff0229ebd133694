#pragma once

#include "backdropsurface.h"

#include <QImage>
#include <QObject>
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

class LayerBackdrop;

// The backdrop in a Wayland session: a layer surface on every output, in the compositor's
// bottom layer, above the wallpaper and under every window. Wayland gives no client a say in
// the stacking of ordinary windows; this layer is the compositor's own place for it. The
// surfaces live on a Wayland connection of their own, beside Qt's, which serves the dialog.
class LayerConnection : public QObject
{
public:
    using Opened = std::function<void(std::unique_ptr<BackdropSurface>)>;
    /**
     * Where Qt runs on Wayland: connects, hands opened a surface for every output, configured
     * by the compositor, and later one for each output added, for as long as owner lives;
     * false elsewhere. The program ends when the connection breaks.
     */
    static bool open(QObject *owner, Opened opened);
    ~LayerConnection() override;

private:
    explicit LayerConnection(QObject *owner, Opened opened);
    bool connect();
    void dispatch();
    void flush();
    [[noreturn]] static void fail(const char *why);

    static void global(void *, wl_registry *, uint32_t, const char *, uint32_t);
    static void tokenDone(void *, xdg_activation_token_v1 *, const char *);

    struct Output
    {
        LayerConnection *owner = nullptr;
        wl_output *output = nullptr;
        uint32_t name = 0;
        int scale = 1;
        int pendingScale = 1;
        // Its surface, while there is one; an output gets one surface in its life.
        LayerBackdrop *backdrop = nullptr;
        bool covered = false;
    };
    void cover(Output &output);
    LayerBackdrop *backdropOf(wl_surface *surface) const;

    Opened m_opened;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    wl_seat *m_seat = nullptr;
    wl_pointer *m_pointer = nullptr;
    zwlr_layer_shell_v1 *m_shell = nullptr;
    std::list<Output> m_outputs;
    std::unique_ptr<QSocketNotifier> m_notifier;
    wl_surface *m_pointerOn = nullptr;

    // Activation: tokens are asked for on this connection, for a press on a backdrop, and
    // spent on Qt's, where the dialog's surface lives.
    xdg_activation_v1 *m_activation = nullptr;
    xdg_activation_v1 *m_qtActivation = nullptr;
    uint32_t m_pressSerial = 0;
    QPointer<QWindow> m_toActivate;

    friend class LayerBackdrop;
    friend struct LayerListeners;
};

// One output's backdrop: a layer surface covering it, drawn for the output's scale.
class LayerBackdrop : public BackdropSurface
{
public:
    ~LayerBackdrop() override;
    LayerBackdrop(const LayerBackdrop &) = delete;
    LayerBackdrop &operator=(const LayerBackdrop &) = delete;

    /** The surface's size in device pixels: the compositor's size times its output's scale. */
    QSize pixels() const override { return m_size * m_scale; }
    /** The compositor places windows: null. */
    QScreen *monitor() const override { return nullptr; }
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
    LayerBackdrop(LayerConnection &connection, wl_output *output, uint32_t name, int scale);
    void setScale(int scale);
    /** Its output went, or the compositor closed it: it shows nothing more. */
    void end();
    void announceResize();

    static void configure(void *, zwlr_layer_surface_v1 *, uint32_t, uint32_t, uint32_t);
    static void closed(void *, zwlr_layer_surface_v1 *);

    LayerConnection &m_connection;
    uint32_t m_output; // the registry's name of its output
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    QSize m_size;
    int m_scale = 1;
    bool m_configured = false;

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

    friend class LayerConnection;
    friend struct LayerListeners;
};

} // namespace Platform
