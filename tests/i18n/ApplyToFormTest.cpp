// Packs applied to small windows built here with the game's control names, on the offscreen
// platform.
#include "LanguagePack.h"
#include "PackBytes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;
using TSections = std::vector<std::pair<std::string, TEntries>>;

// Builds a pack in memory: a count comes before the sections and another before the entries of
// each section. Both are vectors of pairs and not maps, so that a test can fix the order and write
// the same section or key twice.
std::string PackOf(const TSections& sections) {
    TPackBytes bytes;
    bytes.Header().Str("Test").Word(0).Word(static_cast<uint16_t>(sections.size()));
    for (const auto& [name, entries] : sections) {
        bytes.Str(name).Word(static_cast<uint16_t>(entries.size()));
        for (const auto& [key, text] : entries) {
            bytes.Str(key).Str(text);
        }
    }
    return bytes.Bytes;
}

// Creates a child under the given object name, the name by which a pack's key finds it. The parent
// owns the widget, so the plain pointer returned stays valid as long as the window does. A parent
// without a layout is fine: the widget then simply has no place, which does not matter for texts.
template <typename T> T* Add(QWidget* parent, const char* name) {
    auto* widget = new T(parent);
    widget->setObjectName(name);
    if (parent->layout() != nullptr) {
        parent->layout()->addWidget(widget);
    }
    return widget;
}

// The main window with its menu, labels and list. The window owns everything the plain pointers
// refer to, so they must not be deleted, nor used once the form is gone.
struct TMainForm {
    std::unique_ptr<QWidget> Window = std::make_unique<QWidget>();
    QLabel* lblTime;
    QPushButton* btnReady;
    QMenu* Menu_Game;
    QAction* Menu_Game_New;
    QAction* Menu_Game_N1;
    QListWidget* lstIpAddresses;

    TMainForm() {
        Window->setObjectName("frmMain");
        Window->setWindowTitle("Tintafall");
        // A layout made with a widget as its parent installs itself there. It has to exist before
        // the calls to Add, which look for it.
        new QVBoxLayout(Window.get());
        auto* bar = Add<QMenuBar>(Window.get(), "MainMenu");
        Menu_Game = bar->addMenu("&Game");
        Menu_Game->setObjectName("Menu_Game");
        Menu_Game_New = Menu_Game->addAction("&Start a new game...");
        Menu_Game_New->setObjectName("Menu_Game_New");
        // A separator is an action as well and gets a name here, so a pack can hold an entry for
        // it.
        Menu_Game_N1 = Menu_Game->addSeparator();
        Menu_Game_N1->setObjectName("Menu_Game_N1");
        lblTime = Add<QLabel>(Window.get(), "lblTime");
        lblTime->setText("Time:");
        btnReady = Add<QPushButton>(Window.get(), "btnReady");
        btnReady->setText("I'm ready!");
        lstIpAddresses = Add<QListWidget>(Window.get(), "lstIpAddresses");
        lstIpAddresses->addItem("192.0.2.1");
    }
};

// Three more windows with the kinds of controls that take their text in different ways. They are
// separate top level widgets, so each has to be given to the pack on its own.
struct TOtherForms {
    std::unique_ptr<QWidget> NewGame = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> Join = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> Options = std::make_unique<QWidget>();
    QComboBox* cmbGameType;
    QComboBox* cmbPlayers;
    QTableWidget* stgGames;
    QCheckBox* chkSpecifyIP;
    QLineEdit* edtIPaddress;
    QTabWidget* pgcOptions;
    QGroupBox* grpColors;
    QRadioButton* rdoMouse;

    TOtherForms() {
        NewGame->setObjectName("frmNewGame");
        NewGame->setWindowTitle("Create a new game");
        cmbGameType = Add<QComboBox>(NewGame.get(), "cmbGameType");
        cmbGameType->addItems({"Local game", "Online game"});
        cmbPlayers = Add<QComboBox>(NewGame.get(), "cmbPlayers");
        cmbPlayers->addItems({"1 player", "2 players", "3 players", "4 players"});

        Join->setObjectName("frmJoinGame");
        Join->setWindowTitle("Join a game");
        stgGames = Add<QTableWidget>(Join.get(), "stgGames");
        stgGames->setColumnCount(2);
        stgGames->setRowCount(1);
        stgGames->setHorizontalHeaderLabels({"Host name", "IP address"});
        chkSpecifyIP = Add<QCheckBox>(Join.get(), "chkSpecifyIP");
        chkSpecifyIP->setText("Join at this address:");
        edtIPaddress = Add<QLineEdit>(Join.get(), "edtIPaddress");
        edtIPaddress->setText("0.0.0.0");

        Options->setObjectName("frmOptions");
        Options->setWindowTitle("Options");
        pgcOptions = Add<QTabWidget>(Options.get(), "pgcOptions");
        // Made without a parent: addTab takes the page over, so it is freed with the window. The
        // page's object name, not its caption, is what a pack uses to find the tab.
        auto* general = new QWidget;
        general->setObjectName("tbsGeneral");
        pgcOptions->addTab(general, "General");
        auto* controls = new QWidget;
        controls->setObjectName("tbsControls");
        pgcOptions->addTab(controls, "Controls");
        grpColors = Add<QGroupBox>(general, "grpColors");
        grpColors->setTitle("Colors");
        rdoMouse = Add<QRadioButton>(controls, "rdoMouse");
        rdoMouse->setText("Mouse");
    }

