// The main window: its controls and first states, the layout, the switch,
// the two choosers, file drops and the plain-text display of paths.

#include "job/job_queue.h"
#include "scripted_dialogs.h"
#include "support/test_support.h"
#include "window/elided_label.h"
#include "window/gui.h"
#include "window/progress_bar.h"
#include "window/source_selection.h"
#include "window/text_value.h"
#include "window/toggle_switch.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

// The first texts are written out here rather than read from the window, so a changed wording
// there fails the tests that compare against them.
const QString NO_FILE = QStringLiteral("No file selected");
const QString NO_DIRECTORY = QStringLiteral("No directory selected");
// Only ever put into the file label by the chooser cases, as a text that stood there before the
// dialog opened.
const QString USING_URL = QStringLiteral("Using URL");

// gtest prints QStrings as bytes otherwise.
std::string str(const QString& text) {
    return text.toStdString();
}

// Lightness runs from 0 to 255, and 96 itself already counts as light: a grey of 43 is dark, one
// of 240 is not. This reads the palette the widget would paint with, not painted pixels.
bool is_dark(const QWidget& widget) {
    return widget.palette().color(QPalette::Window).lightness() < 96;
}

// A changed application palette reaches the widgets through posted events,
// which the event loop would deliver.
void deliver_posted_events() {
    // Handles what is already queued and returns without waiting. A palette check made right after
    // a click could otherwise still see the old colours.
    QCoreApplication::sendPostedEvents();
}

// gtest builds a new fixture for each test, so labels, scripted answers and the queue start
// afresh. The QApplication and its palette are shared by the whole run, so a test that changes the
// appearance does not change it for its own window alone.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        // The tests read geometry, send mouse clicks and use the platform window, all of which
        // need the window to be really on screen. A failed assertion here makes gtest skip the
        // test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Lays the controls out now instead of when the event loop gets to it, so positions read
        // by a test are final.
        window.layout()->activate();
    }

    // Presses and releases at the middle of the button, so the click takes the path of a real one
    // through Qt's mouse handling, unlike calling the button's own click().
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Where `control` lies in the window, whichever of its parts holds it.
    QRect in_window(const QWidget& control) const {
        // A control's own position is relative to its direct parent, which may be a container
        // inside the window. Mapping its top left corner puts all controls into the same
        // coordinates, so that they can be compared. The window must be an ancestor of the
        // control.
        return {control.mapTo(&window, QPoint(0, 0)), control.size()};
    }

    QWidget window;
    ScriptedDialogs dialogs;
    JobQueue jobs;
    // Has to stay the last member: it is built from the three above, and members are destroyed in
    // reverse order, so it is gone before the window, the dialogs and the queue.
    VideoConverterGUI gui{&window, dialogs, jobs};
};

// ---- First states and layout -------------------------------------------

enum class Width { fill, centred, left };

// What is expected of one control when the window has just opened. The member name serves only to
// tell in a failure message which row was being checked.
struct ControlRow {
    const char* member;
    QWidget* widget;
    QString text; // label/button text, entry text, chosen menu entry
    bool enabled;
    // For a filling control the margin on both sides, for a left one the distance from the left
    // edge. It is not looked at for centred controls.
    int pad_x;
    int pad_above;
    int pad_below;
    Width width;
};

