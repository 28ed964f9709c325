// Every window in every shipped language: no caption cut, no title cut, no two items of one
// menu on the same access key; Qt's own buttons and the About box in the pack's language.

#include "ConfigFixture.h"
#include "FitTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <map>

namespace {

class LanguageFit : public ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        CopyPacks();
    }
    void TearDown() override {
        frmMain->ApplyLanguage("GameEn.lang");
        ConfigFixture::TearDown();
    }
};

const char* const kPacks[] = {"GameEn.lang", "GameFr.lang", "GameDe.lang"};

// The captions of window that do not fit the place they were given: a label or check box
// narrower than its size hint, a word-wrapped label shorter than its text needs, a push button
// narrower than its text and the style's margins, a window narrower than its title; controls
// not shown are left out.
QStringList CutCaptions(QWidget* window) {
    QStringList cut;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        const QString name = control->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
            (qobject_cast<QLabel*>(control) == nullptr &&
             qobject_cast<QAbstractButton*>(control) == nullptr)) {
            continue;
        }
        // Only what is on the screen: a hidden label, or a page of a tab widget other than the
        // one shown, which its layout places only when it is shown.
        if (!control->isVisible()) {
            continue;
        }
        if (!CaptionFits(control, control->width(), control->height())) {
            const auto* label = qobject_cast<QLabel*>(control);
            const auto* button = qobject_cast<QAbstractButton*>(control);
            cut << name + QStringLiteral(": ") + (label != nullptr ? label->text() : button->text());
        }
    }
    if (window->width() < TitleWidth(window)) {
        cut << QStringLiteral("title: ") + window->windowTitle();
    }
    return cut;
}

// The controls of window that another control covers or that stand partly outside their
// parent: each shown, named control against its shown, named siblings, as "a/b" and "a out of
// parent".
QStringList CrowdedControls(QWidget* window) {
    const auto counts = [](const QWidget* control) {
        const QString name = control->objectName();
        return control->isVisible() && !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
    };
    QStringList crowded;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!counts(control) || control->isWindow()) {
            continue;
        }
        const QWidget* parent = control->parentWidget();
        if (!parent->rect().contains(control->geometry())) {
            crowded << control->objectName() + QStringLiteral(" out of ") + parent->objectName();
        }
        for (QObject* child : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling == nullptr || sibling == control || !counts(sibling) ||
                sibling->isWindow() || control->objectName() > sibling->objectName()) {
                continue;
            }
            if (control->geometry().intersects(sibling->geometry())) {
                crowded << control->objectName() + QLatin1Char('/') + sibling->objectName();
            }
        }
    }
    return crowded;
}

// The application's font at a larger size until the end of the scope. Qt tells the windows
// of a change only once its event loop runs, which these tests never start: the windows are
// told here, as the running program's would be.
class TLargeFont {
  public:
    explicit TLargeFont(int points) : FBefore(QApplication::font()) {
        QFont large = FBefore;
        large.setPointSize(points);
        Apply(large);
    }
    ~TLargeFont() { Apply(FBefore); }
    TLargeFont(const TLargeFont&) = delete;
    TLargeFont& operator=(const TLargeFont&) = delete;

  private:
    static void Apply(const QFont& font) {
        QApplication::setFont(font);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::ApplicationFontChange);
            QApplication::sendEvent(window, &change);
        }
    }
    QFont FBefore;
};

// Every page of dialog shown as the main window shows it: what is cut or crowded, per page.
QStringList CutOrCrowded(QWidget* dialog) {
    QStringList found;
    dialog->show();
    auto* tabs = dialog->findChild<QTabWidget*>();
    for (int page = 0; page < (tabs != nullptr ? tabs->count() : 1); ++page) {
        if (tabs != nullptr) {
            tabs->setCurrentIndex(page);
        }
        for (const QString& problem : CutCaptions(dialog) + CrowdedControls(dialog)) {
            found << QStringLiteral("page %1: ").arg(page) + problem;
        }
        // A list as wide as its longest entry asks to be.
        for (const QComboBox* list : dialog->findChildren<QComboBox*>()) {
            if (list->isVisible() && list->width() < list->sizeHint().width()) {
                found << QStringLiteral("page %1: ").arg(page) + list->objectName() +
                             QStringLiteral(" narrower than its entries");
            }
        }
    }
    dialog->hide();
    return found;
}

// Access keys used twice among texts, as "key: text, text".
QStringList DuplicateAccessKeys(const QStringList& texts) {
    std::map<QChar, QStringList> byKey;
    for (const QString& text : texts) {
        for (int i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == QLatin1Char('&')) {
                if (text[i + 1] != QLatin1Char('&')) {
                    byKey[text[i + 1].toLower()] << text;
                }
                ++i;
            }
        }
    }
    QStringList duplicates;
    for (const auto& [key, users] : byKey) {
        if (users.size() > 1) {
            duplicates << QString(key) + QStringLiteral(": ") + users.join(QStringLiteral(", "));
        }
    }
    return duplicates;
}

