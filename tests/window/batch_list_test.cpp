// The list of a batch's files in the window: a row per file with its state
// through the batch, the keyboard's removing and moving of waiting files
// before Convert and while the batch runs, files added to a running batch,
// and Convert again after a failure. The real ffprobe and ffmpeg.

#include "engine/output_size.h"
#include "job_fixture.h"
#include "window/batch_list_model.h"
#include "window/batch_list_view.h"
#include "window/source_selection.h"
#include "window/toggle_switch.h"

#include <filesystem>
#include <map>
#include <QAccessible>
#include <QAction>
#include <QDropEvent>
#include <QHeaderView>
#include <QLayout>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QWindow>

namespace {

using namespace job_testing;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Strings = std::vector<std::string>;

// Listens to the list's model for the whole test and keeps what each row said, so that a test can
// check states that have passed by the time the batch ends.
class BatchList : public Job {
protected:
    void SetUp() override {
        Job::SetUp();
        // Each row's states as they come, and the order files start in.
        QObject::connect(&rows(), &QAbstractItemModel::modelReset, [this] {
            for (int row = 0; row < rows().rowCount(); ++row)
                record(row);
        });
        // Rows that join a list already shown come without a reset, and their first state would be
        // missed without this.
        QObject::connect(&rows(), &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 record(row);
                         });
        // Both ends of the changed range are included, hence the <= here and for inserted rows.
        QObject::connect(&rows(), &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& top, const QModelIndex& bottom) {
                             for (int row = top.row(); row <= bottom.row(); ++row)
                                 record(row);
                         });
    }

    BatchListModel& rows() { return gui.file_list->rows(); }

    std::string cell(int row, int column, int role = Qt::DisplayRole) {
        return str(rows().data(rows().index(row, column), role).toString());
    }
    std::string name_of(int row) { return cell(row, BatchListModel::file_column); }
    std::string state_of(int row) { return cell(row, BatchListModel::state_column); }
    // The rows' file names, in the list's order.
    Strings listed() {
        Strings names;
        for (int row = 0; row < rows().rowCount(); ++row)
            names.push_back(name_of(row));
        return names;
    }
    // The first row with that name, or -1 when it is not listed. Rows can move while a batch runs,
    // so tests look a file up by name rather than remember its row.
    int row_named(const std::string& name) {
        for (int row = 0; row < rows().rowCount(); ++row)
            if (name_of(row) == name)
                return row;
        return -1;
    }
    // The state's first word(s): "waiting", "converting", "converted",
    // "converted (kept)", "failed", "not started".
    static std::string phase_of(const std::string& state) {
        // Cuts at the first comma or colon: "converted (kept): a.mov, 12 MB" gives "converted
        // (kept)".
        return str(QString::fromStdString(state).section(QRegularExpression("[,:]"), 0, 0));
    }

    // Stores a phase only when it differs from the file's last one, so the many progress changes
    // of one conversion count as a single "converting". Everything is kept by file name, so two
    // files of the same name in one test would be mixed up.
    void record(int row) {
        const std::string name = name_of(row);
        const std::string phase = phase_of(state_of(row));
        Strings& seen_phases = phases[name];
        if (seen_phases.empty() || seen_phases.back() != phase)
            seen_phases.push_back(phase);
        if (phase == "converting") {
            // Taken at every report, not only the first, so that the spoken text is checked at
            // each percentage seen.
            spoken_converting.push_back(cell(row, 0, Qt::AccessibleTextRole));
            // A name enters once. A test that converts the same files again has to clear the list
            // first, or the second start would not show.
            if (std::find(started.begin(), started.end(), name) == started.end())
                started.push_back(name);
        }
    }

    // Sources go in by the same call for one file or many, and the output folder is written
    // straight into its label, with no dialog to answer.
    void choose(const Strings& files) {
        QStringList paths;
        for (const std::string& file : files)
            paths.push_back(q(file));
        gui.choose_sources(chosen_sources(paths));
        gui.output_dir_path_label->setText(q(dir / "out"));
    }

    // Convert, with the batch's threads on one core: it converts one file
    // at a time, and the others wait their turn.
    void convert_one_at_a_time() {
        // Needs its name: an unnamed temporary would be gone before the click on the next line.
        const OnOneCore one_core;
        gui.convert_button->click();
    }

    // Looks the row up anew at each poll, since it may have moved, and a file not listed simply
    // counts as not converting yet.
    bool until_converting(const std::string& name) {
        return run_until([&] {
            const int row = row_named(name);
            return row >= 0 && phase_of(state_of(row)) == "converting";
        });
    }

    // The key is sent to the list itself, whatever has the focus. Events still waiting are then
    // handled, so the caller can read the result at once. The key is an int because the table of
    // key cases holds it so.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(gui.file_list, static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }
    // The keyboard's way to a row: the first, then down.
    void go_to_row(int row) {
        // Home makes the way independent of where the focus was before; row 2 is then Home and two
        // times Down.
        gui.file_list->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Home);
        for (int i = 0; i < row; ++i)
            press(Qt::Key_Down);
    }

    // Each file's phases in order, by name. Indexing with an unknown name adds an empty entry, so
    // use count() to ask whether a file was ever seen.
    std::map<std::string, Strings> phases;
    // File names in the order they first said "converting".
    Strings started;
    // The spoken text of a row's first cell, each time the row reported that it was converting.
    Strings spoken_converting;
};

