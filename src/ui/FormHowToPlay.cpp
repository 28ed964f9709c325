/*
 * Builds a fixed-size dialog of game rules as a single column of wrapped paragraphs with a close
 * button underneath. The constructor makes all the labels once, and the order of its calls is
 * their order on the screen. The paragraph for the controls starts empty; ShowControls fills it
 * and can be called again whenever the keys change, since it replaces the whole text.
 */
#include "FormHowToPlay.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kTextWidth = 420;

// The label belongs to parent, so the returned pointer is only for later access. The fixed width
// decides where lines wrap, and so how tall the layout makes each paragraph.
QLabel* makeParagraph(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setFixedWidth(kTextWidth);
    // Keeps a caption or key such as "<" from being read as markup, and keeps the line breaks that
    // ShowControls puts in.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    return label;
}

} // namespace

TfrmHowToPlay::TfrmHowToPlay(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmHowToPlay"));
    setWindowTitle(tr("How to play"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint, so it grows or shrinks when ShowControls changes
    // the number of lines.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    lblGoal = makeParagraph(
        this, layout, "lblGoal",
        tr("Drop blocks of three colored cells into the grid. Four or more cells of one color "
           "that touch side by side or one above the other dissolve and score: 50 points for "
           "each of the first four, 10 for each further one. The highest score wins."));
    lblTurns = makeParagraph(
        this, layout, "lblTurns",
        tr("Players take turns, one drop each. The player on turn is marked on the left of the "
           "board with a pointer; the block hangs above the marked column and a faint copy "
           "shows where it will land."));
    lblGroups = makeParagraph(
        this, layout, "lblGroups",
        tr("When groups dissolve, the cells above fall and may form new groups: a chain. The "
           "same player goes on until a drop makes no group."));
    lblEnd = makeParagraph(
        this, layout, "lblEnd",
        tr("A column filled to the top is marked \"full\": choose another one. The game ends "
           "when a drop that makes no group leaves every column full; the board then shows the "
           "standings and the winner."));
    lblStart = makeParagraph(
        this, layout, "lblStart",
        tr("Start a game with Game > Start a new game... (Ctrl+G); join one hosted on the "
           "network with Game > Join a game... (Ctrl+J). Game > Pause game (Ctrl+P) stops the "
           "clock."));
    lblControlsTitle = makeParagraph(this, layout, "lblControlsTitle", tr("Controls"));
    // font() gives a copy: the change shows only once it is set back, and the other paragraphs
    // stay plain.
    QFont bold = lblControlsTitle->font();
    bold.setBold(true);
    lblControlsTitle->setFont(bold);
    lblKeys = makeParagraph(this, layout, "lblKeys", QString());

    btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    layout->addWidget(btnClose, 0, Qt::AlignRight);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmHowToPlay::ShowControls(const std::vector<std::pair<QString, QString>>& keys,
                                 const QString& mouse) {
    QStringList lines;
    for (const auto& [caption, key] : keys) {
        lines << caption + QLatin1Char(' ') + key;
    }
    if (!mouse.isEmpty()) {
        // The empty entry becomes a blank line: "Move left:" with "Left" and the mouse text
        // "Wheel" give "Move left: Left", a blank line, then "Wheel".
        lines << QString() << mouse;
    }
    lblKeys->setText(lines.join(QLatin1Char('\n')));
}
