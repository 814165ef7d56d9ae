#include "window/gui.h"

#include "engine/config.h"
#include "window/appearance.h"
#include "window/batch_list_model.h"
#include "window/batch_list_view.h"
#include "window/desktop_notice.h"
#include "window/dialogs.h"
#include "window/elided_label.h"
#include "window/option_menu.h"
#include "window/plain_tooltip.h"
#include "window/progress_bar.h"
#include "window/source_selection.h"
#include "window/text_value.h"
#include "window/toggle_switch.h"
#include "window/window_access.h"
#include "window/window_texts.h"

#include <QComboBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Buttons and menus keep their own width, but no less than this, so that
// the centred column reads as one.
constexpr int MIN_BUTTON_WIDTH = 140;

// How a control sits in its band across the window.
enum class Width { fill, centred, left };

struct Padding {
    int x;     // left and right
    int above; // above the control
    int below; // below the control
};

// A band holding one control with its padding.
QHBoxLayout* band(QWidget* control, Padding padding, Width width) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(padding.x, padding.above, padding.x, padding.below);
    row->setSpacing(0);
    switch (width) {
    case Width::fill:
        row->addWidget(control);
        break;
    case Width::centred:
        row->addWidget(control, 0, Qt::AlignHCenter);
        break;
    case Width::left:
        row->addWidget(control, 0, Qt::AlignLeft);
        break;
    }
    return row;
}

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

ElidedLabel* path_label(const QString& text, QWidget* parent) {
    // Middle elision keeps both the start of the path and the file name.
    auto* label = new ElidedLabel(text, Qt::ElideMiddle, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* push_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumWidth(MIN_BUTTON_WIDTH);
    return button;
}

QComboBox* option_menu(const std::vector<std::string>& entries, TextValue& value, QWidget* parent) {
    auto* menu = new OptionMenu(parent);
    menu->setEditable(false);
    for (const std::string& entry : entries)
        menu->addItem(QString::fromStdString(entry));
    menu->setMinimumWidth(MIN_BUTTON_WIDTH);
    bind_option_menu(*menu, value);
    return menu;
}

// The files a drop would choose: its local files in the order given, and
// the videos inside its folders. Web addresses are left out: they go into
// the address entry by hand.
QStringList dropped_sources(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile());
    return chosen_sources(paths);
}

// Takes the drop as a copy (or a link) of the file, never as a move, so
// the file manager leaves the file where it is. False when the source
// offers neither.
bool accept_as_copy(QDropEvent& event) {
    const Qt::DropActions possible = event.possibleActions();
    if (possible.testFlag(Qt::CopyAction))
        event.setDropAction(Qt::CopyAction);
    else if (possible.testFlag(Qt::LinkAction))
        event.setDropAction(Qt::LinkAction);
    else
        return false;
    event.accept();
    return true;
}

