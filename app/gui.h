#pragma once
// The main window's controller. It builds the controls into the top-level
// window it is given, keeps them as public members (the conversion job
// reads and drives them) and handles the switch, the two choosers and file
// drops. It is a QObject so that other threads can queue work to it.

#include <QObject>

class Dialogs;
class ElidedLabel;
class ProgressBar;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TextValue;
class ToggleSwitch;

class VideoConverterGUI : public QObject {
    Q_OBJECT
public:
    // Builds every control into `master`, titles and sizes it; shows nothing.
    // `dialogs` must outlive this object.
    VideoConverterGUI(QWidget* master, Dialogs& dialogs);

    // Members in creation order. The widgets belong to `master`; the text
    // values belong to this object.
    QWidget* master;
    TextValue* status_var = nullptr;
    ElidedLabel* status_label = nullptr;
    ProgressBar* progress = nullptr;
    ToggleSwitch* mode_switch = nullptr;
    QLabel* label = nullptr;
    ElidedLabel* filepath_label = nullptr;
    QPushButton* browse_button = nullptr;
    QLabel* url_label = nullptr;
    QLineEdit* url_entry = nullptr;
    QLabel* quality_label = nullptr;
    TextValue* quality_var = nullptr;
    QComboBox* quality_menu = nullptr;
    QLabel* cookies_label = nullptr;
    TextValue* cookies_var = nullptr;
    QComboBox* cookies_menu = nullptr;
    QLabel* output_dir_label = nullptr;
    QPushButton* output_dir_button = nullptr;
    ElidedLabel* output_dir_path_label = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* cancel_button = nullptr;


public slots:
    // The switch was flipped: on is the dark appearance, off the light one.
    void toggle_mode();
    // "Browse": a non-empty answer of the file dialog becomes the file label.
    void browse_file();
    // "Select Directory": a non-empty answer becomes the output folder label.
    void select_output_dir();
    // "Convert" and "Cancel": the conversion job.
    void convert();
    void cancel_conversion();

protected:
    // Drops of a single local file onto the window choose that file.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Dialogs& dialogs_;
};
