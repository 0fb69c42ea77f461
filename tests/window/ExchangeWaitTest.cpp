// While the service is slow to answer: the window keeps handling events under a busy cursor,
// input made meanwhile is dropped rather than replayed, and a close waits for the exchange.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "MessageBoxCatcher.h"
#include "WindowTestSupport.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

using namespace std::chrono_literals;

class WindowExchangeWaitTest : public ::testing::Test {
  protected:
    WindowExchangeWaitTest() {
        server.setAnswer(test::slowly(600ms, test::xmlAnswer(test::recordAnswer)));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Runs check once the exchange is under way, from the event loop the window keeps turning.
    void duringTheWait(std::function<void()> check) {
        QTimer::singleShot(200, &window, [this, check] {
            ranDuringTheWait = true;
            EXPECT_TRUE(window.isBusy());
            ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            check();
        });
    }

    test::LoopbackHttpServer server;
    AddressVerify window{AcceptedEndpoints({server.url()})};
    bool ranDuringTheWait = false;
};

TEST_F(WindowExchangeWaitTest, InputDuringTheWaitIsDroppedNotReplayed) {
    window.TXTNAME->setText(QStringLiteral("Before"));
    duringTheWait([this] {
        QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
        QTest::mouseClick(window.CmdClear, Qt::LeftButton);
        window.TXTNAME->setFocus();
        QTest::keyClicks(window.TXTNAME, QStringLiteral("typed"));
        QTest::keyClick(window.cmdAddressVerify, Qt::Key_Space);
    });

    QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
    ASSERT_TRUE(ranDuringTheWait);
    // Give anything held back the chance to come through.
    QTest::qWait(200);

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

TEST_F(WindowExchangeWaitTest, CloseDuringTheWaitHappensOnceTheExchangeHasReturned) {
    bool closedAtOnce = true;
    duringTheWait([&] { closedAtOnce = window.close() || !window.isVisible(); });

    QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
    ASSERT_TRUE(ranDuringTheWait);

    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(window.receivingxmltext, test::recordAnswer) << "the exchange ran to its end";
    EXPECT_EQ(test::labels(*window.tvwOutput->model()).value(0), "RecordSet");
}

TEST_F(WindowExchangeWaitTest, CloseDuringTheWaitStillShowsTheExchangesMessageFirst) {
    server.setAnswer(test::slowly(600ms, test::xmlAnswer("not xml at all")));
    duringTheWait([&] { window.close(); });
    test::MessageBoxCatcher catcher;

    QTest::mouseClick(window.cmdAddressVerify, Qt::LeftButton);
    ASSERT_TRUE(ranDuringTheWait);

    ASSERT_EQ(catcher.messages().size(), 1);
    EXPECT_TRUE(catcher.messages()[0].parentVisible) << "told before the window went";
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace pelmatic
