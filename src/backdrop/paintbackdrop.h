#pragma once

namespace Module1 {

/** Brings the backdrop's image up to date with the settings: picture, colour, tiling or stretching. */
void PaintBackdrop();

} // namespace Module1
