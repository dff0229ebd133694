#pragma once

#include "backdropsurface.h"
#include "paintbackdrop.h"
#include "pictureholder.h"

#include <QObject>
#include <QTimer>

#include <memory>

// The backdrop: what the settings say, shown under every window over the screen by a
// surface of the display server's (an X11 window kept at the bottom of the stack, or a
// Wayland layer surface), and the mouse commands on it.
class Form1 : public QObject
{
public:
    Form1();
    ~Form1() override;

    /** Start-up: loads the settings and paints, all before the backdrop is first shown. */
    void Form_Load();
    /** Shows the backdrop at the bottom of the stack, and starts the keeper where it needs one. */
    void showBackdrop();
    /** A press of button on the backdrop; also what a second start of the program asks for. */
    void Form_MouseDown(Qt::MouseButton button);
    /** Shows what the settings say, as they are now: at start, after OK, for a new screen. */
    void paintBackdrop();

    /** What shows the backdrop. */
    Platform::BackdropSurface &surface() { return *m_surface; }

    PictureHolder Picture1;
    QTimer Timer1;

private:
    void Timer1_Timer();
    void Form_Unload();
    void showLook(const Module1::Look &look);

    std::unique_ptr<Platform::BackdropSurface> m_surface;
};

extern Form1 *form1;
