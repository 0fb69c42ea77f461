#include "window/WindowFonts.h"

#include <QString>
#include <QStringList>

namespace pelmatic {

namespace {

QFont makeFont(const char* family, qreal pointSize, QFont::StyleHint hint) {
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(pointSize);
    font.setStyleHint(hint);
    return font;
}

}  // namespace

QFont windowFont() { return makeFont("Times New Roman", 7.5, QFont::Serif); }

QFont controlFont() {
    // The font systems that know Times New Roman and Courier New (as metric-compatible
    // Liberation or Croscore fonts) seldom know MS Sans Serif, and their default sans serif is
    // broader, so that captions would outgrow the room they were designed for. Arial comes
    // closest among the fonts such a machine is likely to have.
    static const bool substituted = [] {
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            QStringList{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
        return true;
    }();
    (void)substituted;
    return makeFont("MS Sans Serif", 8.25, QFont::SansSerif);
}

QFont treeFont() { return makeFont("Courier New", 7.5, QFont::Monospace); }

}  // namespace pelmatic
