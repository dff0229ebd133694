#pragma once

#include "backdropsurface.h"
#include "backdropwindow.h"

#include <QBackingStore>
#include <QElapsedTimer>
#include <QImage>
#include <QWindow>

#include <memory>

namespace Platform {

// The backdrop on X11: one borderless window over a monitor, maximized there, kept at the
// bottom of the window stack. A tile or a plain colour is a pixmap the server holds and repeats
// over the window by itself; anything else is drawn into a screen-sized image, the window's
// backing store, held once and sent to the server without another copy.
class X11Backdrop : public QWindow, public BackdropSurface
{
public:
    explicit X11Backdrop(QScreen *screen);

    QSize pixels() const override;
    QScreen *monitor() const override { return m_screen; }
    bool showTile(const QImage &tile) override;
    QImage &beginPaint() override;
    void endPaint() override;
    void showAtBottom() override;
    bool keepAtBottom() override;
    void bringForward(QWindow *window) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void screenChanged();
    QRect area() const;
    void moveToMonitor();
    QPoint corner() const;
    void flushImage(const QRegion &region);

    // None while the server draws a tile.
    std::unique_ptr<QBackingStore> m_store;
    std::unique_ptr<ServerTile> m_tile;
    bool m_painting = false;
    QImage m_pixels;
    // Its monitor; none once that went away.
    QScreen *m_screen;
    // Where the monitor was, in the server's pixels, when last covered.
    QRect m_placed;
    // Showings left to get the window onto its monitor, after it came or changed.
    static constexpr int Retries = 3;
    static constexpr qint64 RetryMs = 1000;
    int m_retries = Retries;
    QElapsedTimer m_sinceShown;
};

} // namespace Platform
