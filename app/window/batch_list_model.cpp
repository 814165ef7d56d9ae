/*
 * Holds the rows of a batch and answers a Qt view's questions about them, while deciding which
 * edits are allowed. next_batch() picks rows, begin_batch() numbers them as the job's files, and
 * show_state() uses those numbers to bring each report to its row until the next batch renumbers
 * them. The list must not change between next_batch() and begin_batch(), because the picked rows
 * are plain indices. Edits depend on running_, editing_ and the weakly held job, and every change
 * of rows is wrapped in Qt's begin and end calls so that views stay in step.
 */
#include "window/batch_list_model.h"

#include "engine/output_size.h"
#include "job/conversion_job.h"
#include "platform/clock_text.h"
#include "window/plain_tooltip.h"
#include "window/source_selection.h"
#include "window/window_texts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

using Phase = FileState::Phase;

// Job paths are raw bytes in the file system's encoding, so they are decoded as file names and not
// as UTF-8 text.
QString from_path(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// The percentage as the bar shows it: whole, and 100 only once done.
int percent(double fraction) {
    // The small addend makes up for binary rounding: 0.29 * 100 comes out just under 29 and would
    // show as 28. A real 0.999 still shows as 99.
    return static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-6));
}

// Rounds to the nearest second, so 59.6 counts as 60; an unknown duration gives an empty cell.
QString length_text(const std::optional<double>& duration) {
    if (!duration)
        return {};
    const auto seconds = std::chrono::seconds(std::lround(*duration));
    return QString::fromStdString(clock_text(seconds));
}

QString output_size(const FileState& state) {
    return QString::fromStdString(decimal_size(state.output_bytes));
}

// What explains a failure, as the end message tells it.
QString failure_details(const FileState& state) {
    QString details = QString::fromStdString(state.failure_text);
    if (!state.explanation.empty())
        details += u'\n' + QString::fromStdString(state.explanation);
    return details;
}

} // namespace

BatchListModel::BatchListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Also detaches the model from any batch: the new rows have no file number, so a late report from
// the old job finds no row in show_state().
void BatchListModel::set_files(const QStringList& files) {
    beginResetModel();
    rows_.clear();
    for (const QString& file : files)
        rows_.push_back(Row{file, std::nullopt, {}, false});
    running_ = false;
    editing_ = false;
    job_.reset();
    endResetModel();
}

void BatchListModel::clear() {
    set_files({});
}

QStringList BatchListModel::files() const {
    QStringList files;
    for (const Row& row : rows_)
        files.push_back(row.path);
    return files;
}

// With rows converted, failed and waiting, this picks rows 1 and 2; with all three converted it
// picks 0, 1 and 2. An empty list counts as all converted but still yields an empty batch.
BatchListModel::NextBatch BatchListModel::next_batch() const {
    const auto converted = [](const Row& row) { return row.state.phase == Phase::converted; };
    // Once every file was converted, Convert converts them all again, as
    // the first time.
    const bool again = std::all_of(rows_.begin(), rows_.end(), converted);
    NextBatch next;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (again || !converted(rows_[i])) {
            next.rows.push_back(static_cast<int>(i));
            next.files.push_back(rows_[i].path);
        }
    }
    return next;
}

void BatchListModel::begin_batch(const NextBatch& next, const std::shared_ptr<ConversionJob>& job) {
    // Numbers start again at 0 with each batch, so old ones are cleared first; a row that kept its
    // number would receive another file's reports. Every row counts as kept until it is picked
    // below.
    for (Row& row : rows_) {
        row.file.reset();
        row.kept = true;
    }
    FileId file = 0;
    // Numbers follow the order of the picked rows: rows 1 and 3 become files 0 and 1.
    for (const int index : next.rows) {
        Row& row = rows_.at(static_cast<std::size_t>(index));
        row.file = file++;
        row.kept = false;
        // The length is carried over the reset, so a file tried again shows it while it waits.
        const std::optional<double> duration = row.state.duration;
        row.state = FileState{};
        row.state.duration = duration;
    }
    running_ = true;
    // A batch begun with one file converts it alone and takes no others.
    editing_ = next.rows.size() > 1;
    job_ = job;
    // An empty list has no last row to name in the signal.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, column_count - 1));
}

