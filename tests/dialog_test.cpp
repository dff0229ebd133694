/*
 * Qt Test cases for the settings dialog `form2` and its effect on the main `Form1` backdrop. Every
 * test starts from an empty config folder under a temporary XDG_CONFIG_HOME. `init` reloads
 * `Settings`, seeds the dialog and shows it, and the test then checks widgets, the store file's
 * bytes and the main form's shown image. Modal windows opened by a click are answered by a polling
 * timer, which has to be armed before that click. `initTestCase` builds `Form1` once, and `form2`
 * only exists after the first `SeedDialog`.
 */
#include "shownimage.h"
#include "backdropsettings.h"
#include "form1.h"
#include "form2.h"
#include "testpictures.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace TestPictures;

namespace {

// Closes whatever modal window is up, so that a test fails instead of hanging.
void closeModal(const char *why)
{
    // The loop repeats because closing one modal can leave another active. processEvents lets the
    // close take effect before activeModalWidget is asked again; without it the loop could keep
    // finding the same widget.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        qWarning("%s; closing %s \"%s\"", why, modal->metaObject()->className(), qPrintable(modal->windowTitle()));
        // Logging a message box's text makes an unexpected box explain itself in the test output.
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            qWarning("it says: %s", qPrintable(box->text()));
        modal->close();
        QApplication::processEvents();
    }
}

// Runs act on the next modal window of type Modal once it is up; a nested modal call
// blocks the test until the window is closed, so this has to be set up before the call.
template<typename Modal>
void whenModalShows(std::function<void(Modal *)> act, bool *seen)
{
    // The timer has no parent and deletes itself in both branches. It must keep firing after this
    // function returns, while the caller sits blocked in the modal's nested event loop.
    auto *poll = new QTimer;
    // The shared pointer lets every lambda copy see one deadline, 5000 ms after setup, after which
    // polling gives up.
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, seen, deadline] {
        // qobject_cast filters by type, so a modal of any other type is ignored until the deadline
        // passes.
        if (auto *modal = qobject_cast<Modal *>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            *seen = true;
            act(modal);
            // The modal is the context object, so this shot is dropped if the window is destroyed.
            // Otherwise it unblocks the test when act left the window open for 5 s.
            QTimer::singleShot(5000, modal, [modal] {
                if (modal->isVisible())
                    closeModal("a modal window stayed up");
            });
        } else if (deadline->hasExpired()) {
            poll->deleteLater();
            closeModal("the expected modal window did not show");
        }
    });
    // Polls every 10 ms. The first tick only runs once the caller has entered the modal's event
    // loop.
    poll->start(10);
}

QColor previewColour()
{
    // The preview colour is read from the Window role of Picture1's palette, so the dialog has to
    // set that palette for these checks to see a change.
    return form2->Picture1->palette().color(QPalette::Window);
}

QStringList labelTexts()
{
    // Labels come in red, green, blue order, matching the prefixes used in barMoves.
    return { form2->Label1[0]->text(), form2->Label1[1]->text(), form2->Label1[2]->text() };
}

} // namespace

class DialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void seedsFromStore_data();
    void seedsFromStore();
    void barMoves_data();
    void barMoves();
    void dragRewritesOnlyItsLabel();
    void optionsAreOneGroup();
    void okStoresExactTextsAndRepaints();
    void okWithMissingFileKeepsPicture();
    void okWithEmptyNameClearsPicture();
    void escapeAndEnterDoNothing();
    void windowManagerCloseCancels();
    void failedSaveWarnsAndKeepsStore();
    void versionBox();
    void browseFillsTextFromFileDialog();
    void browseCancelEmptiesText();

private:
    // This must match where the program writes its store under the XDG_CONFIG_HOME set in
    // initTestCase.
    QString storePath() const { return m_home.path() + "/Moodbackdrop/Moodbackdrop.conf"; }
    QByteArray readStore() const;
    void writeStore(const QByteArray &content);
    void setBars(int red, int green, int blue);

    // `m_home` becomes the config home and `m_pictures` holds the image files the tests create;
    // both are removed when the test object is destroyed.
    QTemporaryDir m_home;
    QTemporaryDir m_pictures;
    // Declared after the folders, so the form is destroyed before them, since members are
    // destroyed in reverse order.
    std::unique_ptr<Form1> m_form;
};

