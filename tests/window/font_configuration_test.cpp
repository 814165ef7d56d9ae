// The program loads fontconfig's configuration itself before Qt starts
// (load_font_configuration); its window must look exactly as it does after
// fontconfig's own start: the same fonts chosen for every control and for
// the generic families, drawn to the same pixels. Fontconfig starts once
// per process, so this program runs itself again to draw the window after
// each of the two starts (its own main, below).

#include "job/job_queue.h"
#include "platform/child_process.h"
#include "support/test_support.h"
#include "window/dialogs.h"
#include "window/font_configuration.h"
#include "window/gui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace {

using testing_support::EnvOverride;
using testing_support::TempDir;

constexpr const char* DRAW = "--draw";

// Text with Latin-1 letters, digits and punctuation, in each of the
// generic families that fontconfig's rules resolve.
QWidget* generic_families() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    for (const char* family : {"sans-serif", "serif", "monospace"}) {
        for (const bool bold : {false, true}) {
            auto* label =
                new QLabel(QStringLiteral("Video Converter 0123 \u00c4\u00e9\u00df %&? "), panel);
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(bold ? 15 : 12);
            font.setBold(bold);
            label->setFont(font);
            column->addWidget(label);
        }
    }
    return panel;
}

std::string describe_fonts(const QWidget& top) {
    std::string lines;
    for (const QWidget* widget : top.findChildren<QWidget*>()) {
        const QFontInfo info(widget->font());
        lines += std::string(widget->metaObject()->className()) + ": " +
                 info.family().toStdString() + " / " + info.styleName().toStdString() + " / " +
                 std::to_string(info.pixelSize()) + "px\n";
    }
    return lines;
}

QImage side_by_side(const QImage& left, const QImage& right) {
    QImage both(left.width() + right.width(), std::max(left.height(), right.height()),
                QImage::Format_ARGB32);
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width(), 0, right);
    return both;
}

// The drawing side: after the start named `start` ("light": the
// program's own load; "own": fontconfig's start), prints whether the
// load took, the fonts of the window's controls and of the generic
// families, and saves the two drawn to `image_path`.
int draw(int argc, char** argv, const std::string& start, const char* image_path) {
    const bool loaded = start == "light" && load_font_configuration();
    std::printf("loaded by the program: %s\n", loaded ? "yes" : "no");
    QApplication app(argc, argv);
    QWidget window;
    QtDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui(&window, dialogs, jobs);
    std::unique_ptr<QWidget> families(generic_families());
    window.show();
    families->show();
    // The dark palette reaches the controls through posted events.
    QCoreApplication::sendPostedEvents();
    std::printf("%s%s", describe_fonts(window).c_str(), describe_fonts(*families).c_str());
    const QImage image = side_by_side(window.grab().toImage(), families->grab().toImage());
    return image.save(QString::fromLocal8Bit(image_path)) ? 0 : 1;
}

struct Drawing {
    std::string report;
    QImage image;
};

Drawing draw_in_child(const std::string& start, const std::string& image_path) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const proc::CapturedOutput output = proc::run_captured({self, DRAW, start, image_path});
    return {output.out, QImage(QString::fromStdString(image_path))};
}

struct ConfigurationCase {
    const char* name;
    // The configuration file's text, or nullptr for the system's own
    // configuration (FONTCONFIG_FILE unset).
    const char* file_text;
    bool loaded_by_the_program;
    friend void PrintTo(const ConfigurationCase& c, std::ostream* os) { *os << c.name; }
};

class FontConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(FontConfiguration, DrawsTheWindowAsAfterFontconfigsOwnStart) {
    const ConfigurationCase& c = GetParam();
    TempDir dir;
    const std::string file = dir / "fonts.conf";
    EnvOverride config("FONTCONFIG_FILE", c.file_text == nullptr ? nullptr : file.c_str());
    if (c.file_text != nullptr && c.file_text[0] != '\0')
        testing_support::write_file(file, c.file_text);

    const Drawing own = draw_in_child("own", dir / "own.png");
    const Drawing light = draw_in_child("light", dir / "light.png");

    EXPECT_EQ(light.report.rfind(c.loaded_by_the_program ? "loaded by the program: yes\n"
                                                         : "loaded by the program: no\n",
                                 0),
              0U)
        << light.report;
    ASSERT_FALSE(own.image.isNull());
    ASSERT_FALSE(light.image.isNull());
    // Past the first line, which tells only which start ran.
    EXPECT_EQ(light.report.substr(light.report.find('\n')),
              own.report.substr(own.report.find('\n')));
    EXPECT_TRUE(light.image == own.image) << "the two drawings differ: " << dir.path();
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, FontConfiguration,
    ::testing::Values(
        ConfigurationCase{"the_systems", nullptr, true},
        // Fontconfig falls back to its built-in configuration.
        ConfigurationCase{"a_missing_file", "", false},
        // Fontconfig adds its own cache folders, with a warning.
        ConfigurationCase{"one_without_a_cache_folder",
                          "<fontconfig><dir>/usr/share/fonts</dir></fontconfig>", false},
        ConfigurationCase{"a_file_of_its_own",
                          "<fontconfig><dir>/usr/share/fonts</dir>"
                          "<cachedir>/var/cache/fontconfig</cachedir>"
                          "<alias><family>sans-serif</family><prefer><family>DejaVu Serif</family>"
                          "</prefer></alias></fontconfig>",
                          true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], DRAW) == 0)
        return draw(argc, argv, argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
