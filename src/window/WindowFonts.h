#pragma once

#include <QFont>

namespace pelmatic {

// The designed fonts by family, each with a style hint so that a missing one gets a close kin.
QFont windowFont();   // the window's own font: Times New Roman 7.5 pt, serif
QFont controlFont();  // frames, labels, boxes and buttons: MS Sans Serif 8.25 pt, sans serif
QFont treeFont();     // the output tree: Courier New 7.5 pt, monospace

}  // namespace pelmatic