void DialogTest::initTestCase()
{
    QVERIFY(m_home.isValid() && m_pictures.isValid());
    // Set before Form1 is built and before any LoadSettings, so the program never reads or writes
    // the real user config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    // Non-native dialogs make QFileDialog a widget tree whose `fileNameEdit` and `fileTypeCombo`
    // children the browse tests can find.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    m_form = std::make_unique<Form1>();
    m_form->Form_Load();
    // Built when first shown.
    QVERIFY(!form2);
}

void DialogTest::init()
{
    // Deleting the store makes LoadSettings fall back to defaults, so no test sees another test's
    // saved values.
    QDir(m_home.path() + "/Moodbackdrop").removeRecursively();
    LoadSettings();
    // This copies `Settings` into the widgets and, on the first call, creates `form2`.
    SeedDialog();
    form2->show();
}

void DialogTest::cleanup()
{
    form2->hide();
}

QByteArray DialogTest::readStore() const
{
    QFile file(storePath());
    // A missing file reads as an empty array, which the checks treat as "nothing stored".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DialogTest::writeStore(const QByteArray &content)
{
    // QVERIFY in a void helper returns only from the helper; the calling test keeps running but is
    // already marked failed.
    QVERIFY(QDir().mkpath(m_home.path() + "/Moodbackdrop"));
    QFile file(storePath());
    // Truncate stops shorter content from leaving old bytes behind.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void DialogTest::setBars(int red, int green, int blue)
{
    form2->HScroll1[0]->setValue(red);
    form2->HScroll1[1]->setValue(green);
    form2->HScroll1[2]->setValue(blue);
}

void DialogTest::layout()
{
    QCOMPARE(form2->windowTitle(), QString("Moodbackdrop v1.5 設定"));
    QCOMPARE(form2->geometry(), QRect(132, 114, 392, 300));
    // Equal minimum and maximum sizes make the dialog fixed-size.
    QCOMPARE(form2->minimumSize(), form2->maximumSize());
    // Closable (window managers offer Alt+F4 and their own close only then: a cancel), but
    // no buttons to minimize or maximize.
    QVERIFY(form2->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form2->windowFlags() & Qt::WindowMinMaxButtonsHint));
    QCOMPARE(form2->font().family(), QString("ＭＳ Ｐゴシック"));
    QCOMPARE(form2->font().pointSize(), 12);
    // QFontInfo reports the family actually resolved, unlike font().family(), which returns the
    // requested name.
    QCOMPARE(QFontInfo(form2->Label1[0]->font()).family(), QString("IPAPGothic"));

    const QList<QPair<QWidget *, QRect>> places = {
        { form2->Frame1[0], QRect(8, 8, 377, 113) },     { form2->Picture1, QRect(16, 48, 49, 41) },
        { form2->HScroll1[0], QRect(160, 24, 209, 17) }, { form2->HScroll1[2], QRect(160, 88, 209, 17) },
        { form2->Label1[1], QRect(72, 56, 81, 17) },      { form2->Frame2, QRect(8, 128, 377, 121) },
        { form2->Text1, QRect(16, 24, 353, 24) },         { form2->Command1, QRect(16, 64, 105, 33) },
        { form2->Option1[1], QRect(136, 88, 233, 17) },   { form2->Command2, QRect(296, 256, 89, 41) },
        { form2->Command3, QRect(8, 256, 129, 41) },
    };
    for (const auto &[widget, rect] : places)
        QCOMPARE(widget->geometry(), rect);
    QCOMPARE(form2->Frame1[0]->title(), QString("背景色設定"));
    QCOMPARE(form2->Frame2->title(), QString("背景画像設定"));
    QCOMPARE(form2->Command1->text(), QString("参照"));
    QCOMPARE(form2->Option1[0]->text(), QString("タイル上に敷きつめる"));
    QCOMPARE(form2->Option1[1]->text(), QString("画面にあわせて拡大"));
    QCOMPARE(form2->Command2->text(), QString("OK"));
    QCOMPARE(form2->Command3->text(), QString("バージョン情報"));

    // The keyboard visits the controls in their tab order.
    const QList<QWidget *> order = { form2->HScroll1[0], form2->HScroll1[1], form2->HScroll1[2],
                                     form2->Text1, form2->Command1, form2->Option1[0],
                                     form2->Command2, form2->Command3 };
    // For each neighbouring pair, this walks the focus chain from the earlier widget, skipping
    // widgets that take no focus or are hidden, such as labels and frames.
    for (int i = 1; i < order.size(); ++i) {
        QWidget *next = order[i - 1]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !next->isVisibleTo(form2))
            next = next->nextInFocusChain();
        // Radio buttons in one group form a single tab stop, so the second option is stepped over.
        if (order[i - 1] == form2->Option1[0])
            next = next->nextInFocusChain(); // Option1(1) is reached with the arrows
        QCOMPARE(next, order[i]);
    }
}