    // Gives the same pack to each of the three windows. A window whose section is not in the pack
    // keeps its texts, so a test need only write the section it is about.
    void ApplyAll(const TLangPack& pack) const {
        pack.ApplyToForm(NewGame.get());
        pack.ApplyToForm(Join.get());
        pack.ApplyToForm(Options.get());
    }
};

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

QStringList Header(const QTableWidget* grid) {
    QStringList cells;
    for (int column = 0; column < grid->columnCount(); ++column) {
        const QTableWidgetItem* item = grid->horizontalHeaderItem(column);
        cells << (item == nullptr ? QString("<none>") : item->text());
    }
    return cells;
}

// Writes packs to a temporary directory and loads them from there, so the tests go through the
// real file reader. The directory and its files are removed when the fixture is destroyed.
class ApplyToFormTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    void Load(TLangPack& pack, const TSections& sections) {
        // The counter gives each pack a file of its own, pack1.lang, pack2.lang and so on, so a
        // test with two packs does not overwrite the first.
        const QString path = Dir.filePath(QString("pack%1.lang").arg(++FCount));
        // A failed assertion leaves only this helper, not the test that called it. The failure is
        // still recorded, and the checks after it then run with a pack that was not loaded.
        ASSERT_TRUE(TPackBytes().Raw(PackOf(sections)).WriteTo(path));
        ASSERT_TRUE(pack.Load(path));
    }
    QTemporaryDir Dir;

  private:
    int FCount = 0;
};

TEST_F(ApplyToFormTest, MainWindowCaptionLabelsButtonsAndMenus) {
    TMainForm form;
    TLangPack pack;
    // The entry with the window's own name sets its caption; the others are looked up among its
    // controls and menu actions. The last two must have no effect: a separator shows no text, and
    // the lines of a list are data, not a caption.
    Load(pack, {{"frmMain",
                 {{"frmMain", "Tintafall FR"},
                  {"lblTime", "Temps :"},
                  {"btnReady", "Je suis prêt !"},
                  {"Menu_Game", "&Partie"},
                  {"Menu_Game_New", "&Nouvelle partie..."},
                  {"Menu_Game_N1", "-"},
                  {"lstIpAddresses", "not a list text"}}}});
    pack.ApplyToForm(form.Window.get());
    EXPECT_EQ(form.Window->windowTitle(), QString("Tintafall FR"));
    EXPECT_EQ(form.lblTime->text(), QString("Temps :"));
    EXPECT_EQ(form.btnReady->text(), QString::fromUtf8("Je suis prêt !"));
    EXPECT_EQ(form.Menu_Game->title(), QString("&Partie"));
    EXPECT_EQ(form.Menu_Game_New->text(), QString("&Nouvelle partie..."));
    EXPECT_TRUE(form.Menu_Game_N1->isSeparator());
    EXPECT_TRUE(form.Menu_Game_N1->text().isEmpty());
    ASSERT_EQ(form.lstIpAddresses->count(), 1);
    EXPECT_EQ(form.lstIpAddresses->item(0)->text(), QString("192.0.2.1"));
}

TEST_F(ApplyToFormTest, EmptyCaptionIsAppliedButEmptyControlTextIsNot) {
    TMainForm form;
    TLangPack pack;
    // The two empty texts are treated differently. For the window it clears the caption, for a
    // control it counts as no translation and the old text stays.
    Load(pack, {{"frmMain", {{"frmMain", ""}, {"lblTime", ""}}}});
    pack.ApplyToForm(form.Window.get());
    EXPECT_EQ(form.Window->windowTitle(), QString());
    EXPECT_EQ(form.lblTime->text(), QString("Time:"));
}

