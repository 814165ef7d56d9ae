#pragma once
// An on/off switch: a rounded track with a sliding knob and a text beside
// it. It is a checkable button, so clicks, the space key and `toggled` work
// as with any Qt button.

#include <QAbstractButton>

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QRect track_rect() const;

    // The focus ring shows only when the keyboard brought the focus here,
    // not after a click.
    bool keyboard_focus_ = false;
};
