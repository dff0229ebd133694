#pragma once

#include "settingsstore.h"

#include <QString>
#include <cstdint>

// Everything the backdrop shows: one program-wide record, filled from the per-user store at
// start-up and written back only when the settings dialog is accepted.
struct BackdropSettings
{
    QString FileName;      // the picture's path as the user typed or chose it; may be empty
    int32_t BackColor = 0; // packed colour: red + 256 * green + 65536 * blue
    int32_t DrawMode = 0;  // 0 tiles the picture, any other value stretches it
};

extern BackdropSettings Settings;

using SaveResult = Platform::StoreWriteResult;

struct Rgb
{
    int red = 0;
    int green = 0;
    int blue = 0;
};

/** Fills the record from the store; absent or unusable values give each key's default. */
void LoadSettings();

/** Writes the record to the store. On failure the store keeps its previous content. */
SaveResult SaveSettings();

int32_t PackColour(int red, int green, int blue);
Rgb UnpackColour(int32_t colour);
