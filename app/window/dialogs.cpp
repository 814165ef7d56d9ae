#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                  const QString& message) {
    // Built by hand: the static QMessageBox helpers guess the text format
    // and would render markup in a path or a log line.
    QMessageBox box(icon, title, QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.exec();
}

} // namespace

QString QtDialogs::open_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent);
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
