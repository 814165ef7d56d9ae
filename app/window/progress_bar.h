#pragma once
// The window's progress bar: a fraction from 0 to 1 shown with its
// percentage (determinate), or Qt's busy animation while the length of the
// work is unknown (indeterminate).

#include <QWidget>

class QProgressBar;

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { determinate, indeterminate };

    explicit ProgressBar(QWidget* parent = nullptr);

    // Values outside 0..1 are limited to that range.
    void set_value(double value);
    void set_mode(Mode mode);
    // The busy animation runs while the bar is started and in indeterminate
    // mode. A stopped bar, or one in determinate mode, shows its value.
    void start();
    void stop();

    double value() const { return value_; }
    Mode mode() const { return mode_; }
    bool animating() const { return animating_; }
    // The Qt bar that does the drawing.
    const QProgressBar& bar() const { return *bar_; }

private:
    void refresh();

    QProgressBar* bar_;
    double value_ = 0.0;
    Mode mode_ = Mode::determinate;
    bool animating_ = false;
};