TEST_F(ApplyToFormTest, SectionAndKeyNamesAreCaseSensitive) {
    TMainForm form;
    TLangPack pack;
    // The first section has a correct key under a wrongly written section name, the second a wrong
    // key under the correct name. Either would change a text if one of the two comparisons ignored
    // case.
    Load(pack, {{"FRMMAIN", {{"FRMMAIN", "wrong"}, {"lblTime", "wrong"}}},
                {"frmMain", {{"LBLTIME", "wrong"}}}});
    pack.ApplyToForm(form.Window.get());
    EXPECT_EQ(form.Window->windowTitle(), QString("Tintafall"));
    EXPECT_EQ(form.lblTime->text(), QString("Time:"));
}

TEST_F(ApplyToFormTest, FirstOfTwoSectionsAndFirstOfTwoKeysWin) {
    TMainForm form;
    TLangPack pack;
    // Sections with the same name are not merged. The key btnReady stands only in the second one
    // and so is never found, although the first has no entry for it.
    Load(pack, {{"frmMain", {{"lblTime", "first"}, {"lblTime", "second key"}}},
                {"frmMain", {{"btnReady", "second section"}}}});
    pack.ApplyToForm(form.Window.get());
    EXPECT_EQ(form.lblTime->text(), QString("first"));
    EXPECT_EQ(form.btnReady->text(), QString("I'm ready!"));
}

// One combo box text with the selection before and after it. An index of -1 means that nothing is
// selected. Name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must not occur twice.
struct TComboCase {
    const char* Name;
    int SelectedBefore;
    std::string Text;
    QStringList Items;
    int SelectedAfter;
};

class ComboItemsTest : public ApplyToFormTest, public ::testing::WithParamInterface<TComboCase> {};

TEST_P(ComboItemsTest, ItemsAndSelectionByPosition) {
    const TComboCase& c = GetParam();
    TOtherForms forms;
    forms.cmbPlayers->setCurrentIndex(c.SelectedBefore);
    // Connected after the first selection, so only signals caused by the pack are counted. None
    // may come, even where the selection is lost: the game would take a change of language for a
    // choice made by the player.
    QSignalSpy changed(forms.cmbPlayers, &QComboBox::currentIndexChanged);
    TLangPack pack;
    Load(pack, {{"frmNewGame", {{"cmbPlayers", c.Text}}}});
    forms.ApplyAll(pack);
    EXPECT_EQ(Items(forms.cmbPlayers), c.Items);
    EXPECT_EQ(forms.cmbPlayers->currentIndex(), c.SelectedAfter);
    EXPECT_EQ(changed.count(), 0);
}

// A semicolon ends an item and does not begin another, so "Un;Deux;" gives two items, while
// "a;;b;" has an empty one in the middle. A carriage return with a line feed counts as one break.
// The selection keeps its position and is not moved to the nearest item: position 3 in a list of
// two becomes -1.
const TComboCase kComboCases[] = {
    {"TwoItemsEachEnded", 1, "Un;Deux;", {"Un", "Deux"}, 1},
    {"FourItemsKeepThird", 2, "1 joueur;2 joueurs;3 joueurs;4 joueurs",
     QStringList{"1 joueur", "2 joueurs", "3 joueurs", "4 joueurs"}, 2},
    {"SelectionBeyondNewList", 3, "a;b", {"a", "b"}, -1},
    {"DoubleSemicolonGivesEmptyItem", 0, "a;;b;", {"a", "", "b"}, 0},
    {"LineBreaksCutToo", 1, "a\r\nb\nc", {"a", "b", "c"}, 1},
    {"NoSelectionStaysNone", -1, "a;b", {"a", "b"}, -1},
};

