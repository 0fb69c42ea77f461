#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelmatic::bench {

// The element names of one record, in order, as the request composer writes them.
const std::vector<std::string>& recordElementNames();

// An answer of the service's shape: a RecordSet of `records` Record elements, each with the
// 76 elements of the request's record filled with plausible values (70 with text, 6 left
// empty), about 2.5 KB a record. Deterministic: the same count gives the same bytes.
std::string makeAnswer(std::size_t records);

// Nodes that CreateNodes makes for makeAnswer(records): the root, one per record, one per
// element and one per element with text.
std::size_t expectedTreeNodes(std::size_t records);

}  // namespace pelmatic::bench
