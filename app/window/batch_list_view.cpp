#include "window/batch_list_view.h"

#include "window/batch_list_model.h"
#include "window/window_texts.h"

#include <algorithm>
#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPersistentModelIndex>

namespace {

// The rows the list shows without scrolling.
constexpr int SHOWN_ROWS = 5;

QAction* list_action(const QString& text, const QKeySequence& keys, QWidget& list) {
    auto* action = new QAction(text, &list);
    action->setShortcut(keys);
    // Only while the list has the focus: elsewhere Delete and Alt+arrows
    // belong to the focused control.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list.addAction(action);
    return action;
}

} // namespace

BatchListView::BatchListView(BatchListModel& model, QWidget* parent)
    : QTreeView(parent), model_(model),
      remove_(list_action(window_text::remove_file, QKeySequence::Delete, *this)),
      move_up_(list_action(window_text::move_file_up, Qt::ALT | Qt::Key_Up, *this)),
      move_down_(list_action(window_text::move_file_down, Qt::ALT | Qt::Key_Down, *this)) {
    setModel(&model_);
    setAccessibleName(window_text::file_list_name);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setDragDropMode(InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(BatchListModel::file_column, QHeaderView::Stretch);
    header()->setSectionResizeMode(BatchListModel::length_column, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(BatchListModel::state_column, QHeaderView::Stretch);

    connect(remove_, &QAction::triggered, this, &BatchListView::remove_selected);
    connect(move_up_, &QAction::triggered, this, [this] { move_selected(-1); });
    connect(move_down_, &QAction::triggered, this, [this] { move_selected(+1); });
    connect(&model_, &BatchListModel::phase_changed, this, &BatchListView::announce);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BatchListView::update_actions);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &BatchListView::update_actions);
    connect(&model_, &QAbstractItemModel::modelReset, this, &BatchListView::update_actions);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &BatchListView::update_actions);
    connect(&model_, &QAbstractItemModel::rowsMoved, this, &BatchListView::update_actions);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &BatchListView::update_actions);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &BatchListView::fit_height);
    connect(&model_, &QAbstractItemModel::modelReset, this, &BatchListView::fit_height);
    update_actions();
}

std::vector<int> BatchListView::movable_selection() const {
    QModelIndexList chosen = selectionModel()->selectedRows();
    // The row with the keyboard focus, when none is selected (the focus
    // comes to the first row without selecting it).
    if (chosen.isEmpty() && currentIndex().isValid())
        chosen.push_back(currentIndex());
    std::vector<int> rows;
    for (const QModelIndex& index : chosen)
        if (model_.may_change(index.row()))
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void BatchListView::remove_selected() {
    const std::vector<int> rows = movable_selection();
    if (rows.empty())
        return;
    // From the bottom, so that the rows above keep their places.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        (void)model_.remove_row(*row);
    // The keyboard stays where the first removed row was.
    select_row(std::min(rows.front(), model_.rowCount() - 1));
}

void BatchListView::move_selected(int step) {
    std::vector<int> rows = movable_selection();
    if (step > 0)
        std::reverse(rows.begin(), rows.end());
    // A row stays when the one it would pass stays too (the top one at the
    // top, or a row that may not be passed).
    int blocked = step < 0 ? -1 : model_.rowCount();
    for (const int row : rows) {
        const int next = row + step;
        const bool moved = next != blocked && model_.move_row(row, step < 0 ? next : next + 1);
        if (!moved)
            blocked = row;
    }
    scrollTo(currentIndex());
}

void BatchListView::move_before(const std::vector<int>& rows, int before) {
    std::vector<QPersistentModelIndex> moving;
    for (const int row : rows)
        moving.emplace_back(model_.index(row, 0));
    // The first row that stays at or below the place; the moved rows go
    // just above it, in their order.
    QPersistentModelIndex anchor;
    for (int row = before; row < model_.rowCount() && !anchor.isValid(); ++row)
        if (std::find(rows.begin(), rows.end(), row) == rows.end())
            anchor = model_.index(row, 0);
    for (const QPersistentModelIndex& row : moving)
        (void)model_.move_row(row.row(), anchor.isValid() ? anchor.row() : model_.rowCount());
}

void BatchListView::select_row(int row) {
    if (row < 0)
        return;
    const QModelIndex index = model_.index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

void BatchListView::update_actions() {
    const std::vector<int> rows = movable_selection();
    remove_->setEnabled(!rows.empty());
    move_up_->setEnabled(!rows.empty());
    move_down_->setEnabled(!rows.empty());
}

void BatchListView::contextMenuEvent(QContextMenuEvent* event) {
    update_actions();
    QMenu menu(this);
    menu.addAction(remove_);
    menu.addAction(move_up_);
    menu.addAction(move_down_);
    // From the keyboard (the menu key), the menu opens at the current row.
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid())
        at = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    menu.exec(at);
}

void BatchListView::startDrag(Qt::DropActions /*supported*/) {
    QModelIndexList dragged;
    for (const int row : movable_selection())
        dragged.push_back(model_.index(row, 0));
    if (dragged.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model_.mimeData(dragged));
    drag->exec(Qt::MoveAction);
}

void BatchListView::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    int before = model_.rowCount();
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid())
        before = dropIndicatorPosition() == BelowItem ? at.row() + 1 : at.row();
    move_before(movable_selection(), before);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}

void BatchListView::fit_height() {
    if (model_.rowCount() == 0)
        return;
    const int rows = SHOWN_ROWS * sizeHintForRow(0);
    setFixedHeight(header()->sizeHint().height() + rows + 2 * frameWidth());
}

void BatchListView::announce(int row) {
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* table = list != nullptr ? list->tableInterface() : nullptr;
    QAccessibleInterface* cell =
        table != nullptr ? table->cellAt(row, BatchListModel::file_column) : nullptr;
    if (cell == nullptr)
        return;
    // Item views tell readers of a new text only as a change of the
    // model, which readers do not follow; the row's cell tells them itself.
    QAccessibleEvent named(cell, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent described(cell, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}