// The text a control shows, read in the way its kind offers; also checks
// what belongs to each kind's first state.
QString shown_text(const ControlRow& row) {
    // The project's own kinds are asked for before Qt's general ones, because qobject_cast also
    // matches a base class: a derived control tried too late would be read as its base and miss
    // its own checks.
    if (auto* bar = qobject_cast<ProgressBar*>(row.widget)) {
        EXPECT_EQ(bar->value(), 0.0);
        EXPECT_EQ(bar->mode(), ProgressBar::Mode::determinate);
        EXPECT_FALSE(bar->animating());
        return bar->bar().text();
    }
    if (auto* toggle = qobject_cast<ToggleSwitch*>(row.widget)) {
        EXPECT_TRUE(toggle->isCheckable());
        EXPECT_TRUE(toggle->isChecked()) << "the switch starts on";
        return toggle->text();
    }
    if (auto* button = qobject_cast<QPushButton*>(row.widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(row.widget)) {
        // Qt's default format guesses from the content, so a path with tags in it could be
        // rendered as rich text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        return label->text();
    }
    if (auto* entry = qobject_cast<QLineEdit*>(row.widget)) {
        EXPECT_EQ(str(entry->placeholderText()), "https://...");
        return entry->text();
    }
    if (auto* menu = qobject_cast<QComboBox*>(row.widget)) {
        // In an editable menu the user could type a value that is not in the list.
        EXPECT_FALSE(menu->isEditable());
        return menu->currentText();
    }
    // The failure is recorded but the test goes on with an empty text, which would even match a
    // row expecting none. A new kind of control therefore needs its own branch above.
    ADD_FAILURE() << "unexpected kind of control: " << row.widget->metaObject()->className();
    return {};
}

// The order of the table matters: rows 0 and 1 are measured from the bottom edge, row 2 from the
// top edge, and every later row against the one before it. A new control must be entered at the
// place where it appears in the window.
TEST_F(MainWindow, StartsWithEveryControlInItsFirstStateAndPlace) {
    EXPECT_EQ(str(window.windowTitle()), "Video Converter");
    EXPECT_EQ(window.size(), QSize(450, 700));
    EXPECT_EQ(gui.master, &window);

    // Creation order; the first two sit at the bottom, the rest stack down
    // from the top.
    const std::vector<ControlRow> rows{
        {"status_label", gui.status_label, "Ready", true, 10, 5, 0, Width::fill},
        {"progress", gui.progress, "0%", true, 10, 0, 10, Width::fill},
        {"mode_switch", gui.mode_switch, "Dark Mode", true, 20, 10, 10, Width::left},
        {"label", gui.label, "Select video file or enter URL:", true, 0, 10, 5, Width::centred},
        {"filepath_label", gui.filepath_label, NO_FILE, true, 20, 5, 5, Width::fill},
        {"browse_button", gui.browse_button, "Browse", true, 0, 5, 5, Width::centred},
        {"url_label", gui.url_label, "URL:", true, 0, 15, 5, Width::centred},
        {"url_entry", gui.url_entry, "", true, 20, 5, 5, Width::fill},
        {"quality_label", gui.quality_label, "Quality:", true, 0, 15, 5, Width::centred},
        {"quality_menu", gui.quality_menu, "medium", true, 0, 5, 5, Width::centred},
        {"cookies_label", gui.cookies_label, "Cookies from Browser:", true, 0, 15, 5,
         Width::centred},
        {"cookies_menu", gui.cookies_menu, "none", true, 0, 5, 5, Width::centred},
        {"output_dir_label", gui.output_dir_label, "Output Directory:", true, 0, 15, 5,
         Width::centred},
        {"output_dir_button", gui.output_dir_button, "Select Directory", true, 0, 5, 5,
         Width::centred},
        {"output_dir_path_label", gui.output_dir_path_label, NO_DIRECTORY, true, 20, 5, 5,
         Width::fill},
        {"convert_button", gui.convert_button, "Convert", true, 0, 20, 5, Width::centred},
        {"cancel_button", gui.cancel_button, "Cancel", false, 0, 5, 5, Width::centred},
    };

    const int window_width = window.width();
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.member);
        // Fatal, since everything after it in the loop uses the widget.
        ASSERT_NE(row.widget, nullptr);
        EXPECT_TRUE(window.isAncestorOf(row.widget));
        EXPECT_TRUE(row.widget->isVisible());
        EXPECT_EQ(str(shown_text(row)), str(row.text));
        EXPECT_EQ(row.widget->isEnabled(), row.enabled);

        const QRect box = in_window(*row.widget);
        switch (row.width) {
        case Width::fill:
            EXPECT_EQ(box.left(), row.pad_x);
            // With a margin of 20 in the 450 wide window, a filling control must be 410 wide.
            EXPECT_EQ(box.width(), window_width - 2 * row.pad_x);
            break;
        case Width::centred:
            // Compares doubled values to stay in whole numbers, and allows for rounding. A box 100
            // wide spans 175 to 274; its centre rounds down to 224, which gives 449 against 450.
            // An odd width cannot be centred exactly and is off by one as well.
            EXPECT_LE(std::abs(box.center().x() * 2 + 1 - window_width), 2) << box.center().x();
            EXPECT_GE(box.width(), row.widget->sizeHint().width()) << "clipped";
            break;
        case Width::left:
            EXPECT_EQ(box.left(), row.pad_x);
            EXPECT_GE(box.width(), row.widget->sizeHint().width()) << "clipped";
            break;
        }
        EXPECT_GE(box.height(), row.widget->minimumSizeHint().height()) << "clipped";
    }

    // Bands: the status line lies against the bottom edge with the bar
    // right above it; the top controls follow one another from the top
    // edge, each gap the sum of the two paddings; the spare height lies
    // between "Cancel" and the bar.
    const auto band_gap = [this](const ControlRow& upper, const ControlRow& lower) {
        // QRect's bottom is the last row inside the box, hence the one added. If the upper control
        // covers rows 10 to 29 and the lower one starts at 35, the gap is 5; touching controls
        // give 0.
        return in_window(*lower.widget).top() - (in_window(*upper.widget).bottom() + 1);
    };
    const ControlRow& status = rows[0];
    const ControlRow& bar = rows[1];
    EXPECT_EQ(in_window(*status.widget).bottom() + 1 + status.pad_below, window.height());
    // Here 10 below the bar and 5 above the status line, so 15.
    EXPECT_EQ(band_gap(bar, status), bar.pad_below + status.pad_above);
    EXPECT_EQ(in_window(*rows[2].widget).top(), rows[2].pad_above);
    // Starts at 3 because row 2 has no control above it and was checked against the window's edge.
    // Paddings add up and do not overlap: the switch's 10 and the label's 10 make a gap of 20.
    for (std::size_t i = 3; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].member);
        EXPECT_EQ(band_gap(rows[i - 1], rows[i]), rows[i - 1].pad_below + rows[i].pad_above);
    }
    // Strictly greater than the paddings of 5 and 0, so some spare height must remain. Controls
    // that outgrow the window's height would fail here.
    EXPECT_GT(band_gap(rows.back(), bar), rows.back().pad_below + bar.pad_above);

    EXPECT_EQ(str(gui.status_var->get()), "Ready");
    EXPECT_EQ(str(gui.quality_var->get()), "medium");
    EXPECT_EQ(str(gui.cookies_var->get()), "none");
}

