#pragma once
// The files of a batch as the window lists them: one row per file in the
// batch's order, with its name, its duration once the probes know it, and
// its state (job/job_report.h, FileState). It also holds the rules of what
// the user may change:
// - a file being converted or converted stays where it is; while a batch
//   runs, only a file still waiting in it can be removed or moved, never
//   above one the batch has taken; before Convert and after the batch,
//   any other file can (a failed one, say, that is not to be tried again);
// - files chosen while a batch runs join it at its end, each file once;
// - Convert after a batch converts the files that were not converted, and
//   keeps those that were; when all were, it converts all again.
// While a batch runs, each change goes to its job first (ConversionJob's
// add_sources, remove_waiting and move_waiting), and the rows change only
// when the job has taken it. UI thread only.

#include "job/batch_queue.h"
#include "job/job_report.h"

#include <memory>
#include <optional>
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

class ConversionJob;

class BatchListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { file_column, length_column, state_column, column_count };

    explicit BatchListModel(QObject* parent = nullptr);

    // Lists `files` (as chosen), every one waiting, replacing every row.
    void set_files(const QStringList& files);
    void clear();
    // Every listed file, in the list's order.
    QStringList files() const;

    // The rows that Convert converts now, and their files, in order.
    struct NextBatch {
        std::vector<int> rows;
        QStringList files;
    };
    NextBatch next_batch() const;
    // `job` converts the rows of `next` as its files 0, 1, ...: they wait
    // again; every other row is kept as it was converted. A batch of
    // several files takes the user's changes until stop_editing().
    void begin_batch(const NextBatch& next, const std::shared_ptr<ConversionJob>& job);
    // The batch takes no more changes (Cancel): no row changes but by its
    // reports until end_batch().
    void stop_editing();
    // The batch has ended.
    void end_batch();
    // File `file` of the batch now stands as `state`.
    void show_state(FileId file, const FileState& state);

    // Adds to the running batch the files of `files` that are not listed
    // yet, at its end. False when no batch takes them (the choice then
    // replaces the list).
    bool add_to_batch(const QStringList& files);
    // Whether `row` may be removed or moved now.
    bool may_change(int row) const;
    // Removes `row`; false when it may not change or the batch refused.
    bool remove_row(int row);
    // Moves `row` to just before the row now at `before` (rowCount() for
    // the end); false when it may not change, `before` is above a file the
    // running batch has taken, or the batch refused.
    bool move_row(int row, int before);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Rows that may change can be dragged; drops go between rows.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

signals:
    // The phase of the file at `row` changed (readers are told of it).
    void phase_changed(int row);

private:
    struct Row {
        QString path;
        std::optional<FileId> file; // its number in the batch that converts it
        FileState state;
        bool kept = false; // converted before; the running batch leaves it
    };

    bool taken(const Row& row) const;
    // The first row from `from` on, other than `moving`, that waits in the
    // running batch.
    std::optional<FileId> waiting_from(int from, int moving) const;
    QString state_text(const Row& row) const;
    QString spoken(const Row& row) const;
    QString tooltip(const Row& row, int column) const;
    QString description(const Row& row) const;

    std::vector<Row> rows_;
    bool running_ = false; // from begin_batch() to end_batch()
    bool editing_ = false; // the running batch takes changes
    std::weak_ptr<ConversionJob> job_;
};
