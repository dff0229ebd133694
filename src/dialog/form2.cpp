#include "form2.h"

#include "backdropsettings.h"
#include "backdropwindow.h"
#include "choosepicturefile.h"
#include "dialogs.h"
#include "packedcolour.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include <limits>

Form2 *form2 = nullptr;

namespace {

const QString Caption = QStringLiteral("Moodbackdrop v1.5 設定");
const QString DesignedFont = QStringLiteral("ＭＳ Ｐゴシック");
const std::array<QString, 3> ColourPrefixes = { QStringLiteral("赤－"), QStringLiteral("緑－"),
                                                QStringLiteral("青－") };

// The layout was drawn in twips; at 96 dpi a logical pixel is 15 of them.
QRect twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

template<typename Widget>
Widget *place(Widget *widget, QRect geometry)
{
    widget->setGeometry(geometry);
    return widget;
}

QString saveFailureText(const SaveResult &saved)
{
    QString reason;
    switch (saved.failure) {
    case Platform::StoreFailure::None:
        break;
    case Platform::StoreFailure::FolderNotCreated:
        reason = QStringLiteral("設定ファイルのフォルダを作成できません。");
        break;
    case Platform::StoreFailure::Unreadable:
        reason = QStringLiteral("今の設定ファイルを読み込めないため、上書きしません。");
        break;
    case Platform::StoreFailure::NotWritten:
        reason = QStringLiteral("設定ファイルに書き込めません。");
        break;
    case Platform::StoreFailure::Incomplete:
        reason = QStringLiteral("設定ファイルを最後まで書き込めません。ディスクの空きが足りない可能性があります。");
        break;
    }
    if (!saved.detail.isEmpty())
        reason += QStringLiteral("\n(") + saved.detail + QLatin1Char(')');
    return QStringLiteral("設定を保存できませんでした。今回の表示にだけ使われます。\n\nファイル: %1\n理由: %2")
            .arg(saved.fileName, reason);
}

std::function<void()> paintBackdrop;

} // namespace

