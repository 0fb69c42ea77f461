#pragma once

class QStyle;

namespace pelmatic {

// The style the window's frames are drawn with: the application's own, except that under
// Fusion the frame's border is painted directly rather than from the style's frame picture.
// Loading that picture is the first image the program reads, and the image reader's set-up
// (scanning and loading every image format plug-in) would otherwise be paid by the window's
// first paint. The border looks the same: a rounded line a little darker than the window with
// a lighter line inside it and the inside a shade darker. Nullptr: keep the application's.
QStyle* frameStyle();

}  // namespace pelmatic