void DialogTest::seedsFromStore_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QColor>("preview");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("text");
    // An empty store gives the defaults: black, the tile option and an empty name.
    QTest::newRow("defaults") << QByteArray() << QStringList{ "赤－ 0", "緑－ 0", "青－ 0" }
                              << QColor(0, 0, 0) << 0 << QString();
    // BackColor keeps red in the low byte, so 16711680 = 255·65536 means blue 255.
    QTest::newRow("blue, stretch") << QByteArray("[Settings]\nBackColor=16711680\nDrawMode=1\nFileName=/p/a.gif\n")
                                   << QStringList{ "赤－ 0", "緑－ 0", "青－ 255" } << QColor(0, 0, 255) << 1
                                   << QString("/p/a.gif");
    // 33023 = 255 + 128·256 gives red 255 and green 128. DrawMode 7, like 1, selects the stretch
    // option.
    QTest::newRow("orange, other mode") << QByteArray("[Settings]\nBackColor=33023\nDrawMode=7\n")
                                        << QStringList{ "赤－ 255", "緑－ 128", "青－ 0" } << QColor(255, 128, 0) << 1
                                        << QString();
}

void DialogTest::seedsFromStore()
{
    QFETCH(QByteArray, store);
    QFETCH(QStringList, labels);
    QFETCH(QColor, preview);
    QFETCH(int, option);
    QFETCH(QString, text);
    // The dialog is hidden before reseeding, matching how it is reopened in use.
    form2->hide();
    writeStore(store);
    LoadSettings();
    SeedDialog();
    form2->show();
    QCOMPARE(labelTexts(), labels);
    QCOMPARE(previewColour(), preview);
    QVERIFY(form2->Option1[option]->isChecked());
    QVERIFY(!form2->Option1[1 - option]->isChecked());
    QCOMPARE(form2->Text1->text(), text);
}

void DialogTest::barMoves_data()
{
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("expected");
    using A = QAbstractSlider;
    // These rows check a single step of 1, a page step of 10 and a range clamped to 0..255.
    QTest::newRow("red arrow right") << 0 << 100 << int(A::SliderSingleStepAdd) << 101;
    QTest::newRow("green arrow left") << 1 << 100 << int(A::SliderSingleStepSub) << 99;
    QTest::newRow("blue track right") << 2 << 100 << int(A::SliderPageStepAdd) << 110;
    QTest::newRow("red track left") << 0 << 100 << int(A::SliderPageStepSub) << 90;
    QTest::newRow("stops at 255") << 1 << 250 << int(A::SliderPageStepAdd) << 255;
    QTest::newRow("stops at 0") << 2 << 0 << int(A::SliderSingleStepSub) << 0;
    // A page step down from 4 clamps to 0 rather than reaching −6.
    QTest::newRow("stops at 0 by track") << 0 << 4 << int(A::SliderPageStepSub) << 0;
}

