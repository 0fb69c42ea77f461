// The window's captions in the fonts this machine gives for the designed ones. Where the design's
// fonts are missing, their substitutes must still leave every label clear of its box, every
// caption inside its button or frame, and a line of text inside every box.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTreeView>

#include "shared/AcceptedEndpoints.h"
#include "window/AddressVerify.h"

namespace pelmatic {
namespace {

// Which font a control really got, for the failure message.
std::string resolved(const QWidget* widget) {
    const QFontInfo info(widget->font());
    return "asked for " + widget->font().family().toStdString() + ", got " +
           info.family().toStdString() + " at " + std::to_string(info.pixelSize()) +
           " px; scripts/setup.sh installs fonts-liberation2, the metric-compatible substitutes";
}

int textWidth(const QWidget* widget, const QString& text) {
    return widget->fontMetrics().horizontalAdvance(text);
}

class WindowFontFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Painted once, so that every control is polished and laid out as a user sees it.
        ASSERT_FALSE(window.grab().isNull());
    }

    AddressVerify window{AcceptedEndpoints({"http://127.0.0.1:9/xml.asp"})};
};

TEST_F(WindowFontFitTest, LabelsShowTheirWholeCaptionClearOfTheirBoxes) {
    // Each label with its box and its width in the design (MS Sans Serif), in twips.
    const struct {
        QLabel* label;
        QLineEdit* box;
        int designWidth;
    } rows[] = {
        {window.Label10, window.TXTHTTPADDRESS, 870},  {window.Label2, window.TXTCUSTOMERID, 825},
        {window.Label3, window.TXTPHONE, 465},         {window.Label4, window.TXTNAME, 660},
        {window.Label1, window.TXTCOMPANY, 660},       {window.Label5, window.TXTADDRESS, 570},
        {window.lblAddress2, window.TXTADDRESS2, 660}, {window.Label11, window.TXTSUITE, 360},
        {window.Label6, window.TXTCITY, 255},          {window.Label7, window.TXTSTATE, 375},
        {window.Label8, window.TXTZIP, 225},           {window.Label9, window.TXTPLUS4, 405},
    };
    for (const auto& [label, box, designWidth] : rows) {
        SCOPED_TRACE(label->text().toStdString() + ": " + resolved(label));
        const int width = textWidth(label, label->text());
        // The design's label is as wide as its caption in MS Sans Serif; a substitute may be a
        // little wider, as long as the caption stays in the gap before the box (at 1080 twips,
        // the label at 120): that gap is the place the caption has.
        const int place = box->x() - label->x();
        EXPECT_LE(width, place) << "caption " << width << " px, design " << designWidth / 15
                                << " px, room " << place << " px";
        EXPECT_GE(label->width(), width) << "the label shows its whole caption";
        EXPECT_LE(label->geometry().right(), box->x() - 1) << "the label stays clear of its box";
        EXPECT_GE(label->height(), label->fontMetrics().height());
        EXPECT_LE(label->geometry().bottom(), box->geometry().bottom())
            << "the label stays within its row";
    }
}

TEST_F(WindowFontFitTest, ButtonAndFrameCaptionsFitTheirControls) {
    for (QPushButton* button : {window.cmdAddressVerify, window.CmdClear, window.CmdExit}) {
        SCOPED_TRACE(button->text().toStdString() + ": " + resolved(button));
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_LE(textWidth(button, button->text()), room.width());
        EXPECT_LE(button->fontMetrics().height(), room.height());
    }
    for (QGroupBox* frame : {window.FRMINPUTS, window.Frame2}) {
        SCOPED_TRACE(frame->title().toStdString() + ": " + resolved(frame));
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title = frame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, frame);
        EXPECT_GE(title.width(), textWidth(frame, frame->title()));
        EXPECT_LE(title.right(), frame->width() - 1);
        // The title stays above the controls inside the frame.
        for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow()) {
                EXPECT_LE(title.bottom(), child->y()) << child->objectName().toStdString();
            }
    }
}

TEST_F(WindowFontFitTest, EveryBoxHoldsALineOfItsText) {
    for (QLineEdit* box : window.findChildren<QLineEdit*>()) {
        SCOPED_TRACE(box->objectName().toStdString() + ": " + resolved(box));
        // The line QLineEdit draws its text in: inside the frame, less its one-pixel margins.
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        const QRect inside =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
        EXPECT_LE(box->fontMetrics().height(), inside.height() - 2)
            << "box " << box->height() << " px, text " << box->fontMetrics().height() << " px";
    }
    // The tree's substitute is monospaced too, so that its columns of text line up.
    EXPECT_TRUE(QFontInfo(window.tvwOutput->font()).fixedPitch()) << resolved(window.tvwOutput);
}

}  // namespace
}  // namespace pelmatic