Form2::Form2()
    // A plain window, not a dialog of the backdrop: a window transient for the backdrop
    // would be stacked with it, under the game. Closable: managers offer Alt+F4 and their
    // own close only for a window that allows it, and a close is how the user cancels.
    : FrameSafe(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // No font of that name exists here; IPAPGothic has the same metrics.
    QFont::insertSubstitution(DesignedFont, QStringLiteral("IPAPGothic"));
    QFont font(DesignedFont);
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    setFont(font);
    setWindowTitle(Caption);
    setGeometry(twips(1980, 1710, 5880, 4500));
    setFixedSize(size());

    Frame1[0] = place(new QGroupBox(QStringLiteral("背景色設定"), this), twips(120, 120, 5655, 1695));
    Picture1 = place(new QFrame(Frame1[0]), twips(240, 720, 735, 615));
    Picture1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Picture1->setAutoFillBackground(true);
    for (short i = 0; i < 3; ++i) {
        QScrollBar *bar = place(new QScrollBar(Qt::Horizontal, Frame1[0]), twips(2400, 360 + 480 * i, 3135, 255));
        bar->setRange(0, 255);
        bar->setSingleStep(1);
        bar->setPageStep(10);
        bar->setFocusPolicy(Qt::StrongFocus);
        bar->setInvertedControls(false); // the right arrow key moves the thumb right
        connect(bar, &QScrollBar::valueChanged, this, [this, i] { HScroll1_Change(i); });
        connect(bar, &QScrollBar::sliderMoved, this, [this, i] { HScroll1_Scroll(i); });
        HScroll1[i] = bar;
    }
    for (int i = 0; i < 3; ++i)
        Label1[i] = place(new QLabel(ColourPrefixes[i], Frame1[0]), twips(1080, 360 + 480 * i, 1215, 255));

    Frame2 = place(new QGroupBox(QStringLiteral("背景画像設定"), this), twips(120, 1920, 5655, 1815));
    Text1 = place(new QLineEdit(Frame2), twips(240, 360, 5295, 360));
    Text1->setMaxLength(std::numeric_limits<int>::max());
    Command1 = place(new QPushButton(QStringLiteral("参照"), Frame2), twips(240, 960, 1575, 495));
    Option1[0] = place(new QRadioButton(QStringLiteral("タイル上に敷きつめる"), Frame2), twips(2040, 960, 3495, 255));
    Option1[1] = place(new QRadioButton(QStringLiteral("画面にあわせて拡大"), Frame2), twips(2040, 1320, 3495, 255));
    Option1[0]->setChecked(true);
    Command2 = place(new QPushButton(QStringLiteral("OK"), this), twips(4440, 3840, 1335, 615));
    Command3 = place(new QPushButton(QStringLiteral("バージョン情報"), this), twips(120, 3840, 1935, 615));

    // Enter must not press a button: there is no default button.
    for (QPushButton *button : { Command1, Command2, Command3 }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form2::Command3_Click);

    const QList<QWidget *> tabOrder = { HScroll1[0], HScroll1[1], HScroll1[2], Text1, Command1,
                                        Option1[0], Option1[1], Command2, Command3 };
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void Form2::RefreshColourLabels(short index)
{
    const std::array<int, 3> values = { HScroll1[0]->value(), HScroll1[1]->value(), HScroll1[2]->value() };
    for (int i = 0; i < 3; ++i)
        if (index == i || index == 3)
            Label1[i]->setText(ColourPrefixes[i] + QLatin1Char(' ') + QString::number(values[i]));
    QPalette palette = Picture1->palette();
    palette.setColor(QPalette::Window, Platform::toColor(PackColour(values[0], values[1], values[2])));
    Picture1->setPalette(palette);
}

void Form2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Refreshing on every showing, not on activation, so that a window manager that
    // withholds the focus cannot leave the labels without their numbers.
    Form_Activate();
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void Form2::closeEvent(QCloseEvent *event)
{
    // A close by the window manager is a cancel: nothing is stored, and the next showing
    // starts from the stored settings again.
    QDialog::closeEvent(event);
    SeedDialog();
}

void Form2::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Some window managers offer to minimize any window. A minimized modal dialog that is
    // in no task bar could not be found again, and the backdrop would stay deaf: cancel.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void Form2::Form_Activate()
{
    RefreshColourLabels(3);
}

void Form2::HScroll1_Change(short index)
{
    RefreshColourLabels(index);
}

void Form2::HScroll1_Scroll(short index)
{
    RefreshColourLabels(index);
}

void Form2::Command1_Click()
{
    Text1->setText(Module1::ChoosePictureFile());
}

void Form2::Command2_Click()
{
    Settings.BackColor = PackColour(HScroll1[0]->value(), HScroll1[1]->value(), HScroll1[2]->value());
    Settings.DrawMode = Option1[0]->isChecked() ? 0 : 1;
    Settings.FileName = Text1->text();
    // Setting the text drops the box's undo history, a step per key typed: the dialog lives
    // on hidden, and the history would otherwise grow with every OK.
    Text1->setText(Settings.FileName);
    const SaveResult saved = SaveSettings();
    if (paintBackdrop)
        paintBackdrop();
    // A failed save is said while the dialog is still up, above the game; the new
    // settings are on the backdrop all the same.
    if (!saved.ok)
        Platform::showWarning(this, Caption, saveFailureText(saved));
    hide();
}

void Form2::Command3_Click()
{
    Platform::showInformation(this, QStringLiteral("バージョン情報"),
                              QStringLiteral("ゲームを少しだけ盛り上げる(?)ソフト\n      Moodbackdrop v1.5"));
}

void SetBackdropPainter(std::function<void()> paint)
{
    paintBackdrop = std::move(paint);
}

void SeedDialog()
{
    if (!form2)
        form2 = new Form2;
    const Rgb rgb = UnpackColour(Settings.BackColor);
    form2->HScroll1[0]->setValue(rgb.red);
    form2->HScroll1[1]->setValue(rgb.green);
    form2->HScroll1[2]->setValue(rgb.blue);
    form2->Text1->setText(Settings.FileName);
    form2->Option1[Settings.DrawMode == 0 ? 0 : 1]->setChecked(true);
}

QWidget *FrontOfDialog()
{
    if (!DialogShown())
        return nullptr;
    QWidget *top = QApplication::activeModalWidget();
    QWidget *owner = top;
    while (owner && owner != form2)
        owner = owner->parentWidget();
    return owner ? top : form2;
}

void ShowSettingsDialog(QScreen *monitor)
{
    // Its widgets and their Japanese font cost a start-up that mostly never opens it.
    if (!form2)
        SeedDialog();
    // Asked again while open (a click on the backdrop after the game came over the dialog, a
    // second start of the program): the dialog, or the box it waits for, comes forward.
    if (QWidget *front = FrontOfDialog()) {
        front->raise();
        front->activateWindow();
        return;
    }
    // The window manager drops these states whenever the window is hidden.
    form2->winId();
    // Where the user clicked, not where it was last closed or where the mouse was the first
    // time; left where it stands on that monitor, as the user may have put it there.
    if (monitor && QGuiApplication::screenAt(form2->frameGeometry().center()) != monitor) {
        // Its size, not its frame's: a window made anew for each showing has no frame yet.
        QRect place(QPoint(), form2->size());
        place.moveCenter(monitor->availableGeometry().center());
        form2->move(place.topLeft());
    }
    Platform::keepOutOfTaskbar(form2->windowHandle());
    Platform::closableFixedFrame(form2->windowHandle());
    // Modal to no other window: the backdrop keeps hearing its clicks, the one way back to a
    // dialog the game has come over, as the dialog is in no task bar. Qt drops the modality
    // whenever a modal loop ends.
    form2->setWindowModality(Qt::WindowModal);
    form2->exec();
}

bool DialogShown()
{
    return form2 && form2->isVisible();
}

void UnloadDialog()
{
    delete form2;
    form2 = nullptr;
}
