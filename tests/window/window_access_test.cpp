// The window from the keyboard, for screen readers and in a small space:
// where the focus starts, what Return and Enter press, the edges and focus
// ring as painted, the names and change events that screen readers get,
// a window shorter than its controls, and the icon.

#include "job/job_queue.h"
#include "scripted_dialogs.h"
#include "window/appearance.h"
#include "window/batch_list_view.h"
#include "window/elided_label.h"
#include "window/gui.h"
#include "window/progress_bar.h"
#include "window/text_value.h"
#include "window/toggle_switch.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

namespace {

std::string str(const QString& text) {
    return text.toStdString();
}

class WindowAccess : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.layout()->activate();
    }
    void TearDown() override {
        apply_appearance(Appearance::dark);
        QCoreApplication::sendPostedEvents();
    }

    // Moves the focus with the Tab key, as a user would, until `control`
    // has it. False when it never comes there.
    bool tab_to(QWidget* control) {
        for (int presses = 0; presses < 30; ++presses) {
            if (QApplication::focusWidget() == control)
                return true;
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key_Tab);
        }
        return QApplication::focusWidget() == control;
    }

    void use_appearance(Appearance appearance) {
        gui.mode_switch->setChecked(appearance == Appearance::dark);
        QCoreApplication::sendPostedEvents();
    }

    QWidget window;
    ScriptedDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui{&window, dialogs, jobs};
};

// ---- Keyboard ------------------------------------------------------------

TEST_F(WindowAccess, FocusStartsOnTheFirstControlAndTabVisitsEveryInputInOrder) {
    EXPECT_EQ(QApplication::focusWidget(), gui.mode_switch);
    const std::vector<QWidget*> order{gui.browse_button, gui.url_entry,         gui.quality_menu,
                                      gui.cookies_menu,  gui.output_dir_button, gui.convert_button,
                                      gui.mode_switch};
    for (QWidget* control : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control) << control->metaObject()->className();
    }
}

struct KeyCase {
    const char* focused; // member of the control with the focus
    Qt::Key key;
    const char* pressed; // the button that must be pressed, or "" for none
};

QWidget* control_named(VideoConverterGUI& gui, const std::string& name) {
    const std::vector<std::pair<std::string, QWidget*>> controls{
        {"mode_switch", gui.mode_switch},       {"browse_button", gui.browse_button},
        {"url_entry", gui.url_entry},           {"quality_menu", gui.quality_menu},
        {"cookies_menu", gui.cookies_menu},     {"output_dir_button", gui.output_dir_button},
        {"convert_button", gui.convert_button}, {"cancel_button", gui.cancel_button},
    };
    for (const auto& [member, widget] : controls)
        if (member == name)
            return widget;
    return nullptr;
}

TEST_F(WindowAccess, ReturnAndEnterPressTheFocusedButtonOrElseConvert) {
    const KeyCase cases[] = {
        {"browse_button", Qt::Key_Return, "browse_button"},
        {"browse_button", Qt::Key_Enter, "browse_button"},
        {"output_dir_button", Qt::Key_Return, "output_dir_button"},
        {"output_dir_button", Qt::Key_Enter, "output_dir_button"},
        {"convert_button", Qt::Key_Return, "convert_button"},
        {"convert_button", Qt::Key_Enter, "convert_button"},
        {"cancel_button", Qt::Key_Return, "cancel_button"},
        {"cancel_button", Qt::Key_Enter, "cancel_button"},
        {"url_entry", Qt::Key_Return, "convert_button"},
        {"url_entry", Qt::Key_Enter, "convert_button"},
        {"quality_menu", Qt::Key_Return, "convert_button"},
        {"cookies_menu", Qt::Key_Enter, "convert_button"},
        {"mode_switch", Qt::Key_Return, "convert_button"},
    };
    EXPECT_TRUE(gui.convert_button->isDefault());
    for (const KeyCase& key_case : cases) {
        SCOPED_TRACE(std::string(key_case.focused) +
                     (key_case.key == Qt::Key_Return ? " Return" : " Enter"));
        QWidget* focused = control_named(gui, key_case.focused);
        QWidget* expected = control_named(gui, key_case.pressed);
        ASSERT_NE(focused, nullptr);
        // Cancel takes the keyboard only while a job could be cancelled.
        gui.cancel_button->setEnabled(focused == gui.cancel_button);
        ASSERT_TRUE(tab_to(focused));

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const std::vector<QPushButton*> buttons{gui.browse_button, gui.output_dir_button,
                                                gui.convert_button, gui.cancel_button};
        for (QPushButton* button : buttons)
            spies.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));
        const bool switch_was_on = gui.mode_switch->isChecked();
        const QString quality = gui.quality_menu->currentText();

        QTest::keyClick(focused, key_case.key);

        for (std::size_t i = 0; i < buttons.size(); ++i) {
            SCOPED_TRACE(str(buttons[i]->text()));
            EXPECT_EQ(spies[i]->count(), buttons[i] == expected ? 1 : 0);
        }
        EXPECT_EQ(gui.mode_switch->isChecked(), switch_was_on);
        EXPECT_EQ(str(gui.quality_menu->currentText()), str(quality));
    }
    // Nothing was chosen, so each Convert asked for a source.
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(str(dialogs.calls.back().message), "Please select a file or enter a URL.");
}