// The whole lists are compared, so a missing, added or moved entry fails. The last entries matter
// to the next test too, which picks them with the End key.
TEST_F(MainWindow, MenusOfferOnlyTheirListedValuesInOrder) {
    const auto entries = [](const QComboBox& menu) {
        std::vector<std::string> texts;
        for (int i = 0; i < menu.count(); ++i)
            texts.push_back(str(menu.itemText(i)));
        return texts;
    };
    EXPECT_EQ(entries(*gui.quality_menu),
              (std::vector<std::string>{"low", "medium", "high", "archive"}));
    EXPECT_EQ(entries(*gui.cookies_menu),
              (std::vector<std::string>{"none", "brave", "chrome", "chromium", "edge", "firefox",
                                        "opera", "safari", "vivaldi", "whale"}));
}

TEST_F(MainWindow, TextValuesAndTheirControlsFollowEachOther) {
    struct MenuCase {
        const char* name;
        QComboBox* menu;
        TextValue* value;
        QString picked;
        QString set;
    };
    // Both texts of a case differ from the first state and from each other (medium, archive, low),
    // so each step has to cause a real change and cannot pass on a leftover value.
    for (const MenuCase& c :
         {MenuCase{"quality", gui.quality_menu, gui.quality_var, "archive", "low"},
          MenuCase{"cookies", gui.cookies_menu, gui.cookies_var, "whale", "firefox"}}) {
        SCOPED_TRACE(c.name);
        // The user picks an entry with the keyboard: the value follows.
        c.menu->setFocus();
        // End jumps to the last entry of the list, which is why the picked values are "archive"
        // and "whale". Adding an entry at the end means changing them here.
        QTest::keyClick(c.menu, Qt::Key_End);
        EXPECT_EQ(str(c.menu->currentText()), str(c.picked));
        EXPECT_EQ(str(c.value->get()), str(c.picked));
        // The program sets the value: the menu follows.
        c.value->set(c.set);
        EXPECT_EQ(str(c.menu->currentText()), str(c.set));
    }

    gui.status_var->set("Converting video...");
    EXPECT_EQ(str(gui.status_label->text()), "Converting video...");
}

TEST_F(MainWindow, UrlEntryReadsEmptyWhileOnlyItsPlaceholderShows) {
    EXPECT_TRUE(gui.url_entry->text().isEmpty());
    EXPECT_EQ(str(gui.url_entry->placeholderText()), "https://...");

    // Typed text is kept as typed, blanks included.
    gui.url_entry->setFocus();
    // Sends real key events one character at a time, so anything that filters or trims during
    // typing would show up, which setText could hide.
    QTest::keyClicks(gui.url_entry, "  https://example.com/v ");
    EXPECT_EQ(str(gui.url_entry->text()), "  https://example.com/v ");
    gui.url_entry->clear();
    EXPECT_TRUE(gui.url_entry->text().isEmpty());
}

