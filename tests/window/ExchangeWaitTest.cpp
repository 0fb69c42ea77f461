// While the service is slow to answer: the window keeps handling events under a busy cursor,
// input made meanwhile is dropped rather than replayed, and a close cancels the exchange and
// ends the program. The server holds each answer until the test lets it go, so nothing here
// depends on how long anything takes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "AnswerLatch.h"
#include "MessageBoxCatcher.h"
#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/WorkerThreadRunner.h"

namespace pelmatic {
namespace {

using namespace std::chrono_literals;

class WindowExchangeWaitTest : public ::testing::Test {
  protected:
    WindowExchangeWaitTest() {
        server.setAnswer([latch = latch](const test::ReceivedRequest&) {
            latch.hold();
            return test::xmlAnswer(test::recordAnswer);
        });
        // The transfer here always stops at the cancel flag; the test process is never ended
        // for a cancellation that a loaded machine makes slow.
        window.setProgramEnd([] {});
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~WindowExchangeWaitTest() override { latch.release(); }

    // Runs check from the event loop the window keeps turning, once the request has reached
    // the server (whose answer the latch holds back).
    void onceTheServerHasTheRequest(std::function<void()> check) {
        auto* poll = new QTimer(&window);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, &window, [this, poll, check] {
            if (latch.arrived() == 0) return;
            poll->stop();
            poll->deleteLater();
            ranDuringTheWait = true;
            EXPECT_TRUE(window.isBusy());
            EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
            if (QGuiApplication::overrideCursor()) {
                EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            }
            check();
        });
        poll->start();
    }

    // Runs the application's event loop as main() does, starting with start; returns whether
    // the loop ended by itself (the program would have ended), not by the safety bound.
    bool programEndsAfter(std::function<void()> start) {
        bool safetyFired = false;
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [&] {
            safetyFired = true;
            QApplication::quit();
        });
        safety.start(60s);
        QTimer::singleShot(0, &window, start);
        QApplication::exec();
        return !safetyFired;
    }

    test::AnswerLatch latch;
    test::LoopbackHttpServer server;
    AddressVerify window{AcceptedEndpoints({server.url()})};
    bool ranDuringTheWait = false;
};

TEST_F(WindowExchangeWaitTest, InputDuringTheWaitIsDroppedNotReplayed) {
    window.TXTNAME->setText(QStringLiteral("Before"));
    onceTheServerHasTheRequest([this] {
        QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
        QTest::mouseClick(window.CmdClear, Qt::LeftButton);
        window.TXTNAME->setFocus();
        QTest::keyClicks(window.TXTNAME, QStringLiteral("typed"));
        QTest::keyClick(window.cmdAddressVerify, Qt::Key_Space);
        // Everything posted so far is handled (and dropped) before the answer may come.
        QCoreApplication::processEvents();
        latch.release();
    });

    QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
    ASSERT_TRUE(ranDuringTheWait);
    QCoreApplication::processEvents();

    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(window.TXTNAME->text(), "Before");
    EXPECT_EQ(test::labels(*window.tvwOutput->model()).value(0), "RecordSet")
        << "Clear was dropped";
    EXPECT_FALSE(window.isBusy());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Once the wait is over, the window takes commands again.
    QTest::mouseClick(window.CmdClear, Qt::LeftButton);
    EXPECT_TRUE(window.TXTNAME->text().isEmpty());
}

// A close during the wait, by the close box or by Exit, cancels the transfer whose answer would
// never come, keeps nothing of it, tells nothing, and the program ends.
class WindowCloseDuringTheWaitTest : public WindowExchangeWaitTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(WindowCloseDuringTheWaitTest, CancelsAndEndsTheProgram) {
    const bool byExit = GetParam();
    test::MessageBoxCatcher catcher;
    const bool ended = programEndsAfter([this, byExit] {
        onceTheServerHasTheRequest([this, byExit] {
            if (byExit)
                QTest::mouseClick(window.CmdExit, Qt::LeftButton);
            else
                window.close();
        });
        QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
    });
    EXPECT_TRUE(ended) << "the event loop did not end";
    EXPECT_TRUE(ranDuringTheWait);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(window.receivingxmltext.empty()) << "something of the exchange was kept";
    EXPECT_EQ(window.tree().Nodes().Count(), 0u);
    EXPECT_TRUE(catcher.messages().isEmpty());
}

// A close that comes as the answer does, during the transfer or just after it, before the
// message about the answer, ends the program without that message, whichever comes first.
TEST_F(WindowExchangeWaitTest, ACloseAsTheAnswerComesTellsNothing) {
    server.setAnswer([this](const test::ReceivedRequest&) {
        QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
        return test::xmlAnswer("<html>not XML</html>", 500);
    });
    test::MessageBoxCatcher catcher;
    EXPECT_TRUE(
        programEndsAfter([this] { QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton); }));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(catcher.messages().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(CloseBoxOrExit, WindowCloseDuringTheWaitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Exit" : "CloseBox"; });

TEST_F(WindowExchangeWaitTest, ExitOrTheCloseBoxWhileIdleEndsTheProgram) {
    EXPECT_TRUE(programEndsAfter([this] { QTest::mouseClick(window.CmdExit, Qt::LeftButton); }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(programEndsAfter([this] { window.close(); }));
    EXPECT_EQ(server.requestCount(), 0u);
}

// A job that does not stop when asked (a parse) does not hold the program: once it is to end,
// the program ends after a short grace with the job still running. A job that stops in the
// grace ends nothing.
TEST(WorkerThreadRunner, EndsTheProgramWithoutAJobThatDoesNotStop) {
    QWidget window;
    WorkerThreadRunner runner(&window);
    test::AnswerLatch job;
    bool programEnded = false;
    runner.setProgramEnd([&] {
        programEnded = true;
        EXPECT_TRUE(runner.running());
        job.release();  // in the program the process ends here; the test lets the job go
    });
    QTimer::singleShot(0, &window, [&] { runner.leave(); });
    runner.run([&] { job.hold(); });
    EXPECT_TRUE(programEnded);

    programEnded = false;
    std::atomic<bool> stop{false};
    QTimer::singleShot(0, &window, [&] {
        runner.leave();
        stop = true;
    });
    runner.run([&] {
        while (!stop) std::this_thread::yield();
    });
    EXPECT_FALSE(programEnded);
    EXPECT_FALSE(runner.running());
}

}  // namespace
}  // namespace pelmatic
