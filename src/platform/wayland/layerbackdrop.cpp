#include "layerbackdrop.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {

namespace {

// What the surface is for. KWin takes "desktop" for a desktop's background: kept under every
// window, and out of its overviews and switcher, which show any surface of a namespace it does
// not know as a window of its own. Other compositors take it as a name only.
constexpr char Namespace[] = "desktop";

// What a quick look at the registry finds.
struct Offer
{
    bool layerShell = false;
};

void noteGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        static_cast<Offer *>(data)->layerShell = true;
}

void ignoreGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener OfferListener = { noteGlobal, ignoreGlobalRemove };

Qt::MouseButton qtButton(uint32_t button)
{
    switch (button) {
    case BTN_LEFT:
        return Qt::LeftButton;
    case BTN_RIGHT:
        return Qt::RightButton;
    case BTN_MIDDLE:
        return Qt::MiddleButton;
    case BTN_SIDE:
        return Qt::BackButton;
    case BTN_EXTRA:
        return Qt::ForwardButton;
    default:
        return Qt::ExtraButton3;
    }
}

} // namespace

LayerShell findLayerShell()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return LayerShell::Unreachable;
    Offer offer;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &OfferListener, &offer);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offer.layerShell ? LayerShell::Offered : LayerShell::Absent;
}

struct LayerListeners
{
    static void globalRemove(void *data, wl_registry *, uint32_t name)
    {
        auto *self = static_cast<LayerConnection *>(data);
        const auto gone = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
                                       [name](const LayerConnection::Output &output) { return output.name == name; });
        if (gone == self->m_outputs.end())
            return;
        // Only this output's surface goes; the others show on.
        if (gone->backdrop)
            gone->backdrop->end();
        wl_output_destroy(gone->output);
        self->m_outputs.erase(gone);
    }

    static void outputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                               const char *, int32_t) {}
    static void outputMode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
    static void outputDone(void *data, wl_output *)
    {
        auto *output = static_cast<LayerConnection::Output *>(data);
        output->scale = output->pendingScale;
        if (output->backdrop)
            output->backdrop->setScale(output->scale);
        // An output plugged in while the program runs; at start, all are covered at once.
        else if (!output->covered && output->owner->m_notifier)
            output->owner->cover(*output);
    }
    static void outputScale(void *data, wl_output *, int32_t factor)
    {
        static_cast<LayerConnection::Output *>(data)->pendingScale = std::max(1, factor);
    }

    static void seatCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
    {
        auto *self = static_cast<LayerConnection *>(data);
        const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
        if (pointer && !self->m_pointer) {
            self->m_pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(self->m_pointer, &Pointer, self);
        } else if (!pointer && self->m_pointer) {
            wl_pointer_release(self->m_pointer);
            self->m_pointer = nullptr;
            self->m_pointerOn = nullptr;
        }
    }
    static void seatName(void *, wl_seat *, const char *) {}

    static void pointerEnter(void *data, wl_pointer *, uint32_t, wl_surface *surface, wl_fixed_t, wl_fixed_t)
    {
        auto *self = static_cast<LayerConnection *>(data);
        self->m_pointerOn = self->backdropOf(surface) ? surface : nullptr;
    }
    static void pointerLeave(void *data, wl_pointer *, uint32_t, wl_surface *)
    {
        static_cast<LayerConnection *>(data)->m_pointerOn = nullptr;
    }
    static void pointerMotion(void *, wl_pointer *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void pointerButton(void *data, wl_pointer *, uint32_t serial, uint32_t, uint32_t button, uint32_t state)
    {
        auto *self = static_cast<LayerConnection *>(data);
        if (!self->m_pointerOn || state != WL_POINTER_BUTTON_STATE_PRESSED)
            return;
        self->m_pressSerial = serial;
        // Not from within the dispatch: the dialog runs an event loop of its own, which
        // dispatches this connection's events again. The surface may have gone by then.
        const Qt::MouseButton qt = qtButton(button);
        QTimer::singleShot(0, self, [self, surface = self->m_pointerOn, qt] {
            LayerBackdrop *backdrop = self->backdropOf(surface);
            if (backdrop && backdrop->pressed)
                backdrop->pressed(qt);
        });
    }
    static void pointerAxis(void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t) {}
    static void pointerFrame(void *, wl_pointer *) {}
    static void pointerAxisSource(void *, wl_pointer *, uint32_t) {}
    static void pointerAxisStop(void *, wl_pointer *, uint32_t, uint32_t) {}
    static void pointerAxisDiscrete(void *, wl_pointer *, uint32_t, int32_t) {}

    static void bufferRelease(void *data, wl_buffer *buffer)
    {
        // A buffer no longer shown is done with once the compositor lets it go.
        auto *self = static_cast<LayerBackdrop *>(data);
        if (self->m_retired.buffer == buffer)
            LayerBackdrop::release(self->m_retired);
    }

    static const wl_output_listener Output;
    static const wl_seat_listener Seat;
    static const wl_pointer_listener Pointer;
    static const wl_buffer_listener BufferListener;
};

