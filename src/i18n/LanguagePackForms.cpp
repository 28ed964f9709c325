// Applying a pack to a window: kept apart from the file reading, so the pack compiler and the
// fuzz targets need no widgets.
#include "LanguagePack.h"

#include "TextCodec.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>

namespace {

QStringList ToQStringList(const std::vector<std::string>& pieces) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(pieces.size()));
    for (const std::string& piece : pieces) {
        list.append(ToQString(piece));
    }
    return list;
}

// Replaces the items of the combo while keeping the selected position, since translated items
// match the old ones by order and not by text.
void SetComboItems(QComboBox* combo, const std::string& text) {
    // Setting items is not a choice of the user: handlers stay quiet, as they do for every
    // other text the pack changes.
    const QSignalBlocker quiet(combo);
    // Read before clear(), which drops the selection. If the pack lists fewer items, the old
    // position may be gone: with index 3 selected and 3 new items, 3 < 3 fails and the combo ends
    // with nothing selected (-1).
    const int selected = combo->currentIndex();
    combo->clear();
    combo->addItems(ToQStringList(SplitPackList(text)));
    combo->setCurrentIndex(selected >= 0 && selected < combo->count() ? selected : -1);
}

// Pieces go to columns by position and surplus pieces are ignored. With four columns, "A;;C" gives
// "A", a single space, "C" and an empty header.
void SetGridHeader(QTableWidget* grid, const std::string& text) {
    const std::vector<std::string> pieces = SplitPackList(text);
    for (int column = 0; column < grid->columnCount(); ++column) {
        QString cell;
        if (static_cast<std::size_t>(column) < pieces.size()) {
            const std::string& piece = pieces[static_cast<std::size_t>(column)];
            cell = piece.empty() ? QStringLiteral(" ") : ToQString(piece);
        }
        // A column whose header was never set has no item yet; the grid takes ownership of the one
        // created here.
        QTableWidgetItem* item = grid->horizontalHeaderItem(column);
        if (item == nullptr) {
            grid->setHorizontalHeaderItem(column, new QTableWidgetItem(cell));
        } else {
            item->setText(cell);
        }
    }
}

// The tab widget showing page, if page is one of its tabs.
QTabWidget* OwningTabWidget(QWidget* page, int& index) {
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent, not its parent.
    QWidget* stack = page->parentWidget();
    auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs == nullptr) {
        return nullptr;
    }
    index = tabs->indexOf(page);
    return index >= 0 ? tabs : nullptr;
}

// The order of the casts matters: labels, buttons, groups, combos, menus and grids are QWidgets
// too, so the plain widget test, meant for tab pages, comes last. Lists are cut from the undecoded
// bytes, everything else takes the decoded text.
void ApplyToControl(QObject* control, const QString& text, const std::string& bytes) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        SetComboItems(combo, bytes);
    } else if (auto* menu = qobject_cast<QMenu*>(control)) {
        menu->menuAction()->setText(text);
    } else if (auto* action = qobject_cast<QAction*>(control)) {
        // A separator draws no caption.
        if (!action->isSeparator()) {
            action->setText(text);
        }
    } else if (auto* grid = qobject_cast<QTableWidget*>(control)) {
        SetGridHeader(grid, bytes);
    } else if (auto* widget = qobject_cast<QWidget*>(control)) {
        int index = -1;
        if (QTabWidget* tabs = OwningTabWidget(widget, index)) {
            tabs->setTabText(index, text);
        }
    }
}

} // namespace

void TLangPack::ApplyToForm(QWidget* window) const {
    if (window == nullptr) {
        return;
    }
    const std::string sectionName = ToBytes(window->objectName());
    const TLangSect* section = FindSection(sectionName);
    if (section == nullptr) {
        return;
    }
    // The window's own caption is the entry whose key equals the section name. Unlike a control's
    // text, an empty value is applied here.
    if (const TLangText* caption = FindText(sectionName, sectionName)) {
        window->setWindowTitle(ToQString(caption->Value));
    }
    // The search is recursive and asks for QObject, because a QAction is no widget and would
    // otherwise be missed.
    const QList<QObject*> children = window->findChildren<QObject*>();
    for (QObject* child : children) {
        const std::string name = ToBytes(child->objectName());
        const TLangText* text = FindText(sectionName, name);
        // A control without an entry, or with an empty one, keeps its present text.
        if (text == nullptr || text->Value.empty()) {
            continue;
        }
        ApplyToControl(child, ToQString(text->Value), text->Value);
    }
}
