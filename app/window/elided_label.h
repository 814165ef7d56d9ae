#pragma once
// A one-line plain-text label for texts that may be longer than the window
// is wide, such as paths and error descriptions. text() always gives the
// whole text back; only the painting leaves out a part, marked with "…", and
// the tooltip then shows the whole text.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, Qt::TextElideMode elide_mode, QWidget* parent = nullptr);

    // The text as painted at the label's current width. Line breaks in the
    // text are painted as spaces.
    QString displayed_text() const;

    // The label asks for the room of its whole text but can shrink to a few
    // characters, so that a long text never widens the window.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString one_line() const;

    Qt::TextElideMode elide_mode_;
};
