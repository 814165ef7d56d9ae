#include "window/gui.h"

#include "window/appearance.h"
#include "window/dialogs.h"
#include "window/elided_label.h"
#include "window/progress_bar.h"
#include "window/text_value.h"
#include "window/toggle_switch.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const QString NO_FILE_SELECTED = QStringLiteral("No file selected");
const QString NO_DIRECTORY_SELECTED = QStringLiteral("No directory selected");

const QStringList QUALITY_LEVELS{"low", "medium", "high", "archive"};
const QStringList BROWSER_NAMES{"none",    "brave", "chrome", "chromium", "edge",
                                "firefox", "opera", "safari", "vivaldi",  "whale"};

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

QComboBox* option_menu(const QStringList& entries, TextValue& value, QWidget* parent) {
    auto* menu = new QComboBox(parent);
    menu->setEditable(false);
    menu->addItems(entries);
    menu->setMinimumWidth(MIN_BUTTON_WIDTH);
    bind_option_menu(*menu, value);
    return menu;
}

// The file a drop would choose: exactly one URL, naming a local file that
// is not a folder. Empty for anything else.
QString dropped_file(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return {};
    }
    QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        return {};
    }
    return path;
}

// Takes the drop as a copy (or a link) of the file, never as a move, so
// the file manager leaves the file where it is. False when the source
// offers neither.
bool accept_as_copy(QDropEvent& event) {
    const Qt::DropActions possible = event.possibleActions();
    if (possible.testFlag(Qt::CopyAction)) {
        event.setDropAction(Qt::CopyAction);
    } else if (possible.testFlag(Qt::LinkAction)) {
        event.setDropAction(Qt::LinkAction);
    } else {
        return false;
    }
    event.accept();
    return true;
}

} // namespace

VideoConverterGUI::VideoConverterGUI(QWidget* master_window, Dialogs& dialogs)
    : master(master_window), dialogs_(dialogs) {
    master->setWindowTitle(QStringLiteral("Video Converter"));
    master->resize(450, 700);
    // Process-wide, and before the first control exists.
    apply_appearance(Appearance::dark);

    status_var = new TextValue(QStringLiteral("Ready"), this);

    auto* column = new QVBoxLayout(master);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QVBoxLayout;
    top->setSpacing(0);
    auto* bottom = new QVBoxLayout;
    bottom->setSpacing(0);
    column->addLayout(top);
    column->addStretch(1);
    column->addLayout(bottom);
    // Bottom controls go against the bottom edge, each above the ones
    // placed before it; top controls stack downwards.
    const auto place_bottom = [bottom](QWidget* control, Padding padding, Width width) {
        bottom->insertLayout(0, band(control, padding, width));
    };
    const auto place_top = [top](QWidget* control, Padding padding, Width width) {
        top->addLayout(band(control, padding, width));
    };

    status_label = new ElidedLabel(QString(), Qt::ElideRight, master);
    status_label->setAlignment(Qt::AlignCenter);
    // Its band ends at the window's edge; the margin keeps the text off it.
    status_label->setContentsMargins(0, 2, 0, 4);
    bind_label(*status_label, *status_var);
    place_bottom(status_label, {10, 5, 0}, Width::fill);

    progress = new ProgressBar(master);
    place_bottom(progress, {10, 0, 10}, Width::fill);
    progress->set_value(0.0);

    mode_switch = new ToggleSwitch(QStringLiteral("Dark Mode"), master);
    place_top(mode_switch, {20, 10, 10}, Width::left);
    mode_switch->setChecked(true);
    connect(mode_switch, &ToggleSwitch::toggled, this, &VideoConverterGUI::toggle_mode);

    label = plain_label(QStringLiteral("Select video file or enter URL:"), master);
    place_top(label, {0, 10, 5}, Width::centred);

    filepath_label = path_label(NO_FILE_SELECTED, master);
    place_top(filepath_label, {20, 5, 5}, Width::fill);

    browse_button = push_button(QStringLiteral("Browse"), master);
    place_top(browse_button, {0, 5, 5}, Width::centred);
    connect(browse_button, &QPushButton::clicked, this, &VideoConverterGUI::browse_file);

    url_label = plain_label(QStringLiteral("URL:"), master);
    place_top(url_label, {0, 15, 5}, Width::centred);

    url_entry = new QLineEdit(master);
    url_entry->setPlaceholderText(QStringLiteral("https://..."));
    // Drops anywhere in the window follow one rule (see eventFilter), so
    // the entry does not take dropped text itself.
    url_entry->setAcceptDrops(false);
    place_top(url_entry, {20, 5, 5}, Width::fill);

    quality_label = plain_label(QStringLiteral("Quality:"), master);
    place_top(quality_label, {0, 15, 5}, Width::centred);

    quality_var = new TextValue(QStringLiteral("medium"), this);
    quality_menu = option_menu(QUALITY_LEVELS, *quality_var, master);
    place_top(quality_menu, {0, 5, 5}, Width::centred);

    cookies_label = plain_label(QStringLiteral("Cookies from Browser:"), master);
    place_top(cookies_label, {0, 15, 5}, Width::centred);

    cookies_var = new TextValue(QStringLiteral("none"), this);
    cookies_menu = option_menu(BROWSER_NAMES, *cookies_var, master);
    place_top(cookies_menu, {0, 5, 5}, Width::centred);

    output_dir_label = plain_label(QStringLiteral("Output Directory:"), master);
    place_top(output_dir_label, {0, 15, 5}, Width::centred);

    output_dir_button = push_button(QStringLiteral("Select Directory"), master);
    place_top(output_dir_button, {0, 5, 5}, Width::centred);
    connect(output_dir_button, &QPushButton::clicked, this, &VideoConverterGUI::select_output_dir);

    output_dir_path_label = path_label(NO_DIRECTORY_SELECTED, master);
    place_top(output_dir_path_label, {20, 5, 5}, Width::fill);

    convert_button = push_button(QStringLiteral("Convert"), master);
    place_top(convert_button, {0, 20, 5}, Width::centred);
    connect(convert_button, &QPushButton::clicked, this, &VideoConverterGUI::convert);

    cancel_button = push_button(QStringLiteral("Cancel"), master);
    cancel_button->setEnabled(false);
    place_top(cancel_button, {0, 5, 5}, Width::centred);
    connect(cancel_button, &QPushButton::clicked, this, &VideoConverterGUI::cancel_conversion);

    master->setAcceptDrops(true);
    master->installEventFilter(this);
}

void VideoConverterGUI::toggle_mode() {
    apply_appearance(mode_switch->isChecked() ? Appearance::dark : Appearance::light);
}

void VideoConverterGUI::browse_file() {
    const QString path = dialogs_.open_file(master);
    if (!path.isEmpty()) {
        filepath_label->setText(path);
    }
}

void VideoConverterGUI::select_output_dir() {
    const QString path = dialogs_.choose_directory(master);
    if (!path.isEmpty()) {
        output_dir_path_label->setText(path);
    }
}

bool VideoConverterGUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched != master) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent is a QDragMoveEvent.
        auto& drag = *static_cast<QDragMoveEvent*>(event);
        if (dropped_file(drag.mimeData()).isEmpty() || !accept_as_copy(drag)) {
            drag.ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto& drop = *static_cast<QDropEvent*>(event);
        const QString path = dropped_file(drop.mimeData());
        if (!path.isEmpty() && accept_as_copy(drop)) {
            filepath_label->setText(path);
        } else {
            drop.ignore();
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