void DialogTest::barMoves()
{
    QFETCH(int, bar);
    QFETCH(int, start);
    QFETCH(int, action);
    QFETCH(int, expected);
    // The other bars get distinct values, so the preview check proves each bar feeds its own
    // channel.
    setBars(10, 20, 30);
    form2->HScroll1[bar]->setValue(start);
    form2->HScroll1[bar]->triggerAction(QAbstractSlider::SliderAction(action));
    QCOMPARE(form2->HScroll1[bar]->value(), expected);

    std::array<int, 3> values = { 10, 20, 30 };
    values[bar] = expected;
    const QStringList prefixes = { "赤－ ", "緑－ ", "青－ " };
    QCOMPARE(form2->Label1[bar]->text(), prefixes[bar] + QString::number(expected));
    QCOMPARE(previewColour(), QColor(values[0], values[1], values[2]));

    // The keyboard moves a focused bar by one.
    form2->HScroll1[bar]->setFocus();
    QTest::keyClick(form2->HScroll1[bar], Qt::Key_Right);
    // Clamped with min because the "stops at 255" row is already at the maximum.
    QCOMPARE(form2->HScroll1[bar]->value(), std::min(expected + 1, 255));
    QCOMPARE(form2->Label1[bar]->text(), prefixes[bar] + QString::number(std::min(expected + 1, 255)));
}

void DialogTest::dragRewritesOnlyItsLabel()
{
    setBars(1, 2, 3);
    form2->Label1[0]->setText("red untouched");
    form2->Label1[2]->setText("blue untouched");
    QScrollBar *green = form2->HScroll1[1];
    // Holding the slider down simulates a drag: each setSliderPosition moves the value while held,
    // so the label and preview must follow every step.
    green->setSliderDown(true);
    for (const int position : { 40, 80, 200 }) {
        green->setSliderPosition(position);
        QCOMPARE(form2->Label1[1]->text(), "緑－ " + QString::number(position));
        QCOMPARE(previewColour(), QColor(1, position, 3));
    }
    green->setSliderDown(false);
    QCOMPARE(form2->Label1[0]->text(), QString("red untouched"));
    QCOMPARE(form2->Label1[2]->text(), QString("blue untouched"));
    // Moving the bars touches neither the store nor the backdrop.
    QVERIFY(!QFile::exists(storePath()));
    // The main form still shows its initial black backdrop.
    QCOMPARE(shownImage(*m_form).pixel(0, 0), qRgb(0, 0, 0));
}

void DialogTest::optionsAreOneGroup()
{
    QVERIFY(form2->Option1[0]->isChecked());
    // Clicking 5 px from the left lands on the indicator, not on empty space to the right of the
    // text.
    QTest::mouseClick(form2->Option1[1], Qt::LeftButton, {}, QPoint(5, form2->Option1[1]->height() / 2));
    QVERIFY(form2->Option1[1]->isChecked());
    QVERIFY(!form2->Option1[0]->isChecked());
    QTest::mouseClick(form2->Option1[0], Qt::LeftButton, {}, QPoint(5, form2->Option1[0]->height() / 2));
    QVERIFY(form2->Option1[0]->isChecked());
    QVERIFY(!form2->Option1[1]->isChecked());
}

void DialogTest::okStoresExactTextsAndRepaints()
{
    setBars(255, 128, 0);
    form2->Text1->clear();
    // The leading, inner and trailing spaces prove OK stores the text exactly, with no trimming.
    QTest::keyClicks(form2->Text1, "  /no/such picture.bmp ");
    QVERIFY(form2->Text1->isUndoAvailable());
    form2->Command2->click();
    // The dialog lives on hidden: what was typed must not pile up as undo history.
    QVERIFY(!form2->Text1->isUndoAvailable());
    QVERIFY(form2->isHidden());
    const QByteArray stored = readStore();
    // 255 + 128·256 = 33023, with red in the low byte.
    QVERIFY2(stored.contains("\nBackColor=33023\n"), stored);
    QVERIFY2(stored.contains("\nDrawMode=0\n"), stored);
    QCOMPARE(Settings.FileName, QString("  /no/such picture.bmp "));
    // The backdrop is repainted with the new colour even though the named file does not exist.
    QCOMPARE(shownImage(*m_form).pixel(500, 400), qRgb(255, 128, 0));

    // OK right after opening stores the same again; the stretch option stores "1".
    form2->show();
    form2->Option1[1]->setChecked(true);
    form2->Command2->click();
    QVERIFY(readStore().contains("\nDrawMode=1\n"));
    // Reloading from disk proves the values survive a round trip through the store.
    LoadSettings();
    QCOMPARE(Settings.FileName, QString("  /no/such picture.bmp "));
    QCOMPARE(Settings.BackColor, 33023);
}

