#include "window/FrameStyle.h"

#include <array>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace pelmatic {

namespace {

// Fusion's room between a group box's title and its frame.
constexpr int titleGap = 3;

class FusionFrameStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const auto* box = qobject_cast<const QGroupBox*>(widget);
        const bool hasTitle = !box || box->isCheckable() || !box->title().isEmpty();
        const int top = hasTitle ? qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                                        option->fontMetrics.height()) +
                                       titleGap
                                 : titleGap;
        const QRect frame = option->rect.adjusted(1, top + 1, 0, 0);
        if (frame.width() < 4 || frame.height() < 4) return;
        // Plain lines and fills, no antialiasing: the frame is all straight lines, and each
        // corner is rounded by a few pixels of their own shades, as in the picture.
        const QColor window = option->palette.color(QPalette::Window);
        const int l = frame.left(), t = frame.top(), r = frame.right(), b = frame.bottom();
        // The border is a mid grey over the window, the lines and shades inside it black.
        const auto put = [&](int alpha, const QRect& area, int grey = 0) {
            painter->fillRect(area, over(window, alpha, grey));
        };
        constexpr int borderGrey = 117;
        constexpr int cornerGrey = 93;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        put(3, frame.adjusted(2, 2, -2, -2));                // inside
        put(50, QRect(l + 2, t, r - l - 3, 1), borderGrey);  // border
        put(50, QRect(l + 2, b, r - l - 3, 1), borderGrey);
        put(50, QRect(l, t + 2, 1, b - t - 3), borderGrey);
        put(50, QRect(r, t + 2, 1, b - t - 3), borderGrey);
        put(7, QRect(l + 2, t + 1, r - l - 3, 1));  // the fainter line inside it
        put(7, QRect(l + 2, b - 1, r - l - 3, 1));
        put(7, QRect(l + 1, t + 2, 1, b - t - 3));
        put(7, QRect(r - 1, t + 2, 1, b - t - 3));
        for (const auto& [x, y, dx, dy] : {std::array{l, t, 1, 1}, std::array{r, t, -1, 1},
                                           std::array{l, b, 1, -1}, std::array{r, b, -1, -1}}) {
            put(11, QRect(x, y, 1, 1));
            put(52, QRect(x + dx, y, 1, 1), cornerGrey);
            put(52, QRect(x, y + dy, 1, 1), cornerGrey);
            put(31, QRect(x + dx, y + dy, 1, 1), cornerGrey);
        }
        painter->restore();
    }

  private:
    // A grey of the given opacity (0-255) over the window's colour.
    static QColor over(const QColor& window, int alpha, int grey) {
        const auto mix = [=](int channel) {
            return (channel * (255 - alpha) + grey * alpha) / 255;
        };
        return QColor(mix(window.red()), mix(window.green()), mix(window.blue()));
    }
};

}  // namespace

QStyle* frameStyle() {
    // One style for every frame, made once the application's style is known; it goes with the
    // application.
    static QPointer<QStyle> style = []() -> QStyle* {
        QStyle* application = QApplication::style();
        if (!application ||
            application->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            return nullptr;
        auto* made = new FusionFrameStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        made->setParent(qApp);
        return made;
    }();
    return style;
}

}  // namespace pelmatic