const wl_output_listener LayerListeners::Output = { outputGeometry, outputMode, outputDone, outputScale };
const wl_seat_listener LayerListeners::Seat = { seatCapabilities, seatName };
const wl_pointer_listener LayerListeners::Pointer = { pointerEnter, pointerLeave, pointerMotion, pointerButton,
                                                      pointerAxis, pointerFrame, pointerAxisSource, pointerAxisStop,
                                                      pointerAxisDiscrete };
const wl_buffer_listener LayerListeners::BufferListener = { bufferRelease };

LayerConnection::LayerConnection(QObject *owner, Opened opened)
    : QObject(owner)
    , m_opened(std::move(opened))
{
}

bool LayerConnection::open(QObject *owner, Opened opened)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return false;
    auto *connection = new LayerConnection(owner, std::move(opened));
    if (!connection->connect())
        fail("the compositor did not give the backdrop a layer surface");
    // The dialog is then Qt's only window: closing it must not end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return true;
}

void LayerConnection::global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<LayerConnection *>(data);
    const auto bind = [&](const wl_interface *wanted, uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->m_compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->m_shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        self->m_shell = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        Output &output = self->m_outputs.emplace_back();
        output.owner = self;
        output.name = name;
        output.output = static_cast<wl_output *>(bind(&wl_output_interface, 2));
        wl_output_add_listener(output.output, &LayerListeners::Output, &output);
    } else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        self->m_activation = static_cast<xdg_activation_v1 *>(bind(&xdg_activation_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(self->m_seat, &LayerListeners::Seat, self);
    }
}

bool LayerConnection::connect()
{
    static const wl_registry_listener registryListener = { global, LayerListeners::globalRemove };
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return false;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals, then what they tell at once (the outputs' scales, the seat's pointer).
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
        return false;
    if (!m_compositor || !m_shm || !m_shell)
        return false;

    for (Output &output : m_outputs)
        cover(output);
    // Painted at start for the sizes the compositor gives.
    const auto waiting = [this] {
        return std::any_of(m_outputs.begin(), m_outputs.end(), [](const Output &output) {
            return output.backdrop && output.backdrop->m_layer && !output.backdrop->m_configured;
        });
    };
    while (waiting())
        if (wl_display_dispatch(m_display) < 0)
            return false;

    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { dispatch(); });
    // Requests made anywhere go out before the program waits, and events another read
    // queued are handled.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (wl_display_dispatch_pending(m_display) < 0)
            fail("lost the connection to the Wayland compositor");
        flush();
    });
    return true;
}

void LayerConnection::cover(Output &output)
{
    output.covered = true;
    std::unique_ptr<LayerBackdrop> backdrop(new LayerBackdrop(*this, output.output, output.name, output.scale));
    output.backdrop = backdrop.get();
    m_opened(std::move(backdrop));
}

LayerBackdrop *LayerConnection::backdropOf(wl_surface *surface) const
{
    for (const Output &output : m_outputs)
        if (output.backdrop && surface && output.backdrop->m_surface == surface)
            return output.backdrop;
    return nullptr;
}

namespace {

// Qt's own binding of the activation interface is out of reach; this one lives on Qt's
// connection too, bound through a queue of ours so that Qt's handling of that connection
// never sees the registry's events.
xdg_activation_v1 *bindOnQtConnection(wl_display *display)
{
    struct Found
    {
        wl_registry *registry = nullptr;
        xdg_activation_v1 *activation = nullptr;
    } found;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t) {
            auto *found = static_cast<Found *>(data);
            if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !found->activation)
                found->activation = static_cast<xdg_activation_v1 *>(
                        wl_registry_bind(found->registry, name, &xdg_activation_v1_interface, 1));
        },
        ignoreGlobalRemove,
    };
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    found.registry = wl_display_get_registry(wrapper);
    wl_registry_add_listener(found.registry, &listener, &found);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(found.registry);
    wl_proxy_wrapper_destroy(wrapper);
    // It has no events; it must not keep the queue that goes now.
    if (found.activation)
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(found.activation), nullptr);
    wl_event_queue_destroy(queue);
    return found.activation;
}

} // namespace