// A frameless scroll area holding `controls`, with the spare height below
// them, painted as the window and never a stop of the Tab key itself.
QScrollArea* scrolling_top(QWidget* window, QVBoxLayout* controls) {
    auto* area = new QScrollArea(window);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setBackgroundRole(QPalette::Window);
    auto* content = new QWidget(area);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(controls);
    column->addStretch(1);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// The window's column: top controls stack downwards from the top edge,
// bottom controls go against the bottom edge, each above those placed
// before it; the height no band needs lies between the two. The top
// controls scroll when the window is too short for them, so that the
// bottom ones (the bar and the status line) always stay in view.
class Bands {
public:
    explicit Bands(QWidget* window) {
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        top_->setSpacing(0);
        bottom_->setSpacing(0);
        column->addWidget(scrolling_top(window, top_), 1);
        column->addLayout(bottom_);
    }
    void top(QWidget* control, Padding padding, Width width) {
        top_->addLayout(band(control, padding, width));
    }
    // A band that takes no room while hidden, padding included, unlike a
    // band whose control alone is hidden; returns it, to be shown and
    // hidden in place of the control.
    QWidget* top_hideable(QWidget* control, Padding padding, Width width) {
        auto* holder = new QWidget(control->parentWidget());
        holder->setLayout(band(control, padding, width));
        top_->addWidget(holder);
        return holder;
    }
    void bottom(QWidget* control, Padding padding, Width width) {
        bottom_->insertLayout(0, band(control, padding, width));
    }

private:
    QVBoxLayout* top_ = new QVBoxLayout;
    QVBoxLayout* bottom_ = new QVBoxLayout;
};

// A caption above the control it names, centred, with room above it.
QLabel* caption(const QString& text, QWidget* window, Bands& bands) {
    QLabel* label = plain_label(text, window);
    bands.top(label, {0, 15, 5}, Width::centred);
    return label;
}

// A centred push button that calls `handler` of `gui` when pressed.
QPushButton* button(const QString& text, VideoConverterGUI& gui,
                    void (VideoConverterGUI::*handler)(), Padding padding, Bands& bands) {
    QPushButton* pushed = push_button(text, gui.master);
    bands.top(pushed, padding, Width::centred);
    QObject::connect(pushed, &QPushButton::clicked, &gui, handler);
    return pushed;
}

void build_status_and_bar(VideoConverterGUI& gui, Bands& bands) {
    gui.status_label = new ElidedLabel(QString(), Qt::ElideRight, gui.master);
    gui.status_label->setAlignment(Qt::AlignCenter);
    // Its band ends at the window's edge; the margin keeps the text off it.
    gui.status_label->setContentsMargins(0, 2, 0, 4);
    bind_label(*gui.status_label, *gui.status_var);
    bands.bottom(gui.status_label, {10, 5, 0}, Width::fill);

    gui.progress = new ProgressBar(gui.master);
    bands.bottom(gui.progress, {10, 0, 10}, Width::fill);
    gui.progress->set_value(0.0);
}

void build_source_controls(VideoConverterGUI& gui, Bands& bands) {
    QWidget* master = gui.master;
    gui.mode_switch = new ToggleSwitch(window_text::dark_mode, master);
    bands.top(gui.mode_switch, {20, 10, 10}, Width::left);
    gui.mode_switch->setChecked(true);
    QObject::connect(gui.mode_switch, &ToggleSwitch::toggled, &gui,
                     &VideoConverterGUI::toggle_mode);

    gui.label = plain_label(window_text::prompt, master);
    bands.top(gui.label, {0, 10, 5}, Width::centred);

    gui.filepath_label = path_label(window_text::no_file_selected, master);
    bands.top(gui.filepath_label, {20, 5, 5}, Width::fill);

    gui.file_list = new BatchListView(*new BatchListModel(&gui), master);
    bands.top_hideable(gui.file_list, {20, 5, 5}, Width::fill)->hide();

    gui.browse_button =
        button(window_text::browse, gui, &VideoConverterGUI::browse_file, {0, 5, 5}, bands);

    gui.url_label = caption(window_text::url_caption, master, bands);

    gui.url_entry = new QLineEdit(master);
    gui.url_entry->setPlaceholderText(window_text::url_placeholder);
    // Drops anywhere in the window follow one rule (see eventFilter), so
    // the entry does not take dropped text itself.
    gui.url_entry->setAcceptDrops(false);
    bands.top(gui.url_entry, {20, 5, 5}, Width::fill);
}

void build_option_menus(VideoConverterGUI& gui, Bands& bands) {
    QWidget* master = gui.master;
    gui.quality_label = caption(window_text::quality_caption, master, bands);

    gui.quality_var = new TextValue(QString::fromStdString(config::DEFAULT_QUALITY_LEVEL), &gui);
    gui.quality_menu = option_menu(config::quality_levels(), *gui.quality_var, master);
    bands.top(gui.quality_menu, {0, 5, 5}, Width::centred);

    gui.cookies_label = caption(window_text::cookies_caption, master, bands);

    gui.cookies_var = new TextValue(QString::fromStdString(config::NO_COOKIES_BROWSER), &gui);
    gui.cookies_menu = option_menu(config::COOKIES_BROWSERS, *gui.cookies_var, master);
    bands.top(gui.cookies_menu, {0, 5, 5}, Width::centred);
}

void build_output_and_job_buttons(VideoConverterGUI& gui, Bands& bands) {
    QWidget* master = gui.master;
    gui.output_dir_label = caption(window_text::output_dir_caption, master, bands);
    gui.output_dir_button = button(window_text::select_directory, gui,
                                   &VideoConverterGUI::select_output_dir, {0, 5, 5}, bands);

    gui.output_dir_path_label = path_label(window_text::no_directory_selected, master);
    bands.top(gui.output_dir_path_label, {20, 5, 5}, Width::fill);

    gui.convert_button =
        button(window_text::convert, gui, &VideoConverterGUI::convert, {0, 20, 5}, bands);
    gui.cancel_button =
        button(window_text::cancel, gui, &VideoConverterGUI::cancel_conversion, {0, 5, 5}, bands);
    gui.cancel_button->setEnabled(false);
}

} // namespace