// ---- Appearance ------------------------------------------------------------

TEST_F(MainWindow, SwitchFlipsTheWholeAppearanceBothWays) {
    EXPECT_TRUE(is_dark(window));

    struct Step {
        bool checked;
        bool dark;
    };
    // The steps build on each other: the first click turns off the switch that starts on, the
    // second turns it on again. They cannot be reordered or run singly.
    for (const Step step : {Step{false, false}, Step{true, true}}) {
        SCOPED_TRACE(step.dark ? "back to dark" : "to light");
        click(gui.mode_switch);
        deliver_posted_events();
        EXPECT_EQ(gui.mode_switch->isChecked(), step.checked);
        EXPECT_EQ(str(gui.mode_switch->text()), "Dark Mode");
        // The whole application follows, controls inside the window too.
        EXPECT_EQ(is_dark(window), step.dark);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 96, step.dark);
        // Base is the background of text entries, a different colour from the window's, so it is
        // only asked on which half of the 0 to 255 scale it lies.
        EXPECT_EQ(gui.url_entry->palette().color(QPalette::Base).lightness() < 128, step.dark);
    }
}

TEST_F(MainWindow, ANewWindowStartsDarkWithFirstStatesAfterChanges) {
    click(gui.mode_switch);
    deliver_posted_events();
    // Without this the dark check on the second window would prove nothing, as the application
    // might never have left the dark appearance.
    ASSERT_FALSE(is_dark(window));
    gui.quality_var->set("high");
    gui.filepath_label->setText("/tmp/a.mp4");

    QWidget second_window;
    ScriptedDialogs second_dialogs;
    // Has dialogs of its own but uses the same queue as the first window. Being declared last, it
    // is destroyed before its window and dialogs.
    VideoConverterGUI second(&second_window, second_dialogs, jobs);
    deliver_posted_events();
    EXPECT_TRUE(is_dark(second_window));
    EXPECT_TRUE(second.mode_switch->isChecked());
    EXPECT_EQ(str(second.quality_var->get()), "medium");
    EXPECT_EQ(str(second.filepath_label->text()), str(NO_FILE));
}

// ---- The two choosers ------------------------------------------------------

enum class Chooser { file, directory };

struct ChooserCase {
    // Also becomes part of the gtest test name, so it must be unique in the suite and consist of
    // letters and digits.
    const char* name;
    Chooser chooser;
    QString before; // the label's text before the dialog; empty: first text
    QString answer; // the dialog's answer; empty: cancelled
};

// gtest finds this by the argument's type, so it has to stay in the type's namespace. Without it,
// failures would print the case as raw bytes.
void PrintTo(const ChooserCase& c, std::ostream* out) {
    *out << c.name;
}

// Takes only the parameter interface as a second base. TestWithParam would bring in
// ::testing::Test again, which the fixture already derives from.
class Choosers : public MainWindow, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(Choosers, AcceptedAnswerBecomesTheLabelCancelledChangesNothing) {
    const ChooserCase& c = GetParam();
    const bool file = c.chooser == Chooser::file;
    ElidedLabel* chosen = file ? gui.filepath_label : gui.output_dir_path_label;
    ElidedLabel* other = file ? gui.output_dir_path_label : gui.filepath_label;
    if (!c.before.isEmpty())
        chosen->setText(c.before);
    // Read back from the label and not taken from the case: when the case gives no earlier text,
    // this is the label's first text, which a cancelled dialog must leave standing.
    const QString before = chosen->text();
    const QString other_before = other->text();
    // Filled in beforehand so that the check at the end can tell whether choosing a file or folder
    // touches the URL.
    gui.url_entry->setText("https://example.com/v");
    if (file)
        dialogs.file_answers.push_back(c.answer);
    else
        dialogs.directory_answers.push_back(c.answer);

    // The answer must be queued before this, since the checks below follow the click without
    // running the event loop.
    click(file ? gui.browse_button : gui.output_dir_button);

