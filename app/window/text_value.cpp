/*
 * Keeps labels and menus in step with a text through signals. A value set by code selects the
 * menu's entry, whose index change calls set() again with an equal text, and the round ends there.
 */
#include "window/text_value.h"

#include <QComboBox>
#include <QLabel>

TextValue::TextValue(const QString& initial, QObject* parent) : QObject(parent), text_(initial) {}

void TextValue::set(const QString& text) {
    if (text == text_)
        return;
    // Stored before the signal, so that a nested set() from the menu finds the text equal.
    text_ = text;
    emit changed(text_);
}

void bind_label(QLabel& label, TextValue& value) {
    label.setTextFormat(Qt::PlainText);
    label.setText(value.get());
    QObject::connect(&value, &TextValue::changed, &label, &QLabel::setText);
}

namespace {

void show_entry(QComboBox& menu, const QString& text) {
    menu.setCurrentIndex(menu.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

} // namespace

void bind_option_menu(QComboBox& menu, TextValue& value) {
    show_entry(menu, value.get());
    QObject::connect(&value, &TextValue::changed, &menu,
                     [&menu](const QString& text) { show_entry(menu, text); });
    QObject::connect(&menu, &QComboBox::currentIndexChanged, &value, [&menu, &value](int index) {
        // Index -1 means no entry is selected; the value keeps its text.
        if (index >= 0) {
            value.set(menu.itemText(index));
        }
    });
}
