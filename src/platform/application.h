#pragma once

// Process-wide settings for the toolkit, made before the application object exists.
namespace Platform {

/** Leaves out what the program never uses, so that it starts sooner. */
void prepareToolkit();

} // namespace Platform