// The window on screen, for the keyboard: shortcuts act only in a window
// that is shown and active.
class ShownBatchList : public BatchList {
protected:
    // A fatal failure here keeps the test's body from running, so no key is pressed in a window
    // that never became active.
    void SetUp() override {
        BatchList::SetUp();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// The size as a row should show it, worked out from the file on disk. It throws when the file is
// missing, so a lost output ends the test instead of comparing as empty.
std::string size_of(const std::string& path) {
    return decimal_size(std::filesystem::file_size(path));
}

// ---- Rows and states ---------------------------------------------------

TEST_F(BatchList, EachRowFollowsItsFileAndTheEndMessageAgrees) {
    // The file that is no video stands in the middle, so the two after it show that the batch goes
    // on past a failure.
    const Strings names{"a.mp4", "b.mp4", "notes.txt", "d.mp4", "e.mp4"};
    Strings files;
    for (const std::string& name : names) {
        files.push_back(dir / ("src/" + name));
        if (name == "notes.txt")
            write_file(files.back(), "not a video\n");
        else
            make_clip(files.back(), {.seconds = 1.0});
    }
    choose(files);
    EXPECT_TRUE(gui.file_list->isVisibleTo(&window));
    EXPECT_EQ(str(gui.filepath_label->text()), "5 files: a.mp4, b.mp4, notes.txt, d.mp4, e.mp4");
    EXPECT_EQ(listed(), names);
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    ASSERT_EQ(seen.size(), 1u);
    const std::string message = str(seen[0].call.message);
    EXPECT_THAT(message, StartsWith("An error occurred: 1 of 5 files could not be converted.\n"));
    EXPECT_EQ(statuses.back(), "Error: 1 of 5 files could not be converted.");
    EXPECT_EQ(listed(), names);
    // Each row is held against three things: the phases recorded on the way, the cells as they are
    // now, and the end message.
    for (int row = 0; row < 5; ++row) {
        const std::string& name = names[static_cast<std::size_t>(row)];
        SCOPED_TRACE(name);
        if (name == "notes.txt") {
            EXPECT_THAT(phases[name], ElementsAre("waiting", "converting", "failed"));
            EXPECT_EQ(cell(row, BatchListModel::length_column), "");
            // Its few words in the row; the whole, as the end message tells
            // it, in its description and tooltip.
            const std::string description = cell(row, 0, Qt::AccessibleDescriptionRole);
            // The first line of the description is dropped and the rest is the reason. With no
            // line break at all, find gives npos, which plus 1 is 0, and the whole text is taken.
            const std::string reason = description.substr(description.find('\n') + 1);
            // The row has room for the reason's first line only.
            EXPECT_EQ(state_of(row), "failed: " + reason.substr(0, reason.find('\n')));
            EXPECT_THAT(message, HasSubstr("notes.txt: " + reason));
            EXPECT_THAT(cell(row, 0, Qt::ToolTipRole), HasSubstr("Invalid data found"));
            continue;
        }
        EXPECT_THAT(phases[name], ElementsAre("waiting", "converting", "converted"));
        EXPECT_EQ(cell(row, BatchListModel::length_column), "0:01");
        // Takes off the four characters of ".mp4": "d.mp4" leaves "d", whose output is then
        // "d_DR_compatible.mov".
        const std::string stem = name.substr(0, name.size() - 4);
        const std::string output = dir / ("out/" + stem + "_DR_compatible.mov");
        EXPECT_EQ(state_of(row), "converted: " + stem + "_DR_compatible.mov, " + size_of(output));
        EXPECT_THAT(message, HasSubstr(output));
    }
    // What a screen reader hears of a row, while converting and after.
    ASSERT_FALSE(spoken_converting.empty());
    // The pattern has to match the whole text. The file that is no video is in it too, as it also
    // passes through "converting" before it fails.
    for (const std::string& spoken : spoken_converting)
        EXPECT_THAT(spoken, MatchesRegex("([abde]\\.mp4|notes\\.txt), converting, [0-9]+ percent"));
    // Asked through Qt's accessibility interface rather than the model, the way a screen reader
    // gets it.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(gui.file_list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(str(list->text(QAccessible::Name)), "Files");
    ASSERT_NE(list->tableInterface(), nullptr);
    QAccessibleInterface* first = list->tableInterface()->cellAt(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(str(first->text(QAccessible::Name)),
              "a.mp4, converted: a_DR_compatible.mov, " + size_of(dir / "out/a_DR_compatible.mov"));
}

// ---- Changing the list while the batch runs -------------------------------

// From the keyboard alone: a waiting file is taken out (Delete) and the last
// one moved before the one ahead of it (Alt+Up), while the first converts;
// the file being converted can be neither removed nor passed.
TEST_F(ShownBatchList, WaitingFilesAreRemovedAndMovedFromTheKeyboardWhileItRuns) {
    // The long first clip leaves time to press all the keys while it converts; the others are
    // short to keep the test quick.
    make_long_clip(dir / "src/first.mp4", 4.0);
    for (const char* name : {"b", "c", "d", "e"})
        make_clip(dir / ("src/" + std::string(name) + ".mp4"), {.seconds = 0.3});
    // Kept to show later that Delete takes the file off the list and leaves it untouched on disk.
    const std::string removed_before = read_file(dir / "src/c.mp4");
    choose({dir / "src/first.mp4", dir / "src/b.mp4", dir / "src/c.mp4", dir / "src/d.mp4",
            dir / "src/e.mp4"});
    convert_one_at_a_time();
    ASSERT_TRUE(until_converting("first.mp4"));

    // Row 2 is c. Once it is gone, d stands in row 2, so one Down reaches e and Alt+Up puts e
    // before d.
    go_to_row(2);
    press(Qt::Key_Delete);
    EXPECT_EQ(listed(), (Strings{"first.mp4", "b.mp4", "d.mp4", "e.mp4"}));
    press(Qt::Key_Down); // the focus stayed where c was, on d
    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(listed(), (Strings{"first.mp4", "b.mp4", "e.mp4", "d.mp4"}));
    // Two things that must change nothing: Delete on the file being converted, then Alt+Up on b,
    // which would put it ahead of that file.
    go_to_row(0);
    press(Qt::Key_Delete);
    go_to_row(1);
    press(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(listed(), (Strings{"first.mp4", "b.mp4", "e.mp4", "d.mp4"}))
        << "the file being converted stays first";
    EXPECT_EQ(str(gui.filepath_label->text()), "4 files: first.mp4, b.mp4, e.mp4, d.mp4");
    ASSERT_TRUE(finish());

    // The order in which files started has to follow the changed list, not the order they were
    // chosen in.
    EXPECT_EQ(started, (Strings{"first.mp4", "b.mp4", "e.mp4", "d.mp4"}));
    EXPECT_EQ(entries_of(dir / "out"),
              (std::set<std::string>{"b_DR_compatible.mov", "d_DR_compatible.mov",
                                     "e_DR_compatible.mov", "first_DR_compatible.mov"}));
    EXPECT_EQ(read_file(dir / "src/c.mp4"), removed_before);
    // Asked before the line below, because indexing would itself add an entry for c. Its only
    // phase is "waiting": it was never begun.
    EXPECT_EQ(phases.count("c.mp4"), 1u);
    EXPECT_THAT(phases["c.mp4"], ElementsAre("waiting"));
    ASSERT_EQ(seen.size(), 1u);
    // The removed file is not counted: 5 chosen, 4 converted.
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!\n4 files converted.");
    for (int row = 0; row < rows().rowCount(); ++row)
        EXPECT_EQ(phase_of(state_of(row)), "converted") << name_of(row);
}

// Files chosen with Browse and dropped onto the list while the batch runs
// join it at its end, a file already listed not twice; the batch converts
// them and its end counts them.
TEST_F(BatchList, FilesChosenWhileItRunsJoinTheBatch) {
    // Long enough for both the dialog and the drop to happen while it is still converting.
    make_long_clip(dir / "src/first.mp4", 4.0);
    for (const char* name : {"b", "c", "d"})
        make_clip(dir / ("src/" + std::string(name) + ".mp4"), {.seconds = 0.3});
    choose({dir / "src/first.mp4", dir / "src/b.mp4"});
    convert_one_at_a_time();
    ASSERT_TRUE(until_converting("first.mp4"));

    // The answer has to be there before Browse is clicked. Of its two files b is already listed,
    // so only c is added.
    dialogs.file_answers.push_back(QStringList{q(dir / "src/c.mp4"), q(dir / "src/b.mp4")});
    gui.browse_button->click();
    EXPECT_EQ(listed(), (Strings{"first.mp4", "b.mp4", "c.mp4"}));

    // Dropped from a file manager onto the list itself.
    QMimeData mime;
    // One new file and one that is listed and being converted at that moment; only d may join. The
    // events below hold a pointer to this data, so it has to outlive both.
    mime.setUrls(
        {QUrl::fromLocalFile(q(dir / "src/d.mp4")), QUrl::fromLocalFile(q(dir / "src/first.mp4"))});
    // A scrolling view gets its drag and drop events on the viewport, not on the view itself.
    QWidget* rows_shown = gui.file_list->viewport();
    const QPoint pos = rows_shown->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns once the event has been handled, so acceptance and the new rows can be
    // checked right after it.
    QApplication::sendEvent(rows_shown, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows_shown, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(listed(), (Strings{"first.mp4", "b.mp4", "c.mp4", "d.mp4"}));
    EXPECT_EQ(str(gui.filepath_label->text()), "4 files: first.mp4, b.mp4, c.mp4, d.mp4");
    ASSERT_TRUE(finish());

    EXPECT_EQ(started, (Strings{"first.mp4", "b.mp4", "c.mp4", "d.mp4"}));
    EXPECT_EQ(entries_of(dir / "out").size(), 4u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!\n4 files converted.");
    EXPECT_EQ(statuses.back(), "Conversion successful!");
    // The total has grown from the 2 files chosen at first to 4. The text is searched for among
    // all statuses because the success message comes after it.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Converting video 4 of 4..."),
              statuses.end());
}

// ---- Convert again ---------------------------------------------------------

// After a failure, Convert converts the failed file alone and keeps the
// others as they were; once all are converted, it converts all again,
// under new names.
TEST_F(BatchList, ConvertAgainConvertsWhatFailedThenEverything) {
    // Three rounds of Convert follow: one file fails, then that one alone is converted, then all
    // three are done anew. Each round adds one dialog to those seen.
    make_clip(dir / "src/a.mp4", {.seconds = 0.3});
    write_file(dir / "src/broken.mp4", "not yet a video\n");
    make_clip(dir / "src/c.mp4", {.seconds = 0.3});
    choose({dir / "src/a.mp4", dir / "src/broken.mp4", dir / "src/c.mp4"});
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::error);
    EXPECT_EQ(phase_of(state_of(1)), "failed");

    // The user mends the file and presses Convert again.
    make_clip(dir / "src/broken.mp4", {.seconds = 0.3});
    // Only the starts are forgotten, so what is listed after this click began in the second round.
    started.clear();
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(started, Strings{"broken.mp4"});
    EXPECT_EQ(entries_of(dir / "out"),
              (std::set<std::string>{"a_DR_compatible.mov", "broken_DR_compatible.mov",
                                     "c_DR_compatible.mov"}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(str(seen[1].call.title), "Success");
    // A round of one file gives no count, unlike the "3 files converted." of the last round.
    EXPECT_EQ(str(seen[1].call.message), "Conversion completed successfully!");
    // The kept row still names its first output, with that file's size.
    EXPECT_EQ(state_of(0),
              "converted (kept): a_DR_compatible.mov, " + size_of(dir / "out/a_DR_compatible.mov"));
    EXPECT_EQ(phase_of(state_of(1)), "converted");
    EXPECT_EQ(phase_of(state_of(2)), "converted (kept)");

    // No row is failed or unstarted any more, so this click takes the whole list again.
    started.clear();
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(started, (Strings{"a.mp4", "broken.mp4", "c.mp4"}));
    // Three outputs of the earlier rounds and three new ones. The new names carry "_1" because the
    // plain ones are taken.
    EXPECT_EQ(entries_of(dir / "out").size(), 6u) << "nothing overwritten";
    EXPECT_EQ(state_of(0),
              "converted: a_DR_compatible_1.mov, " + size_of(dir / "out/a_DR_compatible_1.mov"));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(str(seen[2].call.message), "Conversion completed successfully!\n3 files converted.");
}

// Cancel in the middle: the file cut short and the one after it say "not
// started", and Convert converts just those two.
TEST_F(BatchList, ConvertAfterCancelConvertsWhatWasNotStarted) {
    // The short file is done before Cancel, the long one is cut short and the last never begins,
    // so each way a row can end here is covered.
    make_clip(dir / "src/a.mp4", {.seconds = 0.3});
    make_long_clip(dir / "src/long.mp4", 4.0);
    make_clip(dir / "src/c.mp4", {.seconds = 0.3});
    choose({dir / "src/a.mp4", dir / "src/long.mp4", dir / "src/c.mp4"});
    convert_one_at_a_time();
    // By now a.mp4 is converted, as files go one at a time and in order.
    ASSERT_TRUE(until_converting("long.mp4"));
    gui.cancel_button->click();
    ASSERT_TRUE(finish());
    EXPECT_EQ(str(gui.status_var->get()), "Conversion cancelled.");
    // The cut file was seen converting and falls back to "not started"; c gets there straight from
    // "waiting".
    EXPECT_THAT(phases["long.mp4"], ElementsAre("waiting", "converting", "not started"));
    EXPECT_THAT(phases["c.mp4"], ElementsAre("waiting", "not started"));
    // Nothing of the cut file is left in the folder.
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"a_DR_compatible.mov"});

    started.clear();
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    // The list's order holds among the files still to do, and a.mp4 is not begun again.
    EXPECT_EQ(started, (Strings{"long.mp4", "c.mp4"}));
    EXPECT_EQ(phase_of(state_of(0)), "converted (kept)");
    // One output from before Cancel and two from this round.
    EXPECT_EQ(entries_of(dir / "out").size(), 3u);
    ASSERT_EQ(seen.size(), 2u) << "the notice of Cancel, then the end";
    EXPECT_EQ(str(seen[1].call.message), "Conversion completed successfully!\n2 files converted.");
}

// ---- The list before Convert ---------------------------------------------

TEST_F(ShownBatchList, ShowsOnlyForSeveralFilesWithFiveRowsAndTheBarInView) {
    // The list is hidden with no file and with one, appears with eight, and goes again when a
    // single file replaces them. None of these clips is made here: only their paths are needed.
    EXPECT_FALSE(gui.file_list->isVisible());
    choose({dir / "src/a.mp4"});
    EXPECT_FALSE(gui.file_list->isVisible()) << "one file keeps the window as it was";
    EXPECT_EQ(str(gui.filepath_label->text()), dir / "src/a.mp4");

    Strings files;
    for (int i = 1; i <= 8; ++i)
        files.push_back(dir / ("src/clip " + std::to_string(i) + ".mp4"));
    choose(files);
    // Lays the window out now instead of at a later event, so the positions and heights below are
    // the final ones.
    window.layout()->activate();
    ASSERT_TRUE(gui.file_list->isVisible());
    EXPECT_EQ(rows().rowCount(), 8);
    EXPECT_EQ(window.size(), QSize(450, 700));
    // At least five rows in full but not six, so the other three of the eight are reached by
    // scrolling.
    EXPECT_GE(gui.file_list->viewport()->height(), 5 * gui.file_list->sizeHintForRow(0));
    EXPECT_LT(gui.file_list->viewport()->height(), 6 * gui.file_list->sizeHintForRow(0));
    // The list follows the file label, and Tab reaches it.
    EXPECT_GT(gui.file_list->mapTo(&window, QPoint()).y(),
              gui.filepath_label->mapTo(&window, QPoint()).y());
    // Starts from the switch so that a single Tab has to land on the list.
    gui.mode_switch->setFocus(Qt::TabFocusReason);
    QTest::keyClick(gui.mode_switch, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), gui.file_list);
    for (QWidget* kept :
         {static_cast<QWidget*>(gui.status_label), static_cast<QWidget*>(gui.progress)}) {
        // The widget's box in the window's own coordinates; it has to lie inside the window
        // entirely, not just in part.
        const QRect box(kept->mapTo(&window, QPoint(0, 0)), kept->size());
        EXPECT_TRUE(window.rect().contains(box));
    }
    // The menu offers what the keys do.
    Strings menu;
    // toString gives the portable form of a shortcut, "Del" or "Alt+Up", whatever the user's
    // language.
    for (const QAction* action : gui.file_list->actions())
        menu.push_back(str(action->text()) + " " + str(action->shortcut().toString()));
    EXPECT_EQ(menu, (Strings{"Remove Del", "Move Up Alt+Up", "Move Down Alt+Down"}));

    // Choosing anew replaces the eight files instead of adding to them, as no batch is running.
    choose({dir / "src/b.mp4"});
    EXPECT_FALSE(gui.file_list->isVisible());
    EXPECT_EQ(str(gui.filepath_label->text()), dir / "src/b.mp4");
}

// One run over the list a, b, c, d: go to a row, select further rows if asked, press the keys,
// compare what is left.
struct KeyCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    int row;    // where the keyboard goes first
    int extend; // rows more selected with Shift+Down
    // Pressed in turn, each with its own modifiers.
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    Strings listed; // the rows afterwards
};

// Stands in the same unnamed namespace as KeyCase so that GoogleTest finds it; a failure then
// shows the case's name instead of its bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

// Only the parameter is added here: ShownBatchList is already a test fixture, and TestWithParam
// would bring in a second one.
class ListKeys : public ShownBatchList, public ::testing::WithParamInterface<KeyCase> {};

// No clip is made, since nothing is converted: the keys work on the listed paths alone.
TEST_P(ListKeys, MoveAndRemoveChosenFiles) {
    const KeyCase& c = GetParam();
    choose({dir / "src/a.mp4", dir / "src/b.mp4", dir / "src/c.mp4", dir / "src/d.mp4"});
    go_to_row(c.row);
    // Shift keeps the first row selected: from row 1 with one step, b and c are both chosen.
    for (int i = 0; i < c.extend; ++i)
        press(Qt::Key_Down, Qt::ShiftModifier);
    for (const auto& [key, modifiers] : c.keys)
        press(key, modifiers);
    EXPECT_EQ(listed(), c.listed);
    // With the last file gone the window has to look as it did before any choice, with the list
    // hidden and the label back to its first text.
    if (c.listed.empty()) {
        EXPECT_FALSE(gui.file_list->isVisible());
        EXPECT_EQ(str(gui.filepath_label->text()), "No file selected");
        EXPECT_TRUE(gui.shown_sources().isEmpty());
        return;
    }
    QStringList expected;
    for (const std::string& name : c.listed)
        expected.push_back(q(dir / ("src/" + name)));
    // The window's own sources have to follow the rows, in order as well as in number, because a
    // list that only looked right would still hand over the wrong files.
    EXPECT_EQ(gui.shown_sources(), expected);
}

constexpr auto ALT = Qt::AltModifier;
constexpr auto NONE = Qt::NoModifier;

// Two things to see in the cases: the focus and the selection follow the files. After Delete on b,
// c stands in its row, so a second Delete leaves a and d. A row moved down twice passes two
// others, a, b, c, d becoming b, c, a, d. Selected rows move as a block: b and c one down gives a,
// d, b, c. At either end of the list a move changes nothing.
INSTANTIATE_TEST_SUITE_P(
    BeforeConvert, ListKeys,
    ::testing::Values(
        KeyCase{"DeleteRemovesTheRow", 1, 0, {{Qt::Key_Delete, NONE}}, {"a.mp4", "c.mp4", "d.mp4"}},
        KeyCase{
            "DeleteRemovesEverySelectedRow", 1, 1, {{Qt::Key_Delete, NONE}}, {"a.mp4", "d.mp4"}},
        KeyCase{"DeleteAgainRemovesTheNext",
                1,
                0,
                {{Qt::Key_Delete, NONE}, {Qt::Key_Delete, NONE}},
                {"a.mp4", "d.mp4"}},
        KeyCase{"RemovingAllLeavesNoFile", 0, 3, {{Qt::Key_Delete, NONE}}, {}},
        KeyCase{
            "AltDownMovesDown", 0, 0, {{Qt::Key_Down, ALT}}, {"b.mp4", "a.mp4", "c.mp4", "d.mp4"}},
        KeyCase{"AltDownTwiceFollowsTheRow",
                0,
                0,
                {{Qt::Key_Down, ALT}, {Qt::Key_Down, ALT}},
                {"b.mp4", "c.mp4", "a.mp4", "d.mp4"}},
        KeyCase{"AltUpMovesUp", 3, 0, {{Qt::Key_Up, ALT}}, {"a.mp4", "b.mp4", "d.mp4", "c.mp4"}},
        KeyCase{
            "AltUpAtTheTopStays", 0, 0, {{Qt::Key_Up, ALT}}, {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}},
        KeyCase{"AltDownAtTheBottomStays",
                3,
                0,
                {{Qt::Key_Down, ALT}},
                {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}},
        KeyCase{"SelectedRowsMoveTogether",
                1,
                1,
                {{Qt::Key_Down, ALT}},
                {"a.mp4", "d.mp4", "b.mp4", "c.mp4"}}),
    [](const ::testing::TestParamInfo<KeyCase>& param_info) { return param_info.param.name; });

} // namespace
