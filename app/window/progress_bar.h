#pragma once
// The window's progress bar: a fraction from 0 to 1 shown with its
// percentage (determinate), or Qt's busy animation while the length of the
// work is unknown (indeterminate). Once the job knows how long the rest will
// take, the percentage is followed by that time ("42% · 0:12 left").

#include <chrono>
#include <optional>
#include <QWidget>

class QProgressBar;

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { determinate, indeterminate };

    explicit ProgressBar(QWidget* parent = nullptr);

    // Values outside 0..1 are limited to that range.
    void set_value(double value);
    // A new mode takes back the time left: it belonged to the work before.
    void set_mode(Mode mode);
    // Shown with the percentage in determinate mode; nothing shows the
    // percentage alone.
    void set_time_left(std::optional<std::chrono::seconds> left);
    // The busy animation runs while the bar is started and in indeterminate
    // mode. A stopped bar, or one in determinate mode, shows its value.
    void start();
    void stop();

    double value() const { return value_; }
    Mode mode() const { return mode_; }
    std::optional<std::chrono::seconds> time_left() const { return time_left_; }
    bool animating() const { return animating_; }
    // The Qt bar that does the drawing.
    const QProgressBar& bar() const { return *bar_; }

signals:
    // The value has changed (to `value`, within 0..1).
    void value_changed(double value);

private:
    void refresh();

    QProgressBar* bar_;
    double value_ = 0.0;
    Mode mode_ = Mode::determinate;
    std::optional<std::chrono::seconds> time_left_;
    bool animating_ = false;
};