// Names the tests after their rows instead of by number, so a failure shows at once which text it
// was.
INSTANTIATE_TEST_SUITE_P(Texts, ComboItemsTest, ::testing::ValuesIn(kComboCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The grid keeps its two columns whatever the text holds. A third piece is dropped, and a column
// for which the text has nothing left gets an empty header. An empty piece closed by a semicolon
// becomes a single space instead: ";Second" gives a space and "Second", and "a;;" gives "a" and a
// space.
TEST_F(ApplyToFormTest, GridHeaderTakesPiecesFromTheLeft) {
    const struct {
        std::string Text;
        QStringList Header;
    } cases[] = {
        {"Nom de l'hôte;Adresse IP;Port", {QString::fromUtf8("Nom de l'hôte"), "Adresse IP"}},
        {"Only one", {"Only one", ""}},
        {";Second", {" ", "Second"}},
        {"a;;", {"a", " "}},
    };
    for (const auto& c : cases) {
        TOtherForms forms;
        TLangPack pack;
        Load(pack, {{"frmJoinGame", {{"stgGames", c.Text}}}});
        forms.ApplyAll(pack);
        EXPECT_EQ(Header(forms.stgGames), c.Header) << c.Text;
        EXPECT_EQ(forms.stgGames->columnCount(), 2);
    }
}

TEST_F(ApplyToFormTest, CheckBoxRadioGroupAndTabPagesTakeTheirTexts) {
    TOtherForms forms;
    TLangPack pack;
    // Two entries name controls that have no caption to translate. The address field holds what
    // the player typed and must not be overwritten, and the tab control gets its texts through its
    // pages. Neither tbsGeneral nor frmOptions has an entry, so that tab and that window's caption
    // stay as they were.
    Load(pack, {{"frmJoinGame",
                 {{"frmJoinGame", "Rejoindre une partie"},
                  {"chkSpecifyIP", "Rejoindre à cette adresse :"},
                  {"edtIPaddress", "never applied"}}},
                {"frmOptions",
                 {{"tbsControls", "Commandes"},
                  {"grpColors", "Couleurs"},
                  {"rdoMouse", "Souris"},
                  {"pgcOptions", "a tab control has no text"}}}});
    forms.ApplyAll(pack);
    EXPECT_EQ(forms.Join->windowTitle(), QString("Rejoindre une partie"));
    EXPECT_EQ(forms.chkSpecifyIP->text(), QString::fromUtf8("Rejoindre à cette adresse :"));
    EXPECT_EQ(forms.edtIPaddress->text(), QString("0.0.0.0"));
    EXPECT_EQ(forms.pgcOptions->tabText(0), QString("General"));
    EXPECT_EQ(forms.pgcOptions->tabText(1), QString("Commandes"));
    EXPECT_EQ(forms.grpColors->title(), QString("Couleurs"));
    EXPECT_EQ(forms.rdoMouse->text(), QString("Souris"));
    EXPECT_EQ(forms.Options->windowTitle(), QString("Options"));
}

TEST_F(ApplyToFormTest, LaterPackNamingOnlyTheMainWindowLeavesTheOthers) {
    TMainForm main;
    TOtherForms forms;
    TLangPack french;
    // The first pack covers three of the windows, so there is a translated text in each for the
    // second pack to leave alone.
    Load(french, {{"frmMain", {{"frmMain", "Tintafall"}, {"lblTime", "Temps :"}}},
                  {"frmNewGame",
                   {{"frmNewGame", "Créer une nouvelle partie"},
                    {"cmbGameType", "Partie locale;Partie en ligne"}}},
                  {"frmJoinGame", {{"stgGames", "Nom de l'hôte;Adresse IP"}}}});
    french.ApplyToForm(main.Window.get());
    forms.ApplyAll(french);

    TLangPack mainOnly;
    // Applying a pack changes only what it names and does not first go back to the built in texts.
    // After this one the label is German while the other windows still show the French of the pack
    // before, so a mixture is the expected result.
    Load(mainOnly, {{"frmMain", {{"lblTime", "Zeit:"}}}});
    mainOnly.ApplyToForm(main.Window.get());
    forms.ApplyAll(mainOnly);

    EXPECT_EQ(main.lblTime->text(), QString("Zeit:"));
    EXPECT_EQ(main.Window->windowTitle(), QString("Tintafall"));
    EXPECT_EQ(forms.NewGame->windowTitle(), QString::fromUtf8("Créer une nouvelle partie"));
    EXPECT_EQ(Items(forms.cmbGameType), (QStringList{"Partie locale", "Partie en ligne"}));
    EXPECT_EQ(Header(forms.stgGames),
              (QStringList{QString::fromUtf8("Nom de l'hôte"), "Adresse IP"}));
}

TEST_F(ApplyToFormTest, WindowWithoutSectionOrNullWindowIsLeftAlone) {
    TMainForm form;
    TLangPack pack;
    // The keys fit controls of the main window, but the section belongs to another one. A section
    // is chosen by the window's object name alone, so nothing in it may be applied here.
    Load(pack, {{"frmChat", {{"frmMain", "wrong"}, {"lblTime", "wrong"}}}});
    pack.ApplyToForm(form.Window.get());
    // A null window has to be accepted as a call without effect.
    pack.ApplyToForm(nullptr);
    EXPECT_EQ(form.Window->windowTitle(), QString("Tintafall"));
    EXPECT_EQ(form.lblTime->text(), QString("Time:"));
}

} // namespace

// The program has its own main because widgets need a QApplication, which must exist before the
// first test builds a window and last until the final one has ended.
int main(int argc, char** argv) {
    // Test discovery runs this program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to come before the QApplication, which chooses its platform when it is constructed.
        // A value that is already set is kept, so the tests can still be run on a real display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