// running_ stays set, so may_change() now refuses every row, while show_state() goes on updating
// them.
void BatchListModel::stop_editing() {
    editing_ = false;
}

// Rows keep their states and file numbers; with running_ off, may_change() goes by the rules for
// an idle list.
void BatchListModel::end_batch() {
    running_ = false;
    editing_ = false;
    job_.reset();
}

// A number that no row carries is ignored. Progress within one phase emits dataChanged alone;
// phase_changed follows it only when the phase differs, which must be worked out before the old
// state is overwritten.
void BatchListModel::show_state(FileId file, const FileState& state) {
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [file](const Row& row) { return row.file == file; });
    if (found == rows_.end())
        return;
    const bool new_phase = found->state.phase != state.phase;
    const std::optional<double> known = found->state.duration;
    found->state = state;
    // A file stopped before its probes ended says nothing of its length.
    if (!found->state.duration)
        found->state.duration = known;
    const int row = static_cast<int>(found - rows_.begin());
    emit dataChanged(index(row, 0), index(row, column_count - 1));
    if (new_phase)
        emit phase_changed(row);
}

// True means that the choice has been dealt with, even when every file was listed already and
// nothing was added.
bool BatchListModel::add_to_batch(const QStringList& files) {
    const std::shared_ptr<ConversionJob> job = job_.lock();
    if (!editing_ || !job)
        return false;
    // Absolute paths are compared, so a relative and a full spelling of one path match; symbolic
    // links are not resolved.
    QSet<QString> listed;
    for (const Row& row : rows_)
        listed.insert(QFileInfo(row.path).absoluteFilePath());
    QStringList fresh;
    std::vector<std::string> paths;
    for (const QString& file : files) {
        const QString absolute = QFileInfo(file).absoluteFilePath();
        if (listed.contains(absolute))
            continue;
        // Noted at once, so that a file named twice in the same choice is added once.
        listed.insert(absolute);
        fresh.push_back(file);
        paths.push_back(path_for_job(file));
    }
    // An empty insertion must not reach beginInsertRows(), whose last row would lie before its
    // first.
    if (fresh.isEmpty())
        return true;
    const std::vector<FileId> added = job->add_sources(paths);
    // None once the batch's conversions have ended.
    if (added.size() != paths.size())
        return false;
    const int first = rowCount();
    // The last row is inclusive: two files added to three rows are rows 3 and 4. The job's numbers
    // are matched to the files by position.
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    for (qsizetype i = 0; i < fresh.size(); ++i)
        rows_.push_back(Row{fresh[i], added[static_cast<std::size_t>(i)], {}, false});
    endInsertRows();
    return true;
}

// Covers files the running batch has begun or finished in any way. Kept rows have no number, so a
// waiting file may be moved above them.
bool BatchListModel::taken(const Row& row) const {
    return running_ && row.file && row.state.phase != Phase::waiting;
}

// In a running batch the file number is required too, which shuts out kept rows and lets callers
// dereference it after this check.
bool BatchListModel::may_change(int row) const {
    if (row < 0 || row >= rowCount())
        return false;
    const Row& listed = rows_[static_cast<std::size_t>(row)];
    if (running_)
        return editing_ && listed.file && listed.state.phase == Phase::waiting;
    return listed.state.phase != Phase::converting && listed.state.phase != Phase::converted;
}

