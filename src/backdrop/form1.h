#pragma once

#include "backdropsurface.h"
#include "paintbackdrop.h"
#include "pictureholder.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// The backdrop: what the settings say, shown under every window on every monitor by surfaces
// of the display server's (X11 windows kept at the bottom of the stack, or a Wayland layer
// surface), and the mouse commands on them.
class Form1 : public QObject
{
public:
    Form1();
    ~Form1() override;

    /** Start-up: loads the settings and paints, all before the backdrop is first shown. */
    void Form_Load();
    /** Shows the backdrop at the bottom of the stack, and starts the keeper where it needs one. */
    void showBackdrop();
    /**
     * A press of button on the backdrop's surface on; also what a second start of the program
     * asks for, on no surface.
     */
    void Form_MouseDown(Qt::MouseButton button, Platform::BackdropSurface *on = nullptr);
    /** Shows what the settings say, as they are now, on every surface: at start and after OK. */
    void paintBackdrop();

    /** The first monitor's surface. */
    Platform::BackdropSurface &surface() { return *m_surfaces.front(); }

    /** The picture as the first monitor shows it. */
    PictureHolder Picture1;
    QTimer Timer1;

private:
    void Timer1_Timer();
    void Form_Unload();
    void adopt(std::unique_ptr<Platform::BackdropSurface> surface);
    void paintSurface(Platform::BackdropSurface &surface);
    void showLook(Platform::BackdropSurface &surface, const Module1::Look &look);
    PictureHolder &pictureFor(QSize pixels);

    std::vector<std::unique_ptr<Platform::BackdropSurface>> m_surfaces;
    // The picture for monitors of other sizes than the first: decoded once per size.
    std::map<std::pair<int, int>, PictureHolder> m_otherPictures;
    bool m_loaded = false;
    bool m_shown = false;
};

extern Form1 *form1;
