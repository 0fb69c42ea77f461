// The output tree's one column follows its rows: a long label makes it wider than the view, so
// that the label scrolls sideways rather than being cut short, and a later short answer makes
// it narrow again.
#include <string>

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include "WindowTestSupport.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

TEST(TreeColumnWidth, FollowsTheLongestShownLabel) {
    const QString longLabel(300, QLatin1Char('W'));
    std::string answer = "<RecordSet><Long>" + longLabel.toStdString() + "</Long></RecordSet>";
    test::LoopbackHttpServer server{
        [&](const test::ReceivedRequest&) { return test::xmlAnswer(answer); }};
    AddressVerify window{AcceptedEndpoints({server.url()})};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeView& view = *window.tvwOutput;

    window.cmdAddressVerify->click();
    view.expandAll();
    QTest::qWait(0);
    const int wide = view.columnWidth(0);
    EXPECT_GE(wide, QFontMetrics(view.font()).horizontalAdvance(longLabel));
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);

    answer = "<RecordSet><A>x</A></RecordSet>";
    window.cmdAddressVerify->click();
    view.expandAll();
    QTest::qWait(0);
    EXPECT_LT(view.columnWidth(0), wide);
    EXPECT_GE(view.columnWidth(0),
              QFontMetrics(view.font()).horizontalAdvance(QStringLiteral("x")));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace pelmatic
