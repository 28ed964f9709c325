// The production boxes, on the offscreen platform: a timer presses the button a person would.
#include "Messages.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// What the timer read from the box. Found stays false when no message box was open, so the tests
// assert it before they trust the other fields.
struct TSeenBox {
    bool Found = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::Information;
    Qt::WindowModality Modality = Qt::NonModal;
    QMessageBox::StandardButtons Buttons;
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
    QPoint Centre;
};

// Looks at the open box once the nested loop runs, then presses the given button.
void PressWhenShown(QMessageBox::StandardButton press, TSeenBox& seen) {
    // Must be queued before the call that opens the box: that call blocks in its own event loop,
    // and the timer fires inside it. The blocking also keeps the captured reference to seen valid.
    QTimer::singleShot(0, [press, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen.Found = true;
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        seen.Modality = box->windowModality();
        seen.Buttons = box->standardButtons();
        seen.Default = box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                       : QMessageBox::NoButton;
        // Everything is read before the click, because the click closes the box.
        seen.Centre = box->frameGeometry().center();
        // The button must be one the box offers, since button() returns null for the others.
        box->button(press)->click();
    });
}

class QtMessageBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMessages();
        // With no service installed the calls reach the real Qt boxes, which these tests need.
        SetMessageBoxService(nullptr);
    }
};

// A box's Ok reads as the dialogs' Ok does, in English "Ok", and as a language pack says.
TEST_F(QtMessageBoxTest, TheOkButtonReadsLikeTheDialogs) {
    // The empty round checks the built-in text; the other checks that a pack's "OK" is shown
    // unchanged.
    for (const char* packText : {"", "OK"}) {
        ResetMessages();
        if (*packText != '\0') {
            // Lookup takes the first line with a code, so the new K1 goes in front to hide the
            // built-in one. This shifts the other lines by one index until the next reset.
            Messages().insert(Messages().begin(), std::string("K1=") + packText);
        }
        QString shown;
        QTimer::singleShot(0, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            shown = box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        });
        ShowError(1, "127.0.0.1");
        EXPECT_EQ(shown, *packText != '\0' ? QString::fromLatin1(packText) : QStringLiteral("Ok"));
    }
}

TEST_F(QtMessageBoxTest, ButtonsMapToTheGameIdentifiers) {
    const struct {
        bool WithCancel;
        QMessageBox::StandardButton Press;
        int Expected;
    } cases[] = {
        {false, QMessageBox::Yes, kIdYes},
        {false, QMessageBox::No, kIdNo},
        {true, QMessageBox::Cancel, kIdCancel},
        {true, QMessageBox::Yes, kIdYes},
    };
    for (const auto& c : cases) {
        TSeenBox seen;
        PressWhenShown(c.Press, seen);
        EXPECT_EQ(AskQuestion(1, "", c.WithCancel), c.Expected);
        ASSERT_TRUE(seen.Found);
        EXPECT_EQ(seen.Title, QString("Question"));
        EXPECT_EQ(seen.Icon, QMessageBox::NoIcon);
        EXPECT_EQ(seen.Modality, Qt::ApplicationModal);
        QMessageBox::StandardButtons expectedButtons = QMessageBox::Yes | QMessageBox::No;
        if (c.WithCancel) {
            expectedButtons |= QMessageBox::Cancel;
        }
        EXPECT_EQ(seen.Buttons, expectedButtons);
        // A stray Enter never confirms a question.
        EXPECT_EQ(seen.Default, QMessageBox::No);
    }
}

// A question whose safe answer is not No names the button Enter presses; Escape still
// presses Cancel (or No without Cancel).
TEST_F(QtMessageBoxTest, TheNamedDefaultButtonIsTheOneEnterPresses) {
    // Default is both the game identifier passed in and the answer expected back; Expected is the
    // same button in Qt's terms. Escape does not follow Default: with No as default it is still
    // Cancel, and it becomes No only in the row without Cancel.
    const struct {
        TBoxButtons Buttons;
        int Default;
        QMessageBox::StandardButton Expected;
        QMessageBox::StandardButton Escape;
    } cases[] = {
        {TBoxButtons::YesNoCancel, kIdYes, QMessageBox::Yes, QMessageBox::Cancel},
        {TBoxButtons::YesNoCancel, kIdCancel, QMessageBox::Cancel, QMessageBox::Cancel},
        {TBoxButtons::YesNoCancel, kIdNo, QMessageBox::No, QMessageBox::Cancel},
        {TBoxButtons::YesNo, kIdYes, QMessageBox::Yes, QMessageBox::No},
    };
    for (const auto& c : cases) {
        TSeenBox seen;
        QMessageBox::StandardButton escape = QMessageBox::NoButton;
        // PressWhenShown needs to be told which button to press; here the box's own default is
        // pressed, and the escape button is read as well.
        QTimer::singleShot(0, [&seen, &escape] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen.Found = true;
            seen.Default = box->defaultButton() != nullptr
                               ? box->standardButton(box->defaultButton())
                               : QMessageBox::NoButton;
            escape = box->escapeButton() != nullptr ? box->standardButton(box->escapeButton())
                                                    : QMessageBox::NoButton;
            // The box chooses the button, so the answer equals the requested default only if that
            // default was really applied.
            box->defaultButton()->click();
        });
        const int answer = AskQuestionText("Go on?", c.Buttons, c.Default);
        ASSERT_TRUE(seen.Found);
        EXPECT_EQ(seen.Default, c.Expected);
        EXPECT_EQ(escape, c.Escape);
        EXPECT_EQ(answer, c.Default);
    }
}

// The main window is recognised here by its object name, not by being active. Its centre is near
// (290, 260) and the other window's near (750, 550), about 750 apart in Manhattan length, so a box
// centred on the wrong window cannot pass the limit of 40, which leaves room for frames and
// rounding.
TEST_F(QtMessageBoxTest, BoxesOpenCentredOnTheMainWindow) {
    QWidget main;
    main.setObjectName(QStringLiteral("frmMain"));
    main.setGeometry(40, 60, 500, 400);
    main.show();
    QWidget other; // active, elsewhere on the screen
    other.setGeometry(700, 500, 100, 100);
    other.show();
    other.activateWindow();
    TSeenBox seen;
    PressWhenShown(QMessageBox::Ok, seen);
    ShowError(2);
    ASSERT_TRUE(seen.Found);
    const QPoint offset = seen.Centre - main.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 40) << seen.Centre.x() << "," << seen.Centre.y();
}

TEST_F(QtMessageBoxTest, ErrorBoxShowsUtf8TextWithOneOkButton) {
    Messages()[0] = "E0=Fehler";
    Messages()[4] = "E4=Namen für ; fehlen";
    TSeenBox seen;
    PressWhenShown(QMessageBox::Ok, seen);
    ShowError(4, "Zoë");
    ASSERT_TRUE(seen.Found);
    EXPECT_EQ(seen.Title, QString("Fehler"));
    EXPECT_EQ(seen.Text, QString::fromUtf8("Namen für Zoë fehlen"));
    EXPECT_EQ(seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The table is shared by the whole program, so the changed lines do not outlive the test.
    ResetMessages();
}

} // namespace

// The program has its own main because widgets need a QApplication that lives for the whole test
// run.
int main(int argc, char** argv) {
    // Test discovery runs this program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt picks its platform plugin when the QApplication is constructed, so this has to come
        // first. A platform already set in the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
