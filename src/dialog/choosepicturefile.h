#pragma once

#include <QString>

namespace Module1 {

/** Asks for a picture file; returns its full path, or an empty text when the user cancels. */
QString ChoosePictureFile();

} // namespace Module1