    // Fatal, because the next lines read the first call and would go out of range on an empty
    // record.
    ASSERT_EQ(dialogs.calls.size(), 1u) << "exactly one dialog, and no message";
    EXPECT_EQ(dialogs.calls[0].kind,
              file ? DialogCall::Kind::open_file : DialogCall::Kind::choose_directory);
    EXPECT_EQ(dialogs.calls[0].parent, &window);
    EXPECT_EQ(str(chosen->text()), str(c.answer.isEmpty() ? before : c.answer));
    EXPECT_EQ(str(other->text()), str(other_before));
    EXPECT_EQ(str(gui.url_entry->text()), "https://example.com/v");
}

// Answers are taken exactly as given: blanks, markup and paths that do not
// exist alike.
INSTANTIATE_TEST_SUITE_P(
    BrowseAndSelectDirectory, Choosers,
    ::testing::Values(
        ChooserCase{"FileOverFirstText", Chooser::file, {}, "/home/me/clips/take 1.mp4 "},
        ChooserCase{"FileCancelledOverFirstText", Chooser::file, {}, {}},
        ChooserCase{"FileOverEarlierPath", Chooser::file, "/home/me/a.mov", "/no/such/b.mkv"},
        ChooserCase{"FileCancelledOverEarlierPath", Chooser::file, "/home/me/a.mov", {}},
        ChooserCase{"FileOverUsingUrl", Chooser::file, USING_URL, "/home/me/<b>x</b>.mp4"},
        ChooserCase{"FileCancelledOverUsingUrl", Chooser::file, USING_URL, {}},
        ChooserCase{"FolderOverFirstText", Chooser::directory, {}, "/home/me/out dir"},
        ChooserCase{"FolderCancelledOverFirstText", Chooser::directory, {}, {}},
        ChooserCase{"FolderOverEarlierPath", Chooser::directory, "/home/me/out", "/tmp/"},
        ChooserCase{"FolderCancelledOverEarlierPath", Chooser::directory, "/home/me/out", {}}),
    [](const ::testing::TestParamInfo<ChooserCase>& param_info) { return param_info.param.name; });

// ---- Dropping files --------------------------------------------------------

struct DropCase {
    const char* name;
    // The URLs dropped, made in the test's folder.
    std::function<QList<QUrl>(const TempDir&)> urls;
    // What the source of the drag allows to be done with its files. The cases show that copy or
    // link is enough, while a source that offers only a move is refused.
    Qt::DropActions offered;
    // Where over the window the drop lands.
    std::function<QWidget*(VideoConverterGUI&)> over;
    // The file label's text after the drop; empty: the drop is refused.
    std::function<std::string(const TempDir&)> chosen;
};

