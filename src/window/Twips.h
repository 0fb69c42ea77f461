#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace pelmatic {

// Twips, the design's unit, at 15 a logical pixel (96 dpi); Qt scales logical pixels itself.
inline constexpr int twipsPerPixel = 15;

// Rounded to the nearest pixel, so that 3852 twips give 257 pixels rather than 256.
constexpr int twipsToPixels(int twips) { return (twips + twipsPerPixel / 2) / twipsPerPixel; }

inline QPoint twipsPoint(int left, int top) { return {twipsToPixels(left), twipsToPixels(top)}; }

inline QSize twipsSize(int width, int height) {
    return {twipsToPixels(width), twipsToPixels(height)};
}

inline QRect twipsRect(int left, int top, int width, int height) {
    return {twipsPoint(left, top), twipsSize(width, height)};
}

}  // namespace pelmatic
