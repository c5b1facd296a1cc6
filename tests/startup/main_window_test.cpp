// The program ends when its main window closes, and only then.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "main_window.h"

namespace {

// Notes when the program is asked to end.
class QuitWatch final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            asked = true;
        return false;
    }
    bool asked = false;
};

// Runs the program's event loop as the host does, through these steps, each posted after whatever the
// one before it posted, until the program is asked to end. Gives how many steps had run by then; -1
// when the steps ran out and nothing ended the program.
int runProgram(QList<std::function<void()>> steps) {
    QuitWatch quit;
    QCoreApplication::instance()->installEventFilter(&quit);
    int ran = -1;
    auto next = std::make_shared<std::function<void()>>();
    *next = [&, next, index = qsizetype(0)]() mutable {
        if (quit.asked) {
            ran = int(index);
            return;
        }
        if (index == steps.size()) {
            QCoreApplication::exit(1);
            return;
        }
        steps[index++]();
        QTimer::singleShot(0, QCoreApplication::instance(), [next]() {
            if (*next)
                (*next)();
        });
    };
    QTimer::singleShot(0, QCoreApplication::instance(), [next]() { (*next)(); });
    const int status = QApplication::exec();
    *next = nullptr; // a step still posted when the loop ended does nothing
    QCoreApplication::instance()->removeEventFilter(&quit);
    EXPECT_EQ(status, ran < 0 ? 1 : 0);
    return ran;
}

TEST(MainWindowTest, TheProgramEndsWithTheMainWindowAndNotWithADialogClosedWhileItIsHidden) {
    const bool quitOnLast = QApplication::quitOnLastWindowClosed();
    vexo::host::MainWindow window;
    QDialog message; // a message opened without a parent
    const int ran = runProgram({
        [&]() { window.show(); },
        [&]() {
            window.hide();
            message.show();
        },
        [&]() { message.close(); },
        [&]() { window.show(); },
        [&]() { window.close(); },
    });
    EXPECT_NE(ran, 3) << "the program ended when the message closed";
    EXPECT_EQ(ran, 5) << "the program went on after its main window closed";
    QApplication::setQuitOnLastWindowClosed(quitOnLast);
}

} // namespace
