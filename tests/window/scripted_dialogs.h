#pragma once
// Dialogs answered by the test: prepared answers for the choosers, and a
// record of every dialog that was opened.

#include "window/dialogs.h"

#include <deque>
#include <functional>
#include <QString>
#include <QWidget>
#include <vector>

struct DialogCall {
    enum class Kind { open_file, choose_directory, info, error };
    Kind kind;
    QWidget* parent;
    QString title;
    QString message;
    QString output_path;     // a success message's only (of kind info)
    QString downloaded_path; // a success message's only, after a download
};

class ScriptedDialogs final : public Dialogs {
public:
    std::deque<QString> file_answers;
    std::deque<QString> directory_answers;
    std::vector<DialogCall> calls;
    // Runs while a message dialog is "open", before it is dismissed.
    std::function<void(const DialogCall&)> while_open;
    // How success messages are dismissed: with "Show in Folder", or OK.
    bool choose_show_in_folder = false;

    QString open_file(QWidget* parent) override {
        calls.push_back({DialogCall::Kind::open_file, parent, {}, {}, {}, {}});
        return next(file_answers);
    }
    QString choose_directory(QWidget* parent) override {
        calls.push_back({DialogCall::Kind::choose_directory, parent, {}, {}, {}, {}});
        return next(directory_answers);
    }
    void show_info(QWidget* parent, const QString& title, const QString& message) override {
        calls.push_back({DialogCall::Kind::info, parent, title, message, {}, {}});
        if (while_open)
            while_open(DialogCall(calls.back()));
    }
    void show_error(QWidget* parent, const QString& title, const QString& message) override {
        calls.push_back({DialogCall::Kind::error, parent, title, message, {}, {}});
        if (while_open)
            while_open(DialogCall(calls.back()));
    }

    bool show_success(QWidget* parent, const QString& title, const QString& message,
                      const QString& output_path, const QString& downloaded_path) override {
        calls.push_back(
            {DialogCall::Kind::info, parent, title, message, output_path, downloaded_path});
        if (while_open)
            while_open(DialogCall(calls.back()));
        return choose_show_in_folder;
    }

private:
    // An unprepared question is answered as if the dialog was cancelled.
    static QString next(std::deque<QString>& answers) {
        if (answers.empty())
            return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