bool BatchListModel::remove_row(int row) {
    if (!may_change(row))
        return false;
    // The phase shown here is the last one reported, so the job has the final say on whether the
    // file still waits.
    if (running_) {
        const std::shared_ptr<ConversionJob> job = job_.lock();
        if (!job || !job->remove_waiting(*rows_[static_cast<std::size_t>(row)].file))
            return false;
    }
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

// Gives the file's number, not its row, as the job knows nothing of rows. Kept and already taken
// rows are skipped; nothing is returned when no other waiting file follows.
std::optional<FileId> BatchListModel::waiting_from(int from, int moving) const {
    for (int i = from; i < rowCount(); ++i) {
        const Row& row = rows_[static_cast<std::size_t>(i)];
        if (i != moving && row.file && row.state.phase == Phase::waiting)
            return row.file;
    }
    return std::nullopt;
}

bool BatchListModel::move_row(int row, int before) {
    if (!may_change(row) || before < 0 || before > rowCount())
        return false;
    // Both places leave the row where it is. beginMoveRows() refuses such a move, so it has to end
    // here.
    if (before == row || before == row + 1)
        return true;
    // Checks the rows an upward move would pass; for a downward move the range is empty.
    for (int i = before; i < row; ++i)
        if (taken(rows_[static_cast<std::size_t>(i)]))
            return false;
    if (running_) {
        const std::shared_ptr<ConversionJob> job = job_.lock();
        const FileId file = *rows_[static_cast<std::size_t>(row)].file;
        // With row 0 converting and rows 1 to 3 waiting, moving row 3 to 1 names the file of row
        // 1; moving row 1 to the end names none.
        if (!job || !job->move_waiting(file, waiting_from(before, row)))
            return false;
    }
    beginMoveRows({}, row, row, {}, before);
    Row moved = std::move(rows_[static_cast<std::size_t>(row)]);
    rows_.erase(rows_.begin() + row);
    // `before` counts places with the row still in the list, so erasing shifts it when the row
    // moves down: row 1 to 4 is inserted at 3, row 3 to 1 at 1.
    rows_.insert(rows_.begin() + (before > row ? before - 1 : before), std::move(moved));
    endMoveRows();
    return true;
}

// A valid parent is a row of this flat table, and rows have no children.
int BatchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BatchListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString BatchListModel::state_text(const Row& row) const {
    const FileState& state = row.state;
    switch (state.phase) {
    case Phase::waiting:
        return window_text::file_waiting;
    case Phase::converting:
        return window_text::file_converting.arg(percent(state.fraction));
    case Phase::converted:
        return (row.kept ? window_text::file_kept : window_text::file_converted)
            .arg(file_name(from_path(state.output_path)), output_size(state));
    case Phase::failed:
        return window_text::file_failed.arg(QString::fromStdString(state.failure_text));
    case Phase::not_started:
        return window_text::file_not_started;
    }
    return {};
}

// Joins name and state in one phrase, so that the file cell alone tells a screen reader about the
// whole row.
QString BatchListModel::spoken(const Row& row) const {
    const QString state = row.state.phase == Phase::converting
                              ? window_text::spoken_converting.arg(percent(row.state.fraction))
                              : state_text(row);
    return window_text::spoken_row.arg(file_name(row.path), state);
}

// The whole of what the row stands for: the file's path, then the whole
// of its state.
QString BatchListModel::description(const Row& row) const {
    switch (row.state.phase) {
    case Phase::converted:
        return row.path + u'\n' + from_path(row.state.output_path) + QStringLiteral(" (") +
               output_size(row.state) + u')';
    case Phase::failed:
        return row.path + u'\n' + failure_details(row.state);
    default:
        return row.path + u'\n' + state_text(row);
    }
}

QVariant BatchListModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indices, those of another model and those out of range, so the row lookup
    // below stays within rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == file_column)
            return file_name(row.path);
        return index.column() == length_column ? length_text(row.state.duration) : state_text(row);
    case Qt::AccessibleTextRole:
        if (index.column() == file_column)
            return spoken(row);
        return data(index, Qt::DisplayRole);
    case Qt::ToolTipRole:
        return plain_tooltip(description(row));
    case Qt::AccessibleDescriptionRole:
        return description(row);
    case Qt::TextAlignmentRole:
        if (index.column() == length_column)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant BatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case file_column:
        return window_text::file_column;
    case length_column:
        return window_text::length_column;
    case state_column:
        return window_text::state_column;
    default:
        return {};
    }
}

Qt::ItemFlags BatchListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the list itself. Rows lack the drop flag, so a drop cannot land
    // on one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (may_change(index.row()))
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}
