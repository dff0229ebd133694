#pragma once

#include "commandline.h"

#include <QString>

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

} // namespace Platform
