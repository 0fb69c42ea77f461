// Windows stay on screen: a frame that fits stays where it was designed, one that does not is
// moved just enough, and the program's window opens inside the screen's available area.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "WindowTestSupport.h"
#include "window/AddressVerify.h"
#include "window/ScreenPlacement.h"
#include "window/Twips.h"

namespace pelmatic {
namespace {

TEST(ScreenPlacement, MovesAFrameJustEnoughToFit) {
    // A 1920 x 1000 area below a 40-pixel panel.
    const QRect available(0, 40, 1920, 1000);
    struct Case {
        const char* name;
        QRect frame;
        QPoint expected;
    };
    const Case cases[] = {
        {"fits: stays", {118, 135, 600, 400}, {118, 135}},
        {"touches the edges exactly: stays", {0, 40, 1920, 1000}, {0, 40}},
        // The designed place at 200%: 236, 270 with a 1182 x 754 window and its frame.
        {"bottom past the area: up just enough", {236, 270, 1190, 790}, {236, 250}},
        {"right past the area: left just enough", {1500, 100, 600, 400}, {1320, 100}},
        {"above the panel: down onto the area", {100, 0, 600, 400}, {100, 40}},
        {"left of the area: right onto it", {-50, 100, 600, 400}, {0, 100}},
        {"past two edges: moved on both", {1800, 900, 600, 400}, {1320, 640}},
        {"larger than the area: its top left inside", {300, 300, 2500, 1200}, {0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fittedTopLeft(c.frame, available), c.expected);
    }
}

TEST(ScreenPlacement, TheWindowOpensAtItsDesignedPlaceWhenItFits) {
    AddressVerify window{AcceptedEndpoints({"http://127.0.0.1:9/xml.asp"})};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(available.contains(frame));
    if (available.contains(QRect(twipsPoint(1770, 2025), frame.size()))) {
        EXPECT_EQ(frame.topLeft(), twipsPoint(1770, 2025));
    }
}

TEST(ScreenPlacement, AWindowThatWouldNotFitIsMovedOntoTheScreen) {
    AddressVerify window{AcceptedEndpoints({"http://127.0.0.1:9/xml.asp"})};
    // As the designed place is on a screen too small for it (a high scale, a small screen).
    const QRect available = window.screen()->availableGeometry();
    window.move(available.right() - 100, available.bottom() - 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(available.contains(frame));
    // Just enough: against the right and bottom edges.
    EXPECT_EQ(frame.right(), available.right());
    EXPECT_EQ(frame.bottom(), available.bottom());
}

}  // namespace
}  // namespace pelmatic
