#include "window/dialogs.h"

#include "window/window_texts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// More lines than a message box shows on a screen without growing past
// it (the failures of a job of many files).
constexpr qsizetype LONGEST_MESSAGE_LINES = 30;

// Built by hand: the static QMessageBox helpers guess the text format and
// would render markup in a path or a log line. A message too long for the
// screen shows its first paragraph, and the whole in the details, which
// scroll.
void prepare_message(QMessageBox& box, const QString& message) {
    box.setTextFormat(Qt::PlainText);
    if (message.count(u'\n') < LONGEST_MESSAGE_LINES) {
        box.setText(message);
        return;
    }
    box.setText(message.section(QStringLiteral("\n\n"), 0, 0));
    box.setDetailedText(message);
}

void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                  const QString& message) {
    QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent);
    prepare_message(box, message);
    box.exec();
}

} // namespace

QStringList QtDialogs::open_files(QWidget* parent) {
    return QFileDialog::getOpenFileNames(parent);
}

QString QtDialogs::choose_directory(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent);
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& message) {
    show_message(parent, QMessageBox::Information, title, message);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    show_message(parent, QMessageBox::Critical, title, message);
}

bool QtDialogs::show_success(QWidget* parent, const QString& title, const QString& message,
                             const QString& details) {
    QMessageBox box(QMessageBox::Information, title, QString(), QMessageBox::Ok, parent);
    prepare_message(box, message);
    // The details are plain text by nature (a read-only text field).
    box.setDetailedText(details);
    const QPushButton* show_in_folder =
        box.addButton(window_text::show_in_folder, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == show_in_folder;
}
