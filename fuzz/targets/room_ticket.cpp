// Room tickets, as the room server checks a join's room id; a ticket signed for the name that
// parses checks as valid or expired, never as malformed.
#include "fuzz_target.h"
#include "platform/net_protocol/room_ticket.h"

GILDRAVE_FUZZ_TARGET(room_ticket) {
  using namespace engine::room;
  const std::string_view id = gildrave::fuzz::AsText(data, size);
  std::string name;
  (void)CheckRoomTicket("fuzz-secret", id, 1'700'000'000, &name);
  std::optional<RoomTicket> t = ParseRoomTicket(id);
  if (!t || t->roomName.empty()) return 0;
  std::string signedId;
  try {
    signedId = SignRoomTicket("fuzz-secret", t->roomName, t->expiry);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const TicketCheck c = CheckRoomTicket("fuzz-secret", signedId, 1'700'000'000, &name);
  FUZZ_CHECK(c == TicketCheck::Valid || c == TicketCheck::Expired);
  if (c == TicketCheck::Valid) FUZZ_CHECK(name == t->roomName);
  return 0;
}
