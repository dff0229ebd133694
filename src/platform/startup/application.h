#pragma once

#include "backdropsurface.h"
#include "commandline.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

// Process-wide settings for the toolkit, made before the application object exists.
namespace Platform {

/**
 * Leaves out what the program never uses, so that it starts sooner, and picks the display
 * server, as the command line and the environment ask. Returns false, with why, where no
 * display server can be reached or the backdrop cannot be kept under other windows.
 */
bool prepareToolkit(const CommandLine &commandLine, QString *why);

/**
 * Once the application object exists, before anything is shown: returns false, with why,
 * where the display server cannot keep the backdrop under the game.
 */
bool canStayBelow(QString *why);

/**
 * Opens the surfaces that show the backdrop and hands each to opened: a layer surface for
 * every output in a Wayland session that has layers, a window for every monitor elsewhere,
 * and one for each monitor plugged in later, for as long as context lives. A surface whose
 * monitor goes away says so through its gone().
 */
void openBackdrops(QObject *context, const std::function<void(std::unique_ptr<BackdropSurface>)> &opened);

} // namespace Platform