VideoConverterGUI::VideoConverterGUI(QWidget* master_window, Dialogs& dialogs, JobQueue& jobs)
    : master(master_window), dialogs_(dialogs), jobs_(jobs) {
    master->setWindowTitle(window_text::title);
    master->resize(450, 700);
    // Process-wide, and before the first control exists.
    apply_appearance(Appearance::dark);

    status_var = new TextValue(window_text::ready, this);
    Bands bands(master);
    build_status_and_bar(*this, bands);
    build_source_controls(*this, bands);
    build_option_menus(*this, bands);
    build_output_and_job_buttons(*this, bands);
    prepare_window_access(*this);
    desktop_notice_ = new DesktopNotice(this);
    connect(progress, &ProgressBar::value_changed, desktop_notice_, &DesktopNotice::bar_value);

    master->setAcceptDrops(true);
    master->installEventFilter(this);
    // Files dropped onto the list choose them as anywhere in the window.
    file_list->viewport()->installEventFilter(this);
    const BatchListModel* listed = &file_list->rows();
    connect(listed, &QAbstractItemModel::rowsInserted, this, &VideoConverterGUI::show_listed_files);
    connect(listed, &QAbstractItemModel::rowsRemoved, this, &VideoConverterGUI::show_listed_files);
    connect(listed, &QAbstractItemModel::rowsMoved, this, &VideoConverterGUI::show_listed_files);
}

void VideoConverterGUI::toggle_mode() {
    apply_appearance(mode_switch->isChecked() ? Appearance::dark : Appearance::light);
}

void VideoConverterGUI::browse_file() {
    choose_sources(chosen_sources(dialogs_.open_files(master)));
}

void VideoConverterGUI::choose_sources(const QStringList& files) {
    if (files.isEmpty() || file_list->rows().add_to_batch(files))
        return;
    if (files.size() == 1) {
        show_source_text(files.front());
        return;
    }
    file_list->rows().set_files(files);
    show_list(true);
    show_listed_files();
}

void VideoConverterGUI::show_source_text(const QString& text) {
    chosen_summary_.clear();
    show_list(false);
    if (file_list->rows().rowCount() > 0)
        file_list->rows().clear();
    filepath_label->setText(text);
    filepath_label->setToolTip({});
    filepath_label->setAccessibleDescription({});
}

void VideoConverterGUI::show_list(bool shown) {
    // The list's band, with its padding.
    file_list->parentWidget()->setVisible(shown);
}

void VideoConverterGUI::show_listed_files() {
    const QStringList files = file_list->rows().files();
    if (files.isEmpty()) {
        show_source_text(window_text::no_file_selected);
        return;
    }
    // One file left of several keeps its list, which may have the focus.
    chosen_summary_ = files.size() == 1 ? files.front() : selection_summary(files);
    filepath_label->setText(chosen_summary_);
    filepath_label->setToolTip(plain_tooltip(files.join(u'\n')));
    filepath_label->setAccessibleDescription(files.join(u'\n'));
}

bool VideoConverterGUI::lists_sources() const {
    return file_list->rows().rowCount() > 0 && filepath_label->text() == chosen_summary_;
}

QStringList VideoConverterGUI::shown_sources() const {
    if (lists_sources())
        return file_list->rows().files();
    const QString shown = filepath_label->text();
    if (shown.isEmpty() || shown == window_text::no_file_selected ||
        shown == window_text::using_url)
        return {};
    return {shown};
}

void VideoConverterGUI::select_output_dir() {
    const QString path = dialogs_.choose_directory(master);
    if (!path.isEmpty())
        output_dir_path_label->setText(path);
}

bool VideoConverterGUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched != master && watched != file_list->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent is a QDragMoveEvent.
        // A folder is read once, when the drag enters.
        auto& drag = *static_cast<QDragMoveEvent*>(event);
        // The list's own rows, dragged to another place in it.
        if (drag.source() == file_list)
            return false;
        if (event->type() == QEvent::DragEnter)
            drag_chooses_ = !dropped_sources(drag.mimeData()).isEmpty();
        if (!drag_chooses_ || !accept_as_copy(drag))
            drag.ignore();
        return true;
    }
    case QEvent::Drop: {
        auto& drop = *static_cast<QDropEvent*>(event);
        if (drop.source() == file_list)
            return false;
        const QStringList files = dropped_sources(drop.mimeData());
        if (!files.isEmpty() && accept_as_copy(drop))
            choose_sources(files);
        else
            drop.ignore();
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
