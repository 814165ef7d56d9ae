#pragma once
// The dialogs the window opens. They sit behind this interface so that the
// window can be driven without a person answering them; QtDialogs is the
// real one. Every call is made on the UI thread, is modal and returns once
// the dialog is dismissed.

#include <QString>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A file to open, chosen with no filter, start folder or title of our
    // own; empty when the dialog was cancelled.
    virtual QString open_file(QWidget* parent) = 0;
    // A folder; empty when the dialog was cancelled.
    virtual QString choose_directory(QWidget* parent) = 0;
    // Messages are shown as plain text, markup included.
    virtual void show_info(QWidget* parent, const QString& title, const QString& message) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& message) = 0;
    // The message of a finished conversion: `message` as it is, the path of
    // the file written in its details (and the downloaded source's, when
    // `downloaded_path` is not empty), and a "Show in Folder" button beside
    // OK, which is about the file written. True when the user chose "Show
    // in Folder".
    virtual bool show_success(QWidget* parent, const QString& title, const QString& message,
                              const QString& output_path, const QString& downloaded_path) = 0;
};

// The details of the Success message: the path of the file written alone,
// or, after a download, both files with their captions.
QString success_details(const QString& output_path, const QString& downloaded_path);

class QtDialogs final : public Dialogs {
public:
    QString open_file(QWidget* parent) override;
    QString choose_directory(QWidget* parent) override;
    void show_info(QWidget* parent, const QString& title, const QString& message) override;
    void show_error(QWidget* parent, const QString& title, const QString& message) override;
    bool show_success(QWidget* parent, const QString& title, const QString& message,
                      const QString& output_path, const QString& downloaded_path) override;
};