void DialogTest::okWithMissingFileKeepsPicture()
{
    const QImage picture = pattern(QSize(50, 40));
    form2->Text1->setText(save(m_pictures.path(), "held.bmp", picture));
    form2->Command2->click();
    // With the default tile option the 50×40 picture repeats, so pixel (53,41) falls in the second
    // tile at (3,1).
    QCOMPARE(shownImage(*m_form).pixel(53, 41), picture.pixel(3, 1));

    form2->show();
    form2->Text1->setText(m_pictures.path() + "/missing.bmp");
    setBars(0, 0, 255);
    form2->Command2->click();
    // A missing file's name is still stored, while the picture already loaded stays on screen.
    QVERIFY(readStore().contains("missing.bmp"));
    QCOMPARE(shownImage(*m_form).pixel(53, 41), picture.pixel(3, 1));
}

void DialogTest::okWithEmptyNameClearsPicture()
{
    form2->Text1->setText(save(m_pictures.path(), "cleared.bmp", pattern(QSize(50, 40))));
    form2->Command2->click();
    form2->show();
    form2->Text1->clear();
    setBars(0, 255, 0);
    form2->Command2->click();
    QVERIFY(readStore().contains("\nFileName=\n"));
    // With an empty name the picture is dropped, and the backdrop shows only the colour.
    QVERIFY(m_form->Picture1.isEmpty());
    QCOMPARE(shownImage(*m_form).pixel(53, 41), qRgb(0, 255, 0));
}

void DialogTest::escapeAndEnterDoNothing()
{
    setBars(9, 8, 7);
    // Every key is sent to every widget, and none of them may close the dialog.
    for (QWidget *target : QList<QWidget *>{ form2, form2->Command2, form2->Command3, form2->Text1, form2->HScroll1[0] })
        for (const Qt::Key key : { Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter }) {
            QTest::keyClick(target, key);
            QVERIFY2(form2->isVisible(), qPrintable(QString("key %1 on %2").arg(key).arg(target->metaObject()->className())));
        }
    QVERIFY(!QFile::exists(storePath()));
    QCOMPARE(form2->HScroll1[0]->value(), 9);
}

void DialogTest::windowManagerCloseCancels()
{
    writeStore("[Settings]\nBackColor=255\nDrawMode=1\nFileName=kept\n");
    LoadSettings();
    SeedDialog();
    const QByteArray before = readStore();
    setBars(1, 2, 3);
    form2->Text1->setText("changed");
    form2->Option1[0]->setChecked(true);
    // The QPointer becomes null if the dialog is deleted.
    const QPointer<Form2> dialog(form2);
    QVERIFY(form2->close());
    // Hidden, not destroyed, also once deferred deletions have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(dialog, "closing destroyed the dialog");
    QCOMPARE(form2, dialog.data());
    QVERIFY(form2->isHidden());
    QCOMPARE(readStore(), before);
    // Closing reseeds from the stored settings: BackColor=255 gives red 255 and green 0, along
    // with the text "kept" and the stretch option.
    QCOMPARE(form2->HScroll1[0]->value(), 255);
    QCOMPARE(form2->HScroll1[1]->value(), 0);
    QCOMPARE(form2->Text1->text(), QString("kept"));
    QVERIFY(form2->Option1[1]->isChecked());
}