// Qt does the escaping of characters such as blanks and angle brackets, so names can be written
// here as they are on disk. The file need not exist.
QUrl local(const TempDir& dir, const std::string& name) {
    return QUrl::fromLocalFile(QString::fromStdString(dir / name));
}

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class Drops : public MainWindow, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Drops, LocalFilesAndTheVideosOfFoldersAreChosen) {
    const DropCase& c = GetParam();
    TempDir dir;
    testing_support::write_file(dir / "clip <b>one<i>.mp4", "x");
    testing_support::write_file(dir / "two.mp4", "x");
    QDir().mkdir(QString::fromStdString(dir / "folder"));
    // A card's folder: clips among other files, and a folder of its own.
    QDir().mkpath(QString::fromStdString(dir / "card/sub"));
    // A folder whose only video lies one level deeper. Only a folder's direct content counts, so
    // dropping it is refused.
    QDir().mkpath(QString::fromStdString(dir / "papers/more"));
    for (const char* name :
         {"card/clip10.mp4", "card/clip2.MOV", "card/notes.txt", "card/sub/clip3.mp4",
          "card/clip1.mkv", "papers/notes.txt", "papers/more/clip.mp4"})
        testing_support::write_file(dir / name, "x");
    // An empty result stands for a refused drop and turns round the checks below: neither event
    // may be accepted and the label keeps its first text.
    const std::string expected = c.chosen(dir);

    // File managers offer the URLs also as plain text, which text entries
    // would take.
    QMimeData mime;
    const QList<QUrl> urls = c.urls(dir);
    mime.setUrls(urls);
    QStringList as_text;
    for (const QUrl& url : urls)
        as_text << url.toString();
    mime.setText(as_text.join('\n'));
    // Sent to the window's platform window, so Qt routes the drag to the
    // control under the pointer as it does for a real drag.
    QWidget* target = c.over(gui);
    // The events go to the window, so the middle of the target has to be given in window
    // coordinates. That point alone decides which control Qt finds.
    const QPoint pos = target->mapTo(&window, target->rect().center());
    QWindow* platform_window = window.windowHandle();
    ASSERT_NE(platform_window, nullptr);

    // Has to be sent before the drop, as in a real drag: Qt gives the drop to the control it found
    // while the drag was moving.
    QDragEnterEvent enter(pos, c.offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(platform_window, &enter);
    EXPECT_EQ(enter.isAccepted(), !expected.empty());
    if (!expected.empty()) {
        EXPECT_NE(enter.dropAction(), Qt::MoveAction) << "a move would let the source delete it";
    }

    // Sent even when the enter was refused, to show that nothing is taken over in that case
    // either.
    QDropEvent drop(pos, c.offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(platform_window, &drop);
    EXPECT_EQ(drop.isAccepted(), !expected.empty());

    EXPECT_EQ(str(gui.filepath_label->text()), expected.empty() ? str(NO_FILE) : expected);
    EXPECT_TRUE(gui.url_entry->text().isEmpty()) << "the entry takes no dropped text";
    EXPECT_TRUE(dialogs.calls.empty());
}

// The name carries tags, so each case using it also checks that the label gives the name back
// unchanged.
const auto ONE_FILE = [](const TempDir& d) { return QList<QUrl>{local(d, "clip <b>one<i>.mp4")}; };
const auto THE_FILE = [](const TempDir& d) { return d / "clip <b>one<i>.mp4"; };
const auto REFUSED = [](const TempDir&) { return std::string(); };
const auto CARD = [](const TempDir& d) { return QList<QUrl>{local(d, "card")}; };
const auto OVER_WINDOW = [](VideoConverterGUI& g) { return g.master; };
const auto OVER_ENTRY = [](VideoConverterGUI& g) -> QWidget* { return g.url_entry; };
const auto OVER_LABEL = [](VideoConverterGUI& g) -> QWidget* { return g.filepath_label; };
constexpr Qt::DropActions COPY_OR_MOVE = Qt::CopyAction | Qt::MoveAction;

INSTANTIATE_TEST_SUITE_P(
    FileManagerDrops, Drops,
    ::testing::Values(
        DropCase{"OneFileOnTheWindow", ONE_FILE, COPY_OR_MOVE, OVER_WINDOW, THE_FILE},
        DropCase{"OneFileOnTheUrlEntry", ONE_FILE, COPY_OR_MOVE, OVER_ENTRY, THE_FILE},
        DropCase{"OneFileOnTheFileLabel", ONE_FILE, Qt::LinkAction, OVER_LABEL, THE_FILE},
        DropCase{"OneFileOfferedOnlyToMove", ONE_FILE, Qt::MoveAction, OVER_WINDOW, REFUSED},
        DropCase{"AnEmptyFolder", [](const TempDir& d) { return QList<QUrl>{local(d, "folder")}; },
                 COPY_OR_MOVE, OVER_WINDOW, REFUSED},
        DropCase{
            "TwoFilesInTheirOrder",
            [](const TempDir& d) {
                // Not in alphabetical order, which shows that files keep the order they were
                // dropped in and are not sorted.
                return QList<QUrl>{local(d, "two.mp4"), local(d, "clip <b>one<i>.mp4")};
            },
            COPY_OR_MOVE, OVER_WINDOW,
            [](const TempDir&) { return std::string("2 files: two.mp4, clip <b>one<i>.mp4"); }},
        DropCase{"TheSameFileTwice",
                 [](const TempDir& d) {
                     // The second mention is dropped, leaving one file, and one file is shown by
                     // its full path without a count.
                     return QList<QUrl>{local(d, "two.mp4"), local(d, "two.mp4")};
                 },
                 COPY_OR_MOVE, OVER_WINDOW, [](const TempDir& d) { return d / "two.mp4"; }},
        DropCase{"AFolderOfClips", CARD, COPY_OR_MOVE, OVER_WINDOW,
                 [](const TempDir&) {
                     // Numbers in names are sorted by value, so clip2 comes before clip10, and the
                     // upper-case .MOV counts as a video. notes.txt and the clip in the subfolder
                     // are left out.
                     return std::string("3 files: clip1.mkv, clip2.MOV, clip10.mp4");
                 }},
        DropCase{"AFileAndAFolder",
                 [](const TempDir& d) {
                     // One file, three clips from the card and nothing from the empty folder make
                     // four. An empty folder refuses the drop only when nothing else yields a
                     // file, and the clips take their folder's place in the order.
                     return QList<QUrl>{local(d, "two.mp4"), local(d, "card"), local(d, "folder")};
                 },
                 COPY_OR_MOVE, OVER_WINDOW,
                 [](const TempDir&) {
                     return std::string("4 files: two.mp4, clip1.mkv, clip2.MOV, clip10.mp4");
                 }},
        DropCase{"AFolderWithoutVideosOfItsOwn",
                 [](const TempDir& d) { return QList<QUrl>{local(d, "papers")}; }, COPY_OR_MOVE,
                 OVER_WINDOW, REFUSED},
        DropCase{"AWebAddress",
                 [](const TempDir&) { return QList<QUrl>{QUrl("https://example.com/v.mp4")}; },
                 COPY_OR_MOVE, OVER_ENTRY, REFUSED},
        DropCase{"NoUrls", [](const TempDir&) { return QList<QUrl>{}; }, COPY_OR_MOVE, OVER_WINDOW,
                 REFUSED}),
    [](const ::testing::TestParamInfo<DropCase>& param_info) { return param_info.param.name; });

// ---- Plain text --------------------------------------------------------------

TEST_F(MainWindow, PathsWithMarkupShowAsPlainText) {
    const QString markup = QStringLiteral("<b>bold<i>.mp4");
    dialogs.file_answers.push_back(markup);
    dialogs.directory_answers.push_back(markup);
    click(gui.browse_button);
    click(gui.output_dir_button);
    gui.status_var->set("Error: <b>bold<i>");

    for (ElidedLabel* shown : {gui.filepath_label, gui.output_dir_path_label, gui.status_label}) {
        SCOPED_TRACE(str(shown->text()));
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        // Equal only because the text is short enough to fit. As rich text, the tags would be
        // missing from what is shown.
        EXPECT_EQ(str(shown->displayed_text()), str(shown->text()));
    }
    EXPECT_EQ(str(gui.filepath_label->text()), str(markup));
    EXPECT_EQ(str(gui.output_dir_path_label->text()), str(markup));
    EXPECT_EQ(str(gui.status_label->text()), "Error: <b>bold<i>");

    // Searches all levels of the window and is not tied to known members, so a label added later
    // without the plain format fails here.
    for (const QLabel* any : window.findChildren<QLabel*>()) {
        EXPECT_EQ(any->textFormat(), Qt::PlainText) << str(any->text());
    }
}

TEST_F(MainWindow, LongPathsAreElidedOnScreenButKeptWhole) {
    // Grows from 9 characters by 26 at a time and stops at 607. It always ends with a complete
    // "folder name", which the last check relies on.
    QString long_dir = "/media/me";
    while (long_dir.size() < 600)
        long_dir += "/a rather long folder name";
    const QString long_file = long_dir + "/the <i>clip</i>.mp4";
    dialogs.file_answers.push_back(long_file);
    dialogs.directory_answers.push_back(long_dir);
    click(gui.browse_button);
    click(gui.output_dir_button);
    gui.status_var->set("Error: " + long_file + "\nsecond line of the error");
    window.layout()->activate();

    EXPECT_EQ(str(gui.filepath_label->text()), str(long_file));
    EXPECT_EQ(str(gui.output_dir_path_label->text()), str(long_dir));
    EXPECT_EQ(str(gui.status_label->text()),
              str("Error: " + long_file + "\nsecond line of the error"));

    // The window keeps its width and the labels paint a shortened line:
    // paths keep their start and their end (the file name), the status
    // line its start.
    EXPECT_LE(window.minimumSizeHint().width(), 450);
    // A label that asked for the width of its whole text would push the window wider than this.
    EXPECT_EQ(window.width(), 450);
    for (ElidedLabel* shown : {gui.filepath_label, gui.output_dir_path_label, gui.status_label}) {
        const QString painted = shown->displayed_text();
        SCOPED_TRACE(str(painted));
        // The single ellipsis character, not three dots.
        EXPECT_TRUE(painted.contains(QChar(0x2026)));
        EXPECT_FALSE(painted.contains('\n'));
        EXPECT_LE(shown->fontMetrics().horizontalAdvance(painted), shown->contentsRect().width());
        // The first six characters are "/media" for the two paths and "Error:" for the status
        // line.
        EXPECT_TRUE(painted.startsWith(shown->text().left(6)));
    }
    EXPECT_TRUE(gui.filepath_label->displayed_text().endsWith("clip</i>.mp4"));
    EXPECT_TRUE(gui.output_dir_path_label->displayed_text().endsWith("folder name"));
}

// ---- Several files ---------------------------------------------------------

TEST_F(MainWindow, SeveralFilesShowHowManyAndWhichWithEveryPathForReaders) {
    const QStringList files{"/media/card/DCIM/clip1.mp4", "/media/card/DCIM/clip2.mp4",
                            "/home/me/take <b>10<i>.mov"};
    dialogs.file_answers.push_back(files);
    click(gui.browse_button);
    window.layout()->activate();

    EXPECT_EQ(str(gui.filepath_label->text()), "3 files: clip1.mp4, clip2.mp4, take <b>10<i>.mov");
    // The label holds only names, so the full paths must be kept elsewhere for a conversion to
    // find the files.
    EXPECT_EQ(gui.shown_sources(), files);
    EXPECT_EQ(str(gui.filepath_label->accessibleDescription()), str(files.join('\n')));
    // The tooltip is rich text that shows each path as written.
    QTextDocument tip;
    // Parsing the tooltip and reading it back as plain text proves the escaping: unescaped tags
    // would vanish and the third name would come back as "take 10.mov".
    tip.setHtml(gui.filepath_label->toolTip());
    EXPECT_EQ(str(tip.toPlainText()), str(files.join('\n')));
    EXPECT_EQ(gui.filepath_label->textFormat(), Qt::PlainText);

    // Choosing again replaces the whole choice; one file is its path alone.
    dialogs.file_answers.push_back("/home/me/one.mp4");
    click(gui.browse_button);
    EXPECT_EQ(str(gui.filepath_label->text()), "/home/me/one.mp4");
    EXPECT_EQ(gui.shown_sources(), QStringList{"/home/me/one.mp4"});
    // Description and tooltip list the paths of a choice of several files, so those of the earlier
    // choice must not linger.
    EXPECT_TRUE(gui.filepath_label->toolTip().isEmpty());
    EXPECT_TRUE(gui.filepath_label->accessibleDescription().isEmpty());
}

TEST_F(MainWindow, AManyFileChoiceIsElidedToTheWindowsWidth) {
    QStringList files;
    for (int i = 1; i <= 50; ++i)
        files.push_back(QStringLiteral("/media/card/DCIM/100MEDIA/clip%1.mp4").arg(i));
    gui.choose_sources(files);
    window.layout()->activate();

    EXPECT_TRUE(str(gui.filepath_label->text()).starts_with("50 files: clip1.mp4, clip2.mp4, "));
    const QString painted = gui.filepath_label->displayed_text();
    EXPECT_TRUE(painted.contains(QChar(0x2026)));
    EXPECT_LE(window.minimumSizeHint().width(), 450);
    EXPECT_LE(gui.filepath_label->fontMetrics().horizontalAdvance(painted),
              gui.filepath_label->contentsRect().width());
    // Fifty paths joined by line breaks contain 49 of them, so none is cut from the description
    // although the label is elided.
    EXPECT_EQ(gui.filepath_label->accessibleDescription().count('\n'), 49);
}

// The sources of a start from the file manager: readable files and the
// videos of folders, by their absolute paths; names that begin with "-"
// are not taken for files.
TEST(CommandLine, TakesReadableFilesAndFoldersAndLeavesOutTheRest) {
    const testing_support::TempDir here;
    testing_support::write_file("clip.mp4", "x");
    testing_support::write_file("-dash.mp4", "x");
    QDir().mkdir("card");
    testing_support::write_file("card/b10.mp4", "x");
    testing_support::write_file("card/b9.mp4", "x");
    const QString cwd = QDir::currentPath();

    testing::internal::CaptureStderr();
    // The first entry is the program's own name and is skipped. "./clip.mp4" names the same file
    // as "clip.mp4" and must not appear twice.
    const QStringList sources = sources_from_arguments(
        {"video-converter", "clip.mp4", "missing.mp4", "-dash.mp4", "card", "./clip.mp4"});
    const std::string told = testing::internal::GetCapturedStderr();

    // The card's clips come in number order, 9 before 10, although plain text order would put b10
    // first.
    EXPECT_EQ(sources,
              (QStringList{cwd + "/clip.mp4", cwd + "/card/b9.mp4", cwd + "/card/b10.mp4"}));
    // The whole output is compared: only the missing file is reported, while the name with a dash
    // is passed over silently even though that file exists.
    EXPECT_EQ(told, "Left out 'missing.mp4': not a readable file or folder.\n");
}

} // namespace
