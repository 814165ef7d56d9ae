#include "window/window_access.h"

#include "window/elided_label.h"
#include "window/gui.h"
#include "window/option_menu.h"
#include "window/progress_bar.h"
#include "window/toggle_switch.h"
#include "window/window_texts.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

// Gives the window its icon once the window has first been drawn. The icon
// is for the window manager and the task bar; loading it (Qt's SVG engine)
// and drawing it at their sizes before the first paint would make the
// window itself appear later.
class IconAfterFirstPaint : public QObject {
public:
    explicit IconAfterFirstPaint(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            window_.removeEventFilter(this);
            // After this paint has reached the screen.
            QTimer::singleShot(0, &window_,
                               [&window = window_] { window.setWindowIcon(program_icon()); });
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
};

// Presses `button` when Return or Enter reaches the window: the key events
// that the focused control did not take (a line edit, a menu, the switch)
// go on to the window. QPushButton::setDefault alone acts only in dialogs.
class DefaultButton : public QObject {
public:
    DefaultButton(QWidget& window, QPushButton& button) : QObject(&window), button_(button) {
        button.setDefault(true);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto& key = *static_cast<QKeyEvent*>(event);
        const bool plain = (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!plain || (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter))
            return QObject::eventFilter(watched, event);
        if (button_.isEnabled() && button_.isVisible())
            button_.click();
        return true;
    }

private:
    QPushButton& button_;
};

void prepare_keyboard(VideoConverterGUI& gui) {
    // Return and Enter press a push button that has the focus; outside a
    // dialog Qt leaves that to the space key unless asked.
    for (QPushButton* button : gui.master->findChildren<QPushButton*>())
        button->setAutoDefault(true);
    new DefaultButton(*gui.master, *gui.convert_button);
    gui.mode_switch->setFocus(Qt::OtherFocusReason);
}

QString name_of_caption(const QLabel& caption) {
    QString name = caption.text().trimmed();
    if (name.endsWith(u':'))
        name.chop(1);
    return name;
}

void name_after(QLabel& caption, QWidget& input) {
    caption.setBuddy(&input);
    input.setAccessibleName(name_of_caption(caption));
}

// A menu as screen readers get it: named after its caption, with the
// chosen entry as its value. Qt's own interface for menus names them by
// the chosen entry on Linux and leaves the caption to a relation, which
// readers do not all follow.
class CaptionedMenu : public QAccessibleWidget {
public:
    explicit CaptionedMenu(QComboBox* menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return menu().currentText();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(menu().view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == menu().view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            menu().showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox& menu() const { return *static_cast<QComboBox*>(widget()); }
};

// Qt asks the factories for the most derived class first, so an
// OptionMenu gets CaptionedMenu before Qt's own factory is asked about
// QComboBox.
QAccessibleInterface* captioned_menus(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String(OptionMenu::staticMetaObject.className()))
        return nullptr;
    return new CaptionedMenu(static_cast<OptionMenu*>(object));
}

// The status line and the bar tell readers of their changes themselves: a
// label without an accessible name of its own sends NameChanged with each
// new text, and the bar ValueChanged with each value (Qt 6.4 does both;
// sending them again here would make readers say everything twice). The
// bar gets a name to be announced by.
void name_the_bar(VideoConverterGUI& gui) {
    if (auto* bar = gui.progress->findChild<QProgressBar*>())
        bar->setAccessibleName(window_text::progress_name);
}

void prepare_screen_readers(VideoConverterGUI& gui) {
    name_after(*gui.url_label, *gui.url_entry);
    name_after(*gui.quality_label, *gui.quality_menu);
    name_after(*gui.cookies_label, *gui.cookies_menu);
    gui.output_dir_label->setBuddy(gui.output_dir_button);
    gui.label->setBuddy(gui.browse_button);
    static const bool installed = [] {
        QAccessible::installFactory(captioned_menus);
        return true;
    }();
    (void)installed;
    // With a screen reader running, Qt made an interface for each menu
    // while it was being built, still a plain QComboBox then; that one is
    // dropped so that the next question gets a CaptionedMenu.
    for (QComboBox* menu : {gui.quality_menu, gui.cookies_menu}) {
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(menu);
        if (made != nullptr && dynamic_cast<CaptionedMenu*>(made) == nullptr)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    name_the_bar(gui);
}

} // namespace

void prepare_window_access(VideoConverterGUI& gui) {
    new IconAfterFirstPaint(*gui.master);
    prepare_keyboard(gui);
    prepare_screen_readers(gui);
}

QIcon program_icon() {
    return QIcon(QStringLiteral(VC_ICON_RESOURCE));
}

void fit_to_screen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    // Room for the frame that the window manager adds.
    constexpr int FRAME_ROOM = 48;
    const QSize room = screen->availableGeometry().size() - QSize(FRAME_ROOM / 2, FRAME_ROOM);
    window.resize(window.size().boundedTo(room));
}
