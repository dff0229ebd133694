#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace Platform {

namespace {

void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // Without a window manager nobody gives the keyboard back to the window the box was
    // opened over.
    if (parent && parent->isVisible())
        parent->activateWindow();
}

} // namespace

QString chooseExistingFile(const QString &title, const QString &filterName, const QStringList &patterns)
{
    // The patterns ride along in the filter but stay hidden, so the name shows as it stands.
    const QString filter = filterName + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    return QFileDialog::getOpenFileName(nullptr, title, QString(), filter, nullptr,
                                        QFileDialog::HideNameFilterDetails);
}

void showInformation(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, QMessageBox::Information, title, text);
}

void showWarning(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, QMessageBox::Warning, title, text);
}

} // namespace Platform