TEST_F(LanguageFit, EveryWindowFitsItsTextsInEveryShippedLanguage) {
    for (const char* pack : kPacks) {
        SCOPED_TRACE(pack);
        frmMain->ApplyLanguage(pack);
        QWidget* const dialogs[] = {frmNewGame, frmOptions, frmJoinGame};
        for (QWidget* dialog : dialogs) {
            SCOPED_TRACE(dialog->objectName().toStdString());
            dialog->show();
            // Both pages of the options dialog, each shown in turn.
            const auto* tabs = dialog->findChild<QTabWidget*>();
            for (int page = 0; page < (tabs != nullptr ? tabs->count() : 1); ++page) {
                if (tabs != nullptr) {
                    const_cast<QTabWidget*>(tabs)->setCurrentIndex(page);
                }
                EXPECT_EQ(CutCaptions(dialog).join(QLatin1Char('|')).toStdString(), "");
            }
            dialog->hide();
        }
        frmChat->show();
        EXPECT_EQ(CutCaptions(frmChat).join(QLatin1Char('|')).toStdString(), "");
        frmChat->hide();
    }
}

// The longest packs with a large application font: each dialog's layout makes the room, so no
// text is cut and no control lies over another.
TEST_F(LanguageFit, TheNewGameDialogShowsEveryTextWholeInTheLongestPacksAtALargeFont) {
    const TLargeFont large(16);
    for (const char* pack : {"GameDe.lang", "GameFr.lang"}) {
        SCOPED_TRACE(pack);
        frmMain->ApplyLanguage(pack);
        EXPECT_EQ(CutOrCrowded(frmNewGame).join(QLatin1Char('|')).toStdString(), "");
        // With every seat in use, the seat lists show their texts too.
        frmNewGame->cmbPlayers->setCurrentIndex(3);
        frmNewGame->cmbPlayersChange();
        EXPECT_EQ(CutOrCrowded(frmNewGame).join(QLatin1Char('|')).toStdString(), "");
        EXPECT_EQ(frmNewGame->lblPlayer4->font().pointSize(), 16) << "the large font reached it";
    }
}

TEST_F(LanguageFit, TheOptionsDialogShowsEveryTextWholeInTheLongestPacksAtALargeFont) {
    const TLargeFont large(16);
    for (const char* pack : {"GameDe.lang", "GameFr.lang"}) {
        SCOPED_TRACE(pack);
        frmMain->ApplyLanguage(pack);
        EXPECT_EQ(CutOrCrowded(frmOptions).join(QLatin1Char('|')).toStdString(), "");
        EXPECT_EQ(frmOptions->lblMouseInfo->font().pointSize(), 16) << "the large font reached it";
    }
}

TEST_F(LanguageFit, NoMenuHasTwoItemsOnOneAccessKeyInAnyShippedPack) {
    for (const char* pack : kPacks) {
        SCOPED_TRACE(pack);
        frmMain->ApplyLanguage(pack);
        QStringList titles;
        for (QAction* action : frmMain->menuBar()->actions()) {
            titles << action->text();
        }
        EXPECT_EQ(DuplicateAccessKeys(titles).join(QLatin1Char('|')).toStdString(), "")
            << "menu bar";
        for (QMenu* menu : frmMain->findChildren<QMenu*>()) {
            QStringList items;
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    items << action->text();
                }
            }
            EXPECT_EQ(DuplicateAccessKeys(items).join(QLatin1Char('|')).toStdString(), "")
                << menu->objectName().toStdString();
        }
    }
}

TEST_F(LanguageFit, AQuestionBoxUnderTheFrenchPackShowsFrenchButtons) {
    TMessageBoxService* recorder = SetMessageBoxService(nullptr);
    struct TSeen {
        QString Yes, No;
    };
    const auto ask = [] {
        TSeen seen;
        WhenModal([&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.Yes = box->button(QMessageBox::Yes)->text();
            seen.No = box->button(QMessageBox::No)->text();
            box->button(QMessageBox::No)->click();
        });
        EXPECT_EQ(AskQuestion(2), kIdNo);
        return seen;
    };
    frmMain->ApplyLanguage("GameFr.lang");
    const TSeen french = ask();
    EXPECT_EQ(french.Yes, QStringLiteral("&Oui"));
    EXPECT_EQ(french.No, QStringLiteral("&Non"));
    frmMain->ApplyLanguage("GameDe.lang");
    const TSeen german = ask();
    EXPECT_EQ(german.Yes, QStringLiteral("&Ja"));
    EXPECT_EQ(german.No, QStringLiteral("&Nein"));
    frmMain->ApplyLanguage("GameEn.lang");
    const TSeen english = ask();
    EXPECT_EQ(english.Yes, QStringLiteral("&Yes"));
    EXPECT_EQ(english.No, QStringLiteral("&No"));
    SetMessageBoxService(recorder);
}

TEST_F(LanguageFit, TheAboutBoxSpeaksThePacksLanguage) {
    frmMain->ApplyLanguage("GameFr.lang");
    frmMain->Menu_Help_About->trigger();
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Title, "\xC3\x80 propos");
    EXPECT_NE(Recorder.Boxes[0].Text.find("les d\xC3\xA9veloppeurs de Tintafall"),
              std::string::npos);
}

} // namespace
