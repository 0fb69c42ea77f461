#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QStyle>

#include "window/FrameStyle.h"

namespace pelmatic::test {
namespace {

QImage render(QGroupBox& box) {
    box.resize(120, 90);
    QImage image(box.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    box.render(&image);
    return image;
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                largest = std::max(largest, std::abs(d));
        }
    return largest;
}

// The frames drawn without Fusion's frame picture look as Fusion draws them, with and without
// a title and on a window of another colour; a frame whose style is not Fusion keeps its own.
TEST(FrameStyle, DrawsFusionFramesAsFusionDoes) {
    if (!QApplication::style()->name().contains(QLatin1String("fusion"), Qt::CaseInsensitive)) {
        EXPECT_EQ(frameStyle(), nullptr);
        GTEST_SKIP() << "the application's style is "
                     << QApplication::style()->name().toStdString();
    }
    ASSERT_NE(frameStyle(), nullptr);
    for (const QString title : {QStringLiteral("OUTPUT / RETURN VALUES"), QString()}) {
        for (const QColor window : {QColor(0xefefef), QColor(0x3050a0)}) {
            SCOPED_TRACE(title.toStdString() + " on " + window.name().toStdString());
            QPalette palette = QApplication::palette();
            palette.setColor(QPalette::Window, window);
            QGroupBox fusion(title), ours(title);
            fusion.setPalette(palette);
            ours.setPalette(palette);
            ours.setStyle(frameStyle());
            EXPECT_LE(largestDifference(render(fusion), render(ours)), 6);
        }
    }
}

}  // namespace
}  // namespace pelmatic::test