TEST_F(WindowAccess, ReturnDoesNothingWhileConvertIsDisabled) {
    gui.convert_button->setEnabled(false);
    ASSERT_TRUE(tab_to(gui.url_entry));
    QSignalSpy convert_clicks(gui.convert_button, &QAbstractButton::clicked);
    QTest::keyClick(gui.url_entry, Qt::Key_Return);
    EXPECT_EQ(convert_clicks.count(), 0);
    EXPECT_TRUE(dialogs.calls.empty());
}

// ---- Edges, focus ring and the default button, as painted ---------------

// The colour of the edge at the middle of the left side: of the first two
// pixels (the focus ring is two wide), the one that stands out most from
// the window.
QColor left_edge(const QImage& image, const QColor& window_colour) {
    QColor best = window_colour;
    const int y = image.height() / 2;
    for (int x = 0; x < 2 && x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (contrast_ratio(pixel, window_colour) > contrast_ratio(best, window_colour))
            best = pixel;
    }
    return best;
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

QImage painted(QWidget& control) {
    return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PaintedContrast : public WindowAccess, public ::testing::WithParamInterface<Appearance> {};

TEST_P(PaintedContrast, EdgesAndTheFocusRingStandOutFromTheWindow) {
    use_appearance(GetParam());
    const QPalette palette = palette_for(GetParam());
    const QColor window_colour = palette.color(QPalette::Window);
    ASSERT_EQ(window.palette().color(QPalette::Window), window_colour);

    struct Edged {
        const char* name;
        QWidget* control; // the one that takes the focus
        QWidget* drawn;   // the one whose edge is painted
    };
    auto* bar = gui.progress->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // Several files chosen: their list shows.
    gui.choose_sources({QStringLiteral("/videos/a.mp4"), QStringLiteral("/videos/b.mp4")});
    window.layout()->activate();
    const Edged controls[] = {
        {"URL entry", gui.url_entry, gui.url_entry},
        {"quality menu", gui.quality_menu, gui.quality_menu},
        {"cookies menu", gui.cookies_menu, gui.cookies_menu},
        {"Browse", gui.browse_button, gui.browse_button},
        {"Select Directory", gui.output_dir_button, gui.output_dir_button},
        {"Convert", gui.convert_button, gui.convert_button},
        {"list of files", gui.file_list, gui.file_list},
        {"empty progress bar", nullptr, bar},
    };
    for (const Edged& edged : controls) {
        SCOPED_TRACE(edged.name);
        if (edged.control != nullptr) {
            ASSERT_TRUE(tab_to(gui.mode_switch)); // focus elsewhere
        }
        const QColor edge = left_edge(painted(*edged.drawn), window_colour);
        EXPECT_GE(contrast_ratio(edge, window_colour), 3.0)
            << str(edge.name()) << " on " << str(window_colour.name());
        if (edged.control == nullptr)
            continue;
        ASSERT_TRUE(tab_to(edged.control));
        const QColor ring = left_edge(painted(*edged.drawn), window_colour);
        EXPECT_TRUE(near(ring, focus_ring_colour(palette)))
            << str(ring.name()) << " not " << str(focus_ring_colour(palette).name());
        EXPECT_GE(contrast_ratio(ring, window_colour), 3.0) << str(ring.name());
    }

    // The switch's track, off and on, in the middle between its two ends
    // where the knob never is.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        gui.mode_switch->blockSignals(true);
        gui.mode_switch->setChecked(on);
        gui.mode_switch->blockSignals(false);
        const QImage image = painted(*gui.mode_switch);
        const QColor track = image.pixelColor(image.height() - 4, image.height() / 2);
        EXPECT_GE(contrast_ratio(track, window_colour), 3.0) << str(track.name());
    }
}

TEST_P(PaintedContrast, ConvertIsFilledWithTheAccentAndKeepsReadableText) {
    use_appearance(GetParam());
    const QPalette palette = palette_for(GetParam());
    EXPECT_EQ(str(gui.convert_button->text()), "Convert");
    ASSERT_TRUE(tab_to(gui.url_entry));
    const QImage image = painted(*gui.convert_button);
    // Between the edge and the text.
    const QColor fill = image.pixelColor(6, image.height() / 2);
    EXPECT_TRUE(near(fill, palette.color(QPalette::Highlight))) << str(fill.name());
    EXPECT_GE(contrast_ratio(palette.color(QPalette::HighlightedText), fill), 4.5);
    // The text is painted in the accent's text colour.
    bool text_in_accent_text = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            text_in_accent_text =
                text_in_accent_text ||
                near(image.pixelColor(x, y), palette.color(QPalette::HighlightedText));
    EXPECT_TRUE(text_in_accent_text);

    // Another button keeps the ordinary look.
    const QImage browse = painted(*gui.browse_button);
    EXPECT_FALSE(near(browse.pixelColor(6, browse.height() / 2), fill));
}

INSTANTIATE_TEST_SUITE_P(BothAppearances, PaintedContrast,
                         ::testing::Values(Appearance::dark, Appearance::light),
                         [](const ::testing::TestParamInfo<Appearance>& param_info) {
                             return param_info.param == Appearance::dark ? "Dark" : "Light";
                         });

// ---- Screen readers ------------------------------------------------------

TEST_F(WindowAccess, ScreenReadersGetEveryInputByItsCaption) {
    struct Named {
        QWidget* control;
        QAccessible::Role role;
        const char* name;
    };
    const Named inputs[] = {
        {gui.mode_switch, QAccessible::CheckBox, "Dark Mode"},
        {gui.browse_button, QAccessible::Button, "Browse"},
        {gui.url_entry, QAccessible::EditableText, "URL"},
        {gui.quality_menu, QAccessible::ComboBox, "Quality"},
        {gui.cookies_menu, QAccessible::ComboBox, "Cookies from Browser"},
        {gui.output_dir_button, QAccessible::Button, "Select Directory"},
        {gui.convert_button, QAccessible::Button, "Convert"},
        {gui.cancel_button, QAccessible::Button, "Cancel"},
        {gui.progress->findChild<QProgressBar*>(), QAccessible::ProgressBar, "Progress"},
        {gui.status_label, QAccessible::StaticText, "Ready"},
    };
    for (const Named& input : inputs) {
        SCOPED_TRACE(input.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(input.control);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), input.role);
        EXPECT_EQ(str(iface->text(QAccessible::Name)), input.name);
    }
    QAccessibleInterface* quality = QAccessible::queryAccessibleInterface(gui.quality_menu);
    EXPECT_EQ(str(quality->text(QAccessible::Value)), "medium");
    EXPECT_EQ(gui.url_label->buddy(), gui.url_entry);

    // What readers hear when the status line and the bar change is
    // checked over AT-SPI with the real program (reader_test.py): Qt sends
    // no such events on the offscreen platform.
}

