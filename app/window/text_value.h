#pragma once
// An observable text, and the two ways the window shows one: a label that
// always reads the current text, and an option menu that shows the chosen
// entry and writes the user's pick back.

#include <QObject>
#include <QString>

class QComboBox;
class QLabel;

class TextValue : public QObject {
    Q_OBJECT
public:
    explicit TextValue(const QString& initial, QObject* parent = nullptr);

    QString get() const { return text_; }

public slots:
    // Emits `changed` only when the text actually changes, so two-way
    // bindings settle after one round.
    void set(const QString& text);

signals:
    void changed(const QString& text);

private:
    QString text_;
};

// The label shows `value` from now on, as plain text.
void bind_label(QLabel& label, TextValue& value);

// The menu shows the entry equal to `value` (none when it offers no such
// entry), and picking an entry sets `value` to that entry's text.
void bind_option_menu(QComboBox& menu, TextValue& value);