void LayerBackdrop::bringForward(QWindow *window)
{
    window->raise();
    LayerConnection &connection = m_connection;
    if (!connection.m_activation || !connection.m_seat || !connection.m_pressSerial || !m_surface) {
        window->requestActivate();
        return;
    }
    connection.m_toActivate = window;
    // Compositors disagree on what vouches for a token besides the press: wlroots refuses one
    // that names a surface without the keyboard (the backdrop never has it), KWin one that
    // does not name the active surface (it made the backdrop active on the click). So two
    // are asked for, the one without a surface first; each compositor grants one of them.
    static const xdg_activation_token_v1_listener listener = { LayerConnection::tokenDone };
    for (wl_surface *vouching : { static_cast<wl_surface *>(nullptr), m_surface }) {
        xdg_activation_token_v1 *token = xdg_activation_v1_get_activation_token(connection.m_activation);
        xdg_activation_token_v1_add_listener(token, &listener, &connection);
        xdg_activation_token_v1_set_serial(token, connection.m_pressSerial, connection.m_seat);
        if (vouching)
            xdg_activation_token_v1_set_surface(token, vouching);
        xdg_activation_token_v1_commit(token);
    }
    connection.flush();
}

void LayerConnection::tokenDone(void *data, xdg_activation_token_v1 *token, const char *name)
{
    auto *self = static_cast<LayerConnection *>(data);
    const QByteArray granted(name);
    xdg_activation_token_v1_destroy(token);
    // A token not granted is handed on all the same: the compositor takes it as a wish for
    // attention at most.
    QWindow *window = self->m_toActivate;
    if (!window || !window->isVisible() || !window->handle())
        return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"));
    auto *surface = static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
    if (!display || !surface)
        return;
    if (!self->m_qtActivation)
        self->m_qtActivation = bindOnQtConnection(display);
    if (!self->m_qtActivation) {
        window->requestActivate();
        return;
    }
    xdg_activation_v1_activate(self->m_qtActivation, granted.constData(), surface);
    wl_display_flush(display);
}

void LayerConnection::dispatch()
{
    if (wl_display_dispatch(m_display) < 0)
        fail("lost the connection to the Wayland compositor");
}

void LayerConnection::flush()
{
    if (wl_display_flush(m_display) < 0)
        fail("lost the connection to the Wayland compositor");
}

// The connection broke (the compositor is gone): the backdrop cannot come back, so the
// program ends, saying why, without saving anything.
void LayerConnection::fail(const char *why)
{
    std::fprintf(stderr, "moodbackdrop: %s\n", why);
    std::_Exit(1);
}

LayerConnection::~LayerConnection()
{
    m_notifier.reset();
    // Disconnecting frees none of the client's objects. The surfaces went before.
    if (m_pointer)
        wl_pointer_destroy(m_pointer);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_activation)
        xdg_activation_v1_destroy(m_activation);
    if (m_qtActivation)
        xdg_activation_v1_destroy(m_qtActivation);
    for (const Output &output : m_outputs)
        wl_output_destroy(output.output);
    // Bound at version 1, which has no request to destroy it: only this side's object goes.
    if (m_shell)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_shell));
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

LayerBackdrop::LayerBackdrop(LayerConnection &connection, wl_output *output, uint32_t name, int scale)
    : m_connection(connection)
    , m_output(name)
    , m_scale(scale)
{
    static const zwlr_layer_surface_v1_listener layerListener = { configure, closed };
    m_surface = wl_compositor_create_surface(connection.m_compositor);
    m_layer = zwlr_layer_shell_v1_get_layer_surface(connection.m_shell, m_surface, output,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM, Namespace);
    zwlr_layer_surface_v1_add_listener(m_layer, &layerListener, this);
    // Size 0 x 0 anchored to all four edges: the compositor sizes it to its output. No
    // exclusive zone, so panels keep their place; never the keyboard.
    zwlr_layer_surface_v1_set_size(m_layer, 0, 0);
    zwlr_layer_surface_v1_set_anchor(m_layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                                                      | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT
                                                      | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(m_surface);
}

void LayerBackdrop::configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width, uint32_t height)
{
    auto *self = static_cast<LayerBackdrop *>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    const QSize size{ int(width), int(height) };
    const bool changed = size != self->m_size;
    self->m_size = size;
    self->m_configured = true;
    // At start the first size is painted anyway, before the event loop runs.
    if (changed && self->m_connection.m_notifier)
        self->announceResize();
}

