#include "form1.h"

#include "backdropsettings.h"
#include "application.h"
#include "form2.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>

Form1 *form1 = nullptr;

Form1::Form1()
{
    form1 = this;
    Timer1.setInterval(50);
    connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    Platform::openBackdrops(this, [this](std::unique_ptr<Platform::BackdropSurface> surface) { adopt(std::move(surface)); });
}

void Form1::adopt(std::unique_ptr<Platform::BackdropSurface> surface)
{
    Platform::BackdropSurface *adopted = surface.get();
    adopted->pressed = [this, adopted](Qt::MouseButton button) { Form_MouseDown(button, adopted); };
    adopted->resized = [this, adopted] { paintSurface(*adopted); };
    adopted->closed = [this] { Form_Unload(); };
    // Not from within the surface's own call.
    adopted->gone = [this, adopted] {
        QTimer::singleShot(0, this, [this, adopted] {
            m_surfaces.erase(std::remove_if(m_surfaces.begin(), m_surfaces.end(),
                                            [adopted](const auto &surface) { return surface.get() == adopted; }),
                             m_surfaces.end());
            for (auto held = m_otherPictures.begin(); held != m_otherPictures.end();) {
                const QSize size(held->first.first, held->first.second);
                const bool used = std::any_of(m_surfaces.begin(), m_surfaces.end(),
                                              [&](const auto &surface) { return surface->pixels() == size; });
                held = used ? std::next(held) : m_otherPictures.erase(held);
            }
        });
    };
    m_surfaces.push_back(std::move(surface));
    // A monitor plugged in while the program runs.
    if (m_loaded)
        paintSurface(*adopted);
    if (m_shown) {
        adopted->showAtBottom();
        if (adopted->keepAtBottom() && !Timer1.isActive())
            Timer1.start();
    }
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
    m_loaded = true;
    // The dialog is built, and seeded from the settings, when it is first shown.
    paintBackdrop();
}

void Form1::showBackdrop()
{
    m_shown = true;
    bool kept = false;
    for (const auto &surface : m_surfaces) {
        surface->showAtBottom();
        kept |= surface->keepAtBottom();
    }
    // A layer stays at the bottom by itself: no keeper ticks there.
    if (kept)
        Timer1.start();
}

void Form1::paintBackdrop()
{
    // The picture is read once for each size of monitor, whatever the number of monitors.
    std::map<std::pair<int, int>, Module1::Look> looks;
    for (const auto &surface : m_surfaces) {
        const QSize pixels = surface->pixels();
        if (pixels.isEmpty())
            continue;
        const auto [look, fresh] = looks.try_emplace({ pixels.width(), pixels.height() });
        if (fresh)
            look->second = Module1::PaintBackdrop(Settings, pictureFor(pixels), pixels);
        showLook(*surface, look->second);
    }
}

PictureHolder &Form1::pictureFor(QSize pixels)
{
    if (m_surfaces.empty() || m_surfaces.front()->pixels() == pixels)
        return Picture1;
    return m_otherPictures[{ pixels.width(), pixels.height() }];
}

void Form1::paintSurface(Platform::BackdropSurface &surface)
{
    const QSize pixels = surface.pixels();
    if (pixels.isEmpty())
        return;
    showLook(surface, Module1::PaintBackdrop(Settings, pictureFor(pixels), pixels));
}

void Form1::showLook(Platform::BackdropSurface &surface, const Module1::Look &look)
{
    // A tile, or the colour alone (a tile of one pixel), the server may repeat by itself.
    if (look.picture.isNull() || !look.stretched) {
        QImage colour(1, 1, QImage::Format_RGB32);
        colour.fill(look.colour);
        if (surface.showTile(look.picture.isNull() ? colour : look.picture))
            return;
    }
    Module1::drawLook(surface.beginPaint(), look);
    surface.endPaint();
}

void Form1::Timer1_Timer()
{
    for (const auto &surface : m_surfaces)
        surface->keepAtBottom();
}

void Form1::Form_MouseDown(Qt::MouseButton button, Platform::BackdropSurface *on)
{
    // While the dialog is up the backdrop only leads back to it: a left click there is most
    // likely one that missed the dialog, not a wish to quit and lose what is being set.
    // Every button brings it forward, as some compositors make the backdrop active on any
    // click, taking the keyboard from everyone.
    if (DialogShown() && on)
        on->bringForward(FrontOfDialog()->windowHandle());
    else if (button == Qt::LeftButton && !DialogShown())
        Form_Unload();
    else // opened, or brought forward, where the user looks
        ShowSettingsDialog(on ? on->monitor() : nullptr);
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
