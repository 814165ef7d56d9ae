#pragma once
// The dialogs the window opens. They sit behind this interface so that the
// window can be driven without a person answering them; QtDialogs is the
// real one. Every call is made on the UI thread, is modal and returns once
// the dialog is dismissed.

#include <QString>
#include <QStringList>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The files to open, one or several, chosen with no filter, start
    // folder or title of our own; empty when the dialog was cancelled.
    virtual QStringList open_files(QWidget* parent) = 0;
    // A folder; empty when the dialog was cancelled.
    virtual QString choose_directory(QWidget* parent) = 0;
    // Messages are shown as plain text, markup included.
    virtual void show_info(QWidget* parent, const QString& title, const QString& message) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& message) = 0;
    // The message of a finished conversion: `message` as it is, `details`
    // (the file written, its size) in its details, and a "Show in Folder"
    // button beside OK. True when the user chose "Show in Folder".
    virtual bool show_success(QWidget* parent, const QString& title, const QString& message,
                              const QString& details) = 0;
};

class QtDialogs final : public Dialogs {
public:
    QStringList open_files(QWidget* parent) override;
    QString choose_directory(QWidget* parent) override;
    void show_info(QWidget* parent, const QString& title, const QString& message) override;
    void show_error(QWidget* parent, const QString& title, const QString& message) override;
    bool show_success(QWidget* parent, const QString& title, const QString& message,
                      const QString& details) override;
};