void DialogTest::failedSaveWarnsAndKeepsStore()
{
    writeStore("[Settings]\nBackColor=255\nDrawMode=0\nFileName=\n");
    const QByteArray before = readStore();
    setBars(0, 0, 255);
    // The 300-character name makes the new store longer than the file-size limit set below.
    form2->Text1->setText("/pictures/" + QString(300, 'x') + ".jpg");

    QString shown;
    bool seen = false;
    // Armed before the click, because the click blocks inside the box's exec.
    whenModalShows<QMessageBox>([&shown](QMessageBox *box) {
        shown = box->windowTitle() + "|" + box->text();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Ok)->click();
    }, &seen);

    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit is the current store size plus 8 bytes, so the new store cannot be written in
    // full. SIGXFSZ is ignored so the write fails with an error instead of ending the process.
    small.rlim_cur = rlim_t(before.size() + 8);
    setrlimit(RLIMIT_FSIZE, &small);
    form2->Command2->click();
    // The old limit is restored at once so later writes in the test work.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(seen, "no warning was shown");
    QVERIFY2(shown.contains("設定を保存できませんでした"), qPrintable(shown));
    QVERIFY2(shown.contains(storePath()), qPrintable(shown));
    // The store must be byte-identical: a failed save leaves no partial or truncated file.
    QCOMPARE(readStore(), before);
    QVERIFY(form2->isHidden());
    // The dialog still hides and the backdrop still takes the new colour even though saving
    // failed.
    QCOMPARE(shownImage(*m_form).pixel(10, 10), qRgb(0, 0, 255));
}

void DialogTest::versionBox()
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QByteArray text;
    Qt::TextFormat format = Qt::AutoText;
    QList<QAbstractButton *> buttons;
    bool seen = false;
    whenModalShows<QMessageBox>([&](QMessageBox *box) {
        icon = box->icon();
        title = box->windowTitle();
        text = box->text().toUtf8();
        format = box->textFormat();
        buttons = box->buttons();
        // The dialog stays visible behind the box.
        QVERIFY(form2->isVisible());
        box->button(QMessageBox::Ok)->click();
    }, &seen);
    form2->Command3->click();
    QVERIFY(seen);
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(title, QString("バージョン情報"));
    QCOMPARE(text, QString("ゲームを少しだけ盛り上げる(?)ソフト\n      Moodbackdrop v1.5").toUtf8());
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(buttons.size(), 1);
    QVERIFY(form2->isVisible());
}

void DialogTest::browseFillsTextFromFileDialog()
{
    // A long folder name with characters no narrow code page holds.
    QString folder = m_pictures.path();
    for (int i = 0; i < 7; ++i) {
        folder += "/" + QString(80, QChar(0x6f22)) + QString::number(i);
        QVERIFY(QDir().mkpath(folder));
    }
    const QString chosen = save(folder, "Photo é.JPG", pattern(QSize(4, 4)));
    QVERIFY(chosen.size() > 512);
    // This decoy's name contains ".txt" but ends in ".png", in the same folder as the chosen file.
    save(folder, "notes.txt.png", pattern(QSize(4, 4)));

    QStringList filters;
    QString shownFilter;
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool seen = false;
    whenModalShows<QFileDialog>([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        // These object names exist only in the non-native dialog requested in initTestCase.
        if (auto *types = dialog->findChild<QComboBox *>("fileTypeCombo"))
            shownFilter = types->itemText(0);
        // Typed as a full path: the dialog's folder view may still be loading.
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(chosen);
        // The typed path is accepted; in ExistingFile mode the file must exist, which the save
        // above ensures.
        QMetaObject::invokeMethod(dialog, "accept");
    }, &seen);
    // Preset text proves a successful browse replaces the field's contents.
    form2->Text1->setText("replaced");
    form2->Command1->click();
    QVERIFY(seen);
    QCOMPARE(title, QString("画像ファイル名"));
    QCOMPARE(filters.size(), 1);
    QCOMPARE(shownFilter, QString("画像ファイル(ico,bmp,gif,jpeg)"));
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QCOMPARE(form2->Text1->text(), chosen);
}

void DialogTest::browseCancelEmptiesText()
{
    bool seen = false;
    // Rejecting is the same as pressing Cancel.
    whenModalShows<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); }, &seen);
    form2->Text1->setText("/some/picture.bmp");
    form2->Command1->click();
    QVERIFY(seen);
    // Cancelling empties the field instead of keeping its old value.
    QCOMPARE(form2->Text1->text(), QString());
}

// QTEST_MAIN creates the QApplication that these widget tests need.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
