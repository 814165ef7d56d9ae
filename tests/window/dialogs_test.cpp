// The real message dialogs: modal, and showing their texts as plain text;
// the Success message also tells where the file went.

#include "window/dialogs.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <string>
#include <vector>

namespace {

struct Seen {
    bool found = false;
    std::string title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
};

// Once the dialog's own event loop runs, reads the open message box into
// `seen` and lets `answer` close it.
void read_and_answer(Seen& seen, std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, [&seen, answer = std::move(answer)] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible())
                continue;
            seen = {true,
                    box->windowTitle().toStdString(),
                    box->text().toStdString(),
                    box->textFormat(),
                    box->icon(),
                    box->isModal()};
            answer(*box);
            return;
        }
        ADD_FAILURE() << "no message box open";
    });
}

void read_and_dismiss(Seen& seen) {
    read_and_answer(seen, [](QMessageBox& box) { box.accept(); });
}

struct MessageCase {
    const char* name;
    bool error;
    QMessageBox::Icon icon;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ShowMarkupAsWrittenAndReturnWhenDismissed) {
    const MessageCase& c = GetParam();
    QtDialogs dialogs;
    QWidget parent;
    const QString message =
        QStringLiteral("An error occurred: <b>bold<i>\n\nLast 10 lines of log:\n<a href=x>y</a>\n");
    Seen seen;
    read_and_dismiss(seen);
    if (c.error)
        dialogs.show_error(&parent, "Error", message);
    else
        dialogs.show_info(&parent, "Success", message);

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, c.error ? "Error" : "Success");
    EXPECT_EQ(seen.text, message.toStdString());
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_TRUE(seen.modal);
}

INSTANTIATE_TEST_SUITE_P(InfoAndError, Messages,
                         ::testing::Values(MessageCase{"Info", false, QMessageBox::Information},
                                           MessageCase{"Error", true, QMessageBox::Critical}),
                         [](const ::testing::TestParamInfo<MessageCase>& param_info) {
                             return param_info.param.name;
                         });

// The failures of many files at once: the message box stays within the
// screen, its first paragraph as the text and the whole in the details.
TEST(LongMessage, ShowsItsOpeningAndScrollsTheRest) {
    QtDialogs dialogs;
    QWidget parent;
    QString message = QStringLiteral("An error occurred: 50 of 50 files could not be converted.");
    for (int i = 1; i <= 50; ++i)
        message += QStringLiteral("\n\nclip%1.mp4: Conversion failed.\nLast 10 lines of log:\n"
                                  "<b>one</b>\ntwo\nthree")
                       .arg(i);
    Seen seen;
    QString details;
    int height = 0;
    read_and_answer(seen, [&](QMessageBox& box) {
        details = box.detailedText();
        height = box.sizeHint().height();
        box.accept();
    });
    dialogs.show_error(&parent, "Error", message);

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, "An error occurred: 50 of 50 files could not be converted.");
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(details, message);
    EXPECT_LT(height, parent.screen()->availableGeometry().height());
}

// The Success message: its text as it is, the path in its details (with
// the notes after it, when there are any), and "Show in Folder" beside OK;
// the answer says which one was pressed.
struct SuccessCase {
    const char* name;
    bool press_show_in_folder;
    const char* notes = "";
};

void PrintTo(const SuccessCase& c, std::ostream* out) {
    *out << c.name;
}

class SuccessMessage : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(SuccessMessage, TellsWhereTheFileWentAndOffersItsFolder) {
    const SuccessCase& c = GetParam();
    QtDialogs dialogs;
    QWidget parent;
    const QString path = QStringLiteral("/home/u/<b>videos</b>/clip_DR_compatible_1.mov");
    Seen seen;
    QString details;
    std::vector<std::string> buttons;
    read_and_answer(seen, [&](QMessageBox& box) {
        // What the details show, markup and all.
        if (const auto* shown = box.findChild<QTextEdit*>())
            details = shown->toPlainText();
        QAbstractButton* show_in_folder = nullptr;
        for (QAbstractButton* button : box.buttons()) {
            buttons.push_back(button->text().toStdString());
            if (button->text() == QStringLiteral("Show in Folder"))
                show_in_folder = button;
        }
        if (c.press_show_in_folder && show_in_folder != nullptr)
            show_in_folder->click();
        else
            box.button(QMessageBox::Ok)->click();
    });
    // The file, then what more there is to tell of it, each on a line.
    const QString told =
        *c.notes == '\0' ? path : path + QStringLiteral("\n") + QString::fromUtf8(c.notes);
    const bool chosen =
        dialogs.show_success(&parent, "Success", "Conversion completed successfully!", told);

    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "Success");
    EXPECT_EQ(seen.text, "Conversion completed successfully!");
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(details, told);
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Show in Folder"), 1)
        << ::testing::PrintToString(buttons);
    EXPECT_EQ(chosen, c.press_show_in_folder);
}

INSTANTIATE_TEST_SUITE_P(Buttons, SuccessMessage,
                         ::testing::Values(SuccessCase{"Ok", false},
                                           SuccessCase{"ShowInFolder", true},
                                           SuccessCase{"WithNotes", false,
                                                       "The picture was <i>deinterlaced</i>.\n"
                                                       "A second note."}),
                         [](const ::testing::TestParamInfo<SuccessCase>& param_info) {
                             return param_info.param.name;
                         });

} // namespace
