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

// The exchange window beside the main window on screens from small to large, at scale 1 and 2
// (a screen's logical size halves at 200%): always inside the screen, never over the buttons
// when the screen has room for its smallest size beside them, and never below that size.
TEST(ScreenPlacement, TheExchangeWindowGoesWhereItCoversNoButton) {
    const QSize screens[] = {{640, 480},  {800, 600},   {1024, 768}, {1280, 720},
                             {1366, 768}, {1920, 1080}, {2560, 1440}};
    const QSize size(736, 600), minimum(420, 300);
    for (const QSize screen : screens) {
        for (const int scale : {1, 2}) {
            const QSize logical = screen / scale;
            // A panel of 32 pixels on top, as desktops have.
            const QRect available(0, 32 / scale, logical.width(), logical.height() - 32 / scale);
            // The main window at its designed place, fitted, with a frame around it.
            const QSize mainSize = twipsSize(8865, 5655) + QSize(8, 30);
            const QRect mainFrame(fittedTopLeft(QRect(twipsPoint(1770, 2025), mainSize), available),
                                  mainSize);
            const QRect buttons(mainFrame.topLeft() + twipsPoint(4560, 5160) + QPoint(4, 26),
                                twipsSize(8412 - 4560, 375));
            SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                         " at " + std::to_string(scale * 100) + "%");
            const QRect placed = placedBeside(mainFrame, buttons, size, minimum, available);
            if (minimum.width() <= available.width() && minimum.height() <= available.height()) {
                EXPECT_TRUE(available.contains(placed));
            }
            EXPECT_GE(placed.width(), minimum.width());
            EXPECT_GE(placed.height(), minimum.height());
            EXPECT_LE(placed.width(), size.width());
            // Room for it clear of the buttons: to their left, right, above or below.
            const bool room = buttons.left() - 8 - available.left() >= minimum.width() ||
                              available.right() - buttons.right() - 8 >= minimum.width() ||
                              buttons.top() - 8 - available.top() >= minimum.height() ||
                              available.bottom() - buttons.bottom() - 8 >= minimum.height();
            if (room) {
                EXPECT_FALSE(placed.intersects(buttons));
            }
            if (screen.width() >= 1920 && scale == 1) {
                EXPECT_FALSE(placed.intersects(mainFrame)) << "a large screen has room beside";
                EXPECT_EQ(placed.size(), size);
            }
        }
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
