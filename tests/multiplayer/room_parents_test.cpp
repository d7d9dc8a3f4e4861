// The shared parent table: made from the room's parents alone, whatever order they came in.
#include "multiplayer/room_parents.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

struct Case {
  const char* name;
  // Entry i is the parent index of piece i, with -1 for a loose piece or a group's root.
  std::vector<int32_t> room, shared;
};

TEST(SharedParentTable, KeepsTheRoomsJoinsAndMakesTheLowestPieceOfACycleItsGroupsRoot) {
  // Only the cut link changes: in {-1, 3, 1, 2} the ring runs 1, 3, 2, 1, so entry 1 becomes -1.
  // Pieces hanging from a ring don't count towards its lowest: in {2, 0, 3, 2, 1, -1} the ring is
  // 2 and 3, so 2 becomes root although 0 is lower.
  const Case cases[] = {
      {"nothing joined", {-1, -1, -1}, {-1, -1, -1}},
      {"a chain stays as it was joined", {1, 2, -1, -1}, {1, 2, -1, -1}},
      {"a tree stays as it was joined", {-1, 0, 0, 1}, {-1, 0, 0, 1}},
      {"one pair joined each way at once", {1, 0, -1}, {-1, 0, -1}},
      {"the same pair, the other way round in the table", {-1, 2, 1}, {-1, -1, 1}},
      {"three groups joined in a ring", {-1, 3, 1, 2}, {-1, -1, 1, 2}},
      {"a ring with pieces hanging from it", {2, 0, 3, 2, 1, -1}, {2, 0, -1, 2, 1, -1}},
      {"two rings in two groups", {1, 0, 3, 2}, {-1, 0, -1, 2}},
      {"a piece joined into itself", {-1, 1, 1}, {-1, -1, 1}},
      {"parents outside the table count as none", {7, -5, 0}, {-1, -1, 0}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SharedParentTable(c.room), c.shared) << c.name;
}

}  // namespace
}  // namespace gildrave
