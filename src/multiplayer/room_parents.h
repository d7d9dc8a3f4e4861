#pragma once
// The parent table every client of a shared puzzle ends with, made from the room's snaps alone so
// that it does not depend on the order in which a client heard of them.
//
// The room holds one parent per piece (its synchroniser's parentIndex, -1 while loose). Each
// snap was decided on a client where both pieces were loose, so the table is a forest, except
// where two clients joined the same groups at once, one each way: then a group's parents run in
// a cycle. In a cycle the piece with the lowest index is the group's root; every other piece
// keeps the room's parent. A parent outside the table counts as none.
#include <cstdint>
#include <vector>

namespace gildrave {

std::vector<int32_t> SharedParentTable(const std::vector<int32_t>& roomParents);

}  // namespace gildrave
