// The real message dialogs: modal, and showing their texts as plain text.

#include "window/dialogs.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

namespace {

struct Seen {
    bool found = false;
    std::string title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
};

// Reads the open message box once the dialog's own event loop runs, then
// dismisses it.
void read_and_dismiss(Seen& seen) {
    QTimer::singleShot(0, [&seen] {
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
            box->accept();
            return;
        }
        ADD_FAILURE() << "no message box open";
    });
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

} // namespace
