#pragma once
// The list of a batch's files (BatchListModel) as the window shows it: a
// table of one row per file with its name, length and state, five rows
// high and scrolling beyond, reached with Tab. Rows that may change (see
// BatchListModel::may_change) are removed with Delete and moved with
// Alt+Up and Alt+Down, the same as "Remove", "Move Up" and "Move Down" of
// its context menu, or dragged to another place in the list. Screen readers
// hear each row as its file's name and state ("clip 4.mp4, converting, 42
// percent") and are told when a row's state changes.

#include <QTreeView>
#include <vector>

class BatchListModel;
class QAction;

class BatchListView : public QTreeView {
    Q_OBJECT
public:
    // `model` must outlive the view.
    BatchListView(BatchListModel& model, QWidget* parent);

    BatchListModel& rows() const { return model_; }

    // What the keys and the menu do: the selected rows (or the row with
    // the focus, when none is selected) that may change are removed, or
    // each moved by one row up (-1) or down (+1).
    void remove_selected();
    void move_selected(int step);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A drag carries the rows that may change; their drop moves them, and
    // nothing is removed after it (the base class would remove the rows
    // of a move once the drop is done).
    void startDrag(Qt::DropActions supported) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The rows the keys act on that may change, from the top.
    std::vector<int> movable_selection() const;
    void move_before(const std::vector<int>& rows, int before);
    void select_row(int row);
    void update_actions();
    // Five rows and the header, whatever the font.
    void fit_height();
    void announce(int row);

    BatchListModel& model_;
    QAction* remove_;
    QAction* move_up_;
    QAction* move_down_;
};
