#pragma once

#include <QString>

// Process-wide settings for the toolkit, made before the application object exists.
namespace Platform {

/**
 * Leaves out what the program never uses, so that it starts sooner, and picks the display
 * server. Returns false, with why, where the backdrop cannot be kept under other windows.
 */
bool prepareToolkit(QString *why);

} // namespace Platform
