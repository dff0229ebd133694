#pragma once

#include "dialogs.h"

#include <QDialog>
#include <array>
#include <functional>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScreen;
class QScrollBar;

// The settings dialog: a colour mixer with a live preview, the picture's file name and the
// drawing mode. Created hidden when first shown, shown modally, hidden (never destroyed) by OK.
class Form2 : public Platform::FrameSafe<QDialog>
{
public:
    Form2();

    /** Refreshes the value label of bar index (3 for all three) and, always, the preview. */
    void RefreshColourLabels(short index);

    std::array<QGroupBox *, 1> Frame1 {};
    QFrame *Picture1 = nullptr;
    std::array<QScrollBar *, 3> HScroll1 {};
    std::array<QLabel *, 3> Label1 {};
    QGroupBox *Frame2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *Command1 = nullptr;
    std::array<QRadioButton *, 2> Option1 {};
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Form_Activate();
    void HScroll1_Change(short index);
    void HScroll1_Scroll(short index);
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
};

extern Form2 *form2;

/**
 * Hands the dialog what its OK calls to repaint the backdrop from the new settings. The
 * backdrop, which opens the dialog, gives it at start-up; the dialog knows no backdrop.
 */
void SetBackdropPainter(std::function<void()> paint);

/** Creates the dialog if it does not exist yet, hidden, and copies the settings into its controls. */
void SeedDialog();

/**
 * Shows the dialog modally, creating and seeding it on first use; returns once it is hidden
 * again. Asked while it is up, brings it (or the box it has open) forward with the keyboard.
 * Given a monitor (the one clicked), it opens there, centred, unless it already stands there.
 */
void ShowSettingsDialog(QScreen *monitor = nullptr);

/** Whether the dialog is up, with or without a box of its own over it. */
bool DialogShown();
/** The dialog's window in front, the box it waits for if one is open; null while it is not shown. */
QWidget *FrontOfDialog();

/** Destroys the dialog; never while it, or a box of it, runs its own event loop. */
void UnloadDialog();
