#include "x11backdrop.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QtMath>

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

void X11Backdrop::showAtBottom()
{
    setGeometry(m_screen->availableGeometry());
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
    if (m_screen)
        Platform::keepAtBottom(this);
    return true;
}

void X11Backdrop::bringForward(QWindow *window)
{
    window->raise();
    window->requestActivate();
}

// A new resolution or place of the monitor: cover it again and paint for its size at once,
// rather than leave an uncovered strip or a picture laid out for the old size.
void X11Backdrop::screenChanged()
{
    coverScreen(this, m_screen->availableGeometry());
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
    m_tile->draw(QRect(QPoint(0, 0), size()));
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
        m_tile->draw(event->region());
    else
        flushImage(event->region());
}

// The image is laid out for the screen, so a window the manager moves (under a title bar,
// into a work area) shows another part of it, though X may not ask for a repaint.
void X11Backdrop::moveEvent(QMoveEvent *)
{
    if (m_tile)
        m_tile->draw(QRect(QPoint(0, 0), size()));
    else
        flushImage(QRect(QPoint(0, 0), size()));
}

void X11Backdrop::flushImage(const QRegion &region)
{
    if (!isExposed() || m_painting || !m_store || m_store->size().isEmpty())
        return;
    // The image is in screen coordinates; the window may sit inside a work area.
    flushScreenPart(*m_store, this, region);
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