void LayerBackdrop::closed(void *data, zwlr_layer_surface_v1 *)
{
    auto *self = static_cast<LayerBackdrop *>(data);
    // Mostly its output is going away, which the compositor says next. Once it has had its
    // say, an output still there had its backdrop closed for good (KWin's close): the
    // backdrop cannot come back, so the program ends, saying why, without saving anything.
    struct Check
    {
        LayerConnection *connection;
        uint32_t output;
    };
    static const wl_callback_listener listener = { [](void *data, wl_callback *callback, uint32_t) {
        const std::unique_ptr<Check> check(static_cast<Check *>(data));
        wl_callback_destroy(callback);
        const auto &outputs = check->connection->m_outputs;
        if (std::any_of(outputs.begin(), outputs.end(), [&](const auto &output) { return output.name == check->output; }))
            LayerConnection::fail("the compositor closed the backdrop's layer surface");
    } };
    wl_callback_add_listener(wl_display_sync(self->m_connection.m_display), &listener,
                             new Check{ &self->m_connection, self->m_output });
    self->end();
}

void LayerBackdrop::end()
{
    if (!m_layer)
        return;
    zwlr_layer_surface_v1_destroy(m_layer);
    wl_surface_destroy(m_surface);
    m_layer = nullptr;
    m_surface = nullptr;
    m_size = QSize();
    release(m_drawing);
    release(m_shown);
    release(m_retired);
    if (gone)
        gone();
}

void LayerBackdrop::setScale(int scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    if (m_configured)
        announceResize();
}

void LayerBackdrop::announceResize()
{
    if (resized)
        QTimer::singleShot(0, &m_connection, [this] { resized(); });
}

void LayerBackdrop::showAtBottom() {}

QImage &LayerBackdrop::beginPaint()
{
    if (m_drawing.buffer)
        return m_drawingImage;
    const QSize size = pixels();
    const int bytesPerLine = size.width() * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    const int fd = memfd_create("moodbackdrop", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) < 0) {
        if (fd >= 0)
            close(fd);
        LayerConnection::fail("no memory to share with the compositor for the backdrop");
    }
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        LayerConnection::fail("no memory to share with the compositor for the backdrop");
    }
    wl_shm_pool *pool = wl_shm_create_pool(m_connection.m_shm, fd, int32_t(bytes));
    m_drawing.buffer = wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), bytesPerLine,
                                                 WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    m_drawing.pixels = static_cast<uchar *>(memory);
    m_drawing.bytes = bytes;
    wl_buffer_add_listener(m_drawing.buffer, &LayerListeners::BufferListener, this);
    m_drawingImage = QImage(m_drawing.pixels, size.width(), size.height(), bytesPerLine, QImage::Format_RGB32);
    return m_drawingImage;
}

void LayerBackdrop::endPaint()
{
    if (!m_drawing.buffer)
        return;
    m_drawingImage = QImage();
    const QSize size = pixels();
    wl_surface_set_buffer_scale(m_surface, m_scale);
    wl_surface_attach(m_surface, m_drawing.buffer, 0, 0);
    wl_surface_damage_buffer(m_surface, 0, 0, size.width(), size.height());
    wl_surface_commit(m_surface);
    // The buffer shown until now goes once the compositor has let go of it.
    release(m_retired);
    m_retired = m_shown;
    m_shown = m_drawing;
    m_drawing = Buffer();
    m_connection.flush();
}

LayerBackdrop::~LayerBackdrop()
{
    for (LayerConnection::Output &output : m_connection.m_outputs)
        if (output.backdrop == this)
            output.backdrop = nullptr;
    if (m_connection.m_pointerOn && m_connection.m_pointerOn == m_surface)
        m_connection.m_pointerOn = nullptr;
    release(m_drawing);
    release(m_shown);
    release(m_retired);
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
}

void LayerBackdrop::release(Buffer &buffer)
{
    if (buffer.buffer)
        wl_buffer_destroy(buffer.buffer);
    if (buffer.pixels)
        munmap(buffer.pixels, buffer.bytes);
    buffer = Buffer();
}

} // namespace Platform
