#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The system's standard dialogs: the open-file dialog and message boxes.
namespace Platform {

/**
 * Asks for one existing file with the desktop's open-file dialog (Qt's own where the desktop
 * offers none). filterName is shown as it stands; patterns are like "*.bmp". Returns the full
 * path, or an empty text when the user cancels.
 */
QString chooseExistingFile(const QString &title, const QString &filterName, const QStringList &patterns);

/** A modal box with the information icon and one OK button; text is plain, never rich text. */
void showInformation(QWidget *parent, const QString &title, const QString &text);

/** A modal box with the warning icon and one OK button; text is plain, never rich text. */
void showWarning(QWidget *parent, const QString &title, const QString &text);

} // namespace Platform
