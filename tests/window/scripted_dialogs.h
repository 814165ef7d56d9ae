#pragma once
// Dialogs answered by the test: prepared answers for the choosers, and a
// record of every dialog that was opened.

#include "window/dialogs.h"

#include <deque>
#include <functional>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

struct DialogCall {
    enum class Kind { open_file, choose_directory, info, error };
    Kind kind;
    QWidget* parent;
    QString title;
    QString message;
    QString details; // a success message's only (of kind info): the file and its size
};

class ScriptedDialogs final : public Dialogs {
public:
    // One file (a path; empty: cancelled) or several.
    struct Files {
        Files(const QString& one) : paths(one.isEmpty() ? QStringList() : QStringList{one}) {}
        Files(const char* one) : Files(QString::fromUtf8(one)) {}
        Files(QStringList several) : paths(std::move(several)) {}
        QStringList paths;
    };
    std::deque<Files> file_answers;
    std::deque<QString> directory_answers;
    std::vector<DialogCall> calls;
    // Runs while a message dialog is "open", before it is dismissed.
    std::function<void(const DialogCall&)> while_open;
    // How success messages are dismissed: with "Show in Folder", or OK.
    bool choose_show_in_folder = false;

    QStringList open_files(QWidget* parent) override {
        calls.push_back({DialogCall::Kind::open_file, parent, {}, {}, {}});
        if (file_answers.empty())
            return {};
        Files answer = file_answers.front();
        file_answers.pop_front();
        return answer.paths;
    }
    QString choose_directory(QWidget* parent) override {
        calls.push_back({DialogCall::Kind::choose_directory, parent, {}, {}, {}});
        return next(directory_answers);
    }
    void show_info(QWidget* parent, const QString& title, const QString& message) override {
        calls.push_back({DialogCall::Kind::info, parent, title, message, {}});
        if (while_open)
            while_open(DialogCall(calls.back()));
    }
    void show_error(QWidget* parent, const QString& title, const QString& message) override {
        calls.push_back({DialogCall::Kind::error, parent, title, message, {}});
        if (while_open)
            while_open(DialogCall(calls.back()));
    }

    bool show_success(QWidget* parent, const QString& title, const QString& message,
                      const QString& details) override {
        calls.push_back({DialogCall::Kind::info, parent, title, message, details});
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
