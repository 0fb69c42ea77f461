#pragma once

#include <cstddef>

#include <QString>

#include "tree/TreeView.h"

namespace pelmatic {

// Finds nodes whose label holds a text, case-insensitively, in the order the tree shows them.
class TreeFinder {
  public:
    struct Result {
        TreeView::NodeIndex node = 0;  // 0: no node matches
        std::size_t ordinal = 0;       // the node's place among the matches, from 1
        std::size_t matches = 0;       // how many nodes match
        std::size_t labelsRead = 0;    // a label that many nodes share is read once
    };
    enum class Direction { Forward, Backward };

    explicit TreeFinder(const TreeView& tree) : tree_(tree) {}

    // The first match after from (0: before the first node) going that way, wrapping at the
    // ends; from itself counts when includeFrom is set.
    Result find(const QString& text, TreeView::NodeIndex from, Direction direction,
                bool includeFrom = false) const;

  private:
    const TreeView& tree_;
};

}  // namespace pelmatic
