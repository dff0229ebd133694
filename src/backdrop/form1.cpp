#include "form1.h"

#include "backdropsettings.h"
#include "backdropwindow.h"
#include "form2.h"
#include "paintbackdrop.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QtMath>

Form1 *form1 = nullptr;

Form1::Form1()
    : m_layer(Platform::LayerBackdrop::create())
{
    form1 = this;
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus);
    Timer1.setInterval(50);
    connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
}

Form1::~Form1()
{
    // Every event loop has ended by now, the dialog's and its boxes' too.
    UnloadDialog();
    form1 = nullptr;
}

void Form1::Form_Load()
{
    LoadSettings();
    SetBackdropPainter([this] { paintBackdrop(); });
    // The dialog is built, and seeded from the settings, when it is first shown.
    paintBackdrop();
}

void Form1::showBackdrop()
{
    if (m_layer) {
        // The compositor keeps the layer at the bottom and sizes it: there is nothing for the
        // keeper to restack, and it is not started.
        m_layer->pressed = [this](Qt::MouseButton button) { Form_MouseDown(button); };
        m_layer->resized = [this] { paintBackdrop(); };
        // The dialog is then Qt's only window: closing it must not end the program.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return;
    }
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    Platform::keepOutOfTaskbar(this);
    Platform::refuseFocus(this);
    Platform::markAsBackdrop(this);
    // Without a window manager a window is mapped where it stands in the stack, so put it
    // at the bottom before it is first seen.
    lower();
    // Maximized, not just screen-sized: some window managers lift an undecorated
    // screen-sized window above all others.
    showMaximized();
    Timer1.start();
    watchPrimaryScreen();
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        watchPrimaryScreen();
        screenChanged();
    });
}

void Form1::watchPrimaryScreen()
{
    disconnect(m_screenWatch);
    disconnect(m_workAreaWatch);
    QScreen *screen = QGuiApplication::primaryScreen();
    m_screenWatch = connect(screen, &QScreen::geometryChanged, this, &Form1::screenChanged);
    // The work area may follow a new screen size only later, when the window manager has
    // laid out its panels for it. The image is laid out for the screen, so this needs no
    // new painting.
    m_workAreaWatch = connect(screen, &QScreen::availableGeometryChanged, this,
                              [this](const QRect &area) { Platform::coverScreen(this, area); });
}

// A new resolution or another monitor: cover the new screen and paint for its size at once,
// rather than leave an uncovered strip or a picture laid out for the old size.
void Form1::screenChanged()
{
    Platform::coverScreen(this, QGuiApplication::primaryScreen()->availableGeometry());
    paintBackdrop();
}

QSize Form1::screenPixels() const
{
    return m_layer ? m_layer->pixels() : Platform::screenPixels(QGuiApplication::primaryScreen());
}

void Form1::paintBackdrop()
{
    showLook(Module1::PaintBackdrop(Settings, Picture1, screenPixels()));
}

void Form1::showLook(const Module1::Look &look)
{
    // A tile, or the colour alone (a tile of one pixel), the server may repeat by itself.
    if (look.picture.isNull() || !look.stretched) {
        QImage colour(1, 1, QImage::Format_RGB32);
        colour.fill(look.colour);
        if (showTile(look.picture.isNull() ? colour : look.picture))
            return;
    }
    Module1::drawLook(beginPaint(), look);
    endPaint();
}

bool Form1::showTile(const QImage &tile)
{
    auto serverTile = m_layer ? nullptr : Platform::ServerTile::create(this, tile);
    if (!serverTile)
        return false;
    m_tile = std::move(serverTile);
    m_store.reset();
    m_tile->draw(QRect(QPoint(0, 0), size()));
    return true;
}

QImage &Form1::beginPaint()
{
    if (!m_painting && m_layer) {
        int bytesPerLine = 0;
        uchar *pixels = m_layer->beginPaint(&bytesPerLine);
        const QSize size = m_layer->pixels();
        m_pixels = QImage(pixels, size.width(), size.height(), bytesPerLine, QImage::Format_RGB32);
        m_painting = true;
    } else if (!m_painting) {
        m_tile.reset();
        if (!m_store)
            m_store = std::make_unique<QBackingStore>(this);
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QSize pixels = Platform::screenPixels(screen);
        // The store is sized in logical units and Qt rounds them to pixels: rounding the
        // units up never leaves it short of the screen.
        const qreal ratio = screen->devicePixelRatio();
        const QSize units(qCeil(pixels.width() / ratio), qCeil(pixels.height() / ratio));
        if (m_store->size() != units)
            m_store->resize(units);
        m_store->beginPaint(QRect(QPoint(0, 0), units));
        m_painting = true;
        // Qt's raster backing stores paint into a QImage of their own, scaled to logical
        // units. The backdrop is drawn on the same pixels without that scale, one image
        // pixel to one screen pixel, as a wallpaper is.
        QImage &image = *static_cast<QImage *>(m_store->paintDevice());
        const QSize size = pixels.boundedTo(image.size());
        m_pixels = QImage(image.bits(), size.width(), size.height(), image.bytesPerLine(), image.format());
    }
    return m_pixels;
}

void Form1::endPaint()
{
    if (!m_painting)
        return;
    m_pixels = QImage();
    m_painting = false;
    if (m_layer) {
        m_layer->endPaint();
        return;
    }
    m_store->endPaint();
    flushImage(QRect(QPoint(0, 0), size()));
}

// Qt sends one when the window is first shown and for every part uncovered later.
void Form1::paintEvent(QPaintEvent *event)
{
    if (m_tile)
        m_tile->draw(event->region());
    else
        flushImage(event->region());
}

// The image is laid out for the screen, so a window the manager moves (under a title bar,
// into a work area) shows another part of it, though X may not ask for a repaint.
void Form1::moveEvent(QMoveEvent *)
{
    if (m_tile)
        m_tile->draw(QRect(QPoint(0, 0), size()));
    else
        flushImage(QRect(QPoint(0, 0), size()));
}

void Form1::flushImage(const QRegion &region)
{
    if (!isExposed() || m_painting || !m_store || m_store->size().isEmpty())
        return;
    // The image is in screen coordinates; the window may sit inside a work area.
    Platform::flushScreenPart(*m_store, this, region);
}

void Form1::mousePressEvent(QMouseEvent *event)
{
    Form_MouseDown(event->button());
}

void Form1::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void Form1::Timer1_Timer()
{
    Platform::keepAtBottom(this);
}

void Form1::Form_MouseDown(Qt::MouseButton button)
{
    // While the dialog is up the backdrop only leads back to it: a left click there is most
    // likely one that missed the dialog, not a wish to quit and lose what is being set.
    // Some compositors make the layer surface active on any click, taking the keyboard from
    // everyone: there every click hands it back to the dialog.
    if (m_layer && DialogShown()) {
        m_layer->handKeyboardTo(FrontOfDialog()->windowHandle());
        return;
    }
    if (button == Qt::LeftButton && DialogShown())
        return;
    // Qt sends no close to a window it never showed, as with a layer surface in its place.
    if (button == Qt::LeftButton && m_layer)
        Form_Unload();
    else if (button == Qt::LeftButton)
        close();
    else
        ShowSettingsDialog();
}

void Form1::Form_Unload()
{
    // A tick between the close and the end of the event loop would show the window again.
    Timer1.stop();
    // Every event loop ends, a dialog's or box's too (a click that came during a long paint
    // may arrive while one still runs); the dialog goes with the backdrop, once they have.
    // Qt ends the program with its last window, but a layer surface is none of Qt's.
    QCoreApplication::exit(0);
}
