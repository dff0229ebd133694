#include "form1.h"

#include "backdropsettings.h"
#include "form2.h"
#include "layerbackdrop.h"
#include "x11backdrop.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

Form1 *form1 = nullptr;

Form1::Form1()
    : m_surface(Platform::LayerBackdrop::create())
{
    form1 = this;
    // Where Qt runs on Wayland the compositor's layer shows it; elsewhere an X11 window.
    if (!m_surface)
        m_surface = std::make_unique<Platform::X11Backdrop>();
    m_surface->pressed = [this](Qt::MouseButton button) { Form_MouseDown(button); };
    m_surface->resized = [this] { paintBackdrop(); };
    m_surface->closed = [this] { Form_Unload(); };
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
    m_surface->showAtBottom();
    // A layer stays at the bottom by itself: no keeper ticks there.
    if (m_surface->keepAtBottom())
        Timer1.start();
}

void Form1::paintBackdrop()
{
    showLook(Module1::PaintBackdrop(Settings, Picture1, m_surface->pixels()));
}

void Form1::showLook(const Module1::Look &look)
{
    // A tile, or the colour alone (a tile of one pixel), the server may repeat by itself.
    if (look.picture.isNull() || !look.stretched) {
        QImage colour(1, 1, QImage::Format_RGB32);
        colour.fill(look.colour);
        if (m_surface->showTile(look.picture.isNull() ? colour : look.picture))
            return;
    }
    Module1::drawLook(m_surface->beginPaint(), look);
    m_surface->endPaint();
}

void Form1::Timer1_Timer()
{
    m_surface->keepAtBottom();
}

void Form1::Form_MouseDown(Qt::MouseButton button)
{
    // While the dialog is up the backdrop only leads back to it: a left click there is most
    // likely one that missed the dialog, not a wish to quit and lose what is being set.
    // Every button brings it forward, as some compositors make the backdrop active on any
    // click, taking the keyboard from everyone.
    if (DialogShown())
        m_surface->bringForward(FrontOfDialog()->windowHandle());
    else if (button == Qt::LeftButton)
        Form_Unload();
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
