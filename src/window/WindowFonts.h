#pragma once

#include <QFont>

namespace pelmatic {

// The fonts the window was designed with, asked for by family. Each carries a style hint, so
// that a machine without the family gets a close substitute of the same kind.
QFont windowFont();   // the window's own font: Times New Roman 7.5 pt, serif
QFont controlFont();  // frames, labels, boxes and buttons: MS Sans Serif 8.25 pt, sans serif
QFont treeFont();     // the output tree: Courier New 7.5 pt, monospace

}  // namespace pelmatic