// ---- Small windows and the icon -----------------------------------------

TEST_F(WindowAccess, AWindowShorterThanItsControlsKeepsTheBarAndStatusLineInView) {
    // Far less than the controls' own height, as at a scale factor of 2 on
    // a 1080-pixel screen.
    window.resize(300, 260);
    window.layout()->activate();
    EXPECT_EQ(window.size(), QSize(300, 260));
    EXPECT_LT(window.minimumSizeHint().height(), 260);

    const QRect inside = window.rect();
    for (QWidget* kept :
         {static_cast<QWidget*>(gui.status_label), static_cast<QWidget*>(gui.progress)}) {
        const QRect box(kept->mapTo(&window, QPoint(0, 0)), kept->size());
        EXPECT_TRUE(inside.contains(box)) << kept->metaObject()->className();
        EXPECT_GE(box.height(), kept->minimumSizeHint().height());
    }
    // The keyboard brings the controls below into view.
    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(tab_to(gui.convert_button));
    const QRect convert(gui.convert_button->mapTo(area->viewport(), QPoint(0, 0)),
                        gui.convert_button->size());
    EXPECT_TRUE(area->viewport()->rect().contains(convert));
}

TEST_F(WindowAccess, TheWindowShowsTheProgramsIcon) {
    // It comes just after the window's first paint.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window.windowIcon().isNull(); }));
    const QIcon icon = window.windowIcon();
    // Drawn from the SVG at any size: the SVG plugin is there.
    for (const int side : {16, 48, 256}) {
        const QPixmap pixmap = icon.pixmap(side, side);
        ASSERT_FALSE(pixmap.isNull()) << side;
        EXPECT_EQ(pixmap.size(), QSize(side, side));
        const QImage image = pixmap.toImage();
        EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2)), 0) << "nothing drawn at " << side;
    }
}

} // namespace
