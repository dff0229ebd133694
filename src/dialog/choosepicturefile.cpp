/*
 * Opens the platform's file chooser over the settings dialog, with a Japanese title and filter
 * label, listing only .bmp, .ico, .gif, .jpeg and .jpg files.
 */
#include "choosepicturefile.h"

#include "dialogs.h"
#include "form2.h"

namespace Module1 {

QString ChoosePictureFile()
{
    return Platform::chooseExistingFile(form2, QStringLiteral("画像ファイル名"),
                                        QStringLiteral("画像ファイル(ico,bmp,gif,jpeg)"),
                                        { QStringLiteral("*.bmp"), QStringLiteral("*.ico"),
                                          QStringLiteral("*.gif"), QStringLiteral("*.jpeg"),
                                          QStringLiteral("*.jpg") });
}

} // namespace Module1
