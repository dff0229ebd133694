#pragma once

#include "backdropwindow.h"
#include "layerbackdrop.h"
#include "paintbackdrop.h"
#include "pictureholder.h"

#include <QBackingStore>
#include <QImage>
#include <QTimer>
#include <QWindow>

// The backdrop: one borderless window over the whole screen, kept at the bottom of the
// window stack, showing what PaintBackdrop decides. On X11 a tile or a plain colour is a
// pixmap the server holds and repeats over the window by itself; anything else is drawn
// into a screen-sized image, the window's backing store, held once and sent to the server
// without another copy. In a Wayland session a layer surface shows it instead, from a
// buffer of the surface's size.
class Form1 : public QWindow
{
public:
    Form1();
    ~Form1() override;

    /** Start-up: loads the settings and paints, all before the window is first shown. */
    void Form_Load();
    /** Shows the window maximized, frameless and outside the task bar, and starts the keeper. */
    void showBackdrop();
    /** A press of button on the backdrop; also what a second start of the program asks for. */
    void Form_MouseDown(Qt::MouseButton button);
    /** Shows what the settings say, as they are now: at start, after OK, for a new screen. */
    void paintBackdrop();

    /**
     * Begins drawing into the persistent image, sized to the screen in device pixels (its
     * contents are undefined after a resize), and returns it; valid until endPaint().
     */
    QImage &beginPaint();
    /** The size of the image beginPaint() gives, without making it. */
    QSize screenPixels() const;
    /** Ends drawing and shows what was drawn. */
    void endPaint();

    PictureHolder Picture1;
    QTimer Timer1;

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void watchPrimaryScreen();
    void screenChanged();
    void Timer1_Timer();
    void Form_Unload();

    void flushImage(const QRegion &region);
    void showLook(const Module1::Look &look);
    /**
     * Shows tile repeated from the screen's top-left corner, drawn by the X server, and lets
     * go of the image. False where the server cannot: then draw it with beginPaint().
     */
    bool showTile(const QImage &tile);

    // None while the server draws a tile.
    std::unique_ptr<QBackingStore> m_store;
    std::unique_ptr<Platform::ServerTile> m_tile;
    // In a Wayland session the backdrop is shown by a layer surface instead of this window.
    std::unique_ptr<Platform::LayerBackdrop> m_layer;
    bool m_painting = false;
    QImage m_pixels;
    QMetaObject::Connection m_screenWatch;
    QMetaObject::Connection m_workAreaWatch;
};

extern Form1 *form1;
