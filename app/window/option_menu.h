#pragma once
// The window's option menus (quality, browser): Qt's QComboBox, under a type
// of the window's own so that the window's access rules can tell them
// apart; each is named for screen readers after its caption (see
// prepare_window_access).

#include <QComboBox>

class OptionMenu : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
};
