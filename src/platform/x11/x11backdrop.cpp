#include "x11backdrop.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QtMath>
#include <qpa/qplatformscreen.h>

namespace Platform {

X11Backdrop::X11Backdrop(QScreen *screen)
    : m_screen(screen)
{
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus);
    setScreen(screen);
    connect(screen, &QScreen::geometryChanged, this, &X11Backdrop::screenChanged);
    // The work area may follow a new screen size only later, when the window manager has
    // laid out its panels for it. The image is laid out for the screen, so this needs no
    // new painting.
    connect(screen, &QScreen::availableGeometryChanged, this, [this](const QRect &area) { coverScreen(this, area); });
    // Qt moves the windows of a monitor that goes to another before it tells.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *removed) {
        if (removed != m_screen)
            return;
        m_screen = nullptr;
        hide();
        if (gone)
            gone();
    });
}

// The monitor's work area in Qt's units, from what the server said last: Qt's own copy, and
// its signal, lag or never come when several monitors change at once (places swapped).
QRect X11Backdrop::area() const
{
    const QPlatformScreen *native = m_screen->handle();
    const qreal ratio = m_screen->devicePixelRatio();
    const QRect available = native->availableGeometry();
    const QPoint origin = native->geometry().topLeft();
    return QRect(origin + (available.topLeft() - origin) / ratio, available.size() / ratio);
}

// Qt's idea of the window's screen follows the window, and may lag behind when monitors move.
QPoint X11Backdrop::corner() const
{
    return (m_screen ? m_screen : screen())->handle()->geometry().topLeft();
}

void X11Backdrop::showAtBottom()
{
    m_sinceShown.start();
    m_placed = m_screen->handle()->geometry();
    setGeometry(area());
    keepOutOfTaskbar(this);
    refuseFocus(this);
    markAsBackdrop(this);
    // Without a window manager a window is mapped where it stands in the stack, so put it
    // at the bottom before it is first seen.
    lower();
    // Maximized, not just screen-sized: some window managers lift an undecorated
    // screen-sized window above all others.
    showMaximized();
}

bool X11Backdrop::keepAtBottom()
{
    if (!m_screen)
        return true;
    if (m_screen->handle()->geometry() != m_placed) {
        screenChanged();
    } else if (m_retries > 0 && isVisible() && m_sinceShown.elapsed() > RetryMs
               && !area().contains(geometry().center())) {
        // Some managers (kwin) take a monitor's new place a moment after the server tells,
        // and maximize a window moved meanwhile on another monitor: moved again, a few times
        // a while apart, it is maximized on its own. A few only: a manager that maximizes over
        // the whole screen whatever the monitors would have it moved for ever.
        --m_retries;
        moveToMonitor();
    }
    Platform::keepAtBottom(this);
    return true;
}

void X11Backdrop::bringForward(QWindow *window)
{
    window->raise();
    window->requestActivate();
}

// Window managers keep a maximized window maximized on the monitor it stands on, which is
// another one when the monitors traded places: moved there unmaximized, and maximized again,
// it is maximized on its own.
void X11Backdrop::moveToMonitor()
{
    m_sinceShown.start();
    showNormal();
    setGeometry(area());
    showMaximized();
}

// A new resolution or place of the monitor: cover it again and paint for its size at once,
// rather than leave an uncovered strip or a picture laid out for the old size.
void X11Backdrop::screenChanged()
{
    const QRect area = this->area();
    m_placed = m_screen->handle()->geometry();
    m_retries = Retries;
    if (isVisible() && !area.contains(geometry().center()))
        moveToMonitor();
    else
        coverScreen(this, area);
    if (resized)
        resized();
}

QSize X11Backdrop::pixels() const
{
    return m_screen ? screenPixels(m_screen) : QSize();
}

bool X11Backdrop::showTile(const QImage &tile)
{
    auto serverTile = ServerTile::create(this, tile);
    if (!serverTile)
        return false;
    m_tile = std::move(serverTile);
    m_store.reset();
    m_tile->draw(QRect(QPoint(0, 0), size()), corner());
    return true;
}

QImage &X11Backdrop::beginPaint()
{
    if (m_painting)
        return m_pixels;
    m_tile.reset();
    if (!m_store)
        m_store = std::make_unique<QBackingStore>(this);
    const QScreen *screen = m_screen ? m_screen : this->screen();
    const QSize pixels = screenPixels(screen);
    // The store is sized in logical units and Qt rounds them to pixels: rounding the units
    // up never leaves it short of the screen.
    const qreal ratio = screen->devicePixelRatio();
    const QSize units(qCeil(pixels.width() / ratio), qCeil(pixels.height() / ratio));
    if (m_store->size() != units)
        m_store->resize(units);
    m_store->beginPaint(QRect(QPoint(0, 0), units));
    m_painting = true;
    // Qt's raster backing stores paint into a QImage of their own, scaled to logical units.
    // The backdrop is drawn on the same pixels without that scale, one image pixel to one
    // screen pixel, as a wallpaper is.
    QImage &image = *static_cast<QImage *>(m_store->paintDevice());
    const QSize size = pixels.boundedTo(image.size());
    m_pixels = QImage(image.bits(), size.width(), size.height(), image.bytesPerLine(), image.format());
    return m_pixels;
}

void X11Backdrop::endPaint()
{
    if (!m_painting)
        return;
    m_pixels = QImage();
    m_painting = false;
    m_store->endPaint();
    flushImage(QRect(QPoint(0, 0), size()));
}

// Qt sends one when the window is first shown and for every part uncovered later.
void X11Backdrop::paintEvent(QPaintEvent *event)
{
    if (m_tile)
        m_tile->draw(event->region(), corner());
    else
        flushImage(event->region());
}

// The image is laid out for the screen, so a window the manager moves (under a title bar,
// into a work area) shows another part of it, though X may not ask for a repaint.
void X11Backdrop::moveEvent(QMoveEvent *)
{
    if (m_tile)
        m_tile->draw(QRect(QPoint(0, 0), size()), corner());
    else
        flushImage(QRect(QPoint(0, 0), size()));
}

void X11Backdrop::flushImage(const QRegion &region)
{
    if (!isExposed() || m_painting || !m_store || m_store->size().isEmpty())
        return;
    // The image is in screen coordinates; the window may sit inside a work area.
    flushScreenPart(*m_store, this, region, corner());
}

void X11Backdrop::mousePressEvent(QMouseEvent *event)
{
    if (pressed)
        pressed(event->button());
}

void X11Backdrop::closeEvent(QCloseEvent *event)
{
    if (closed)
        closed();
    event->accept();
}

} // namespace Platform
