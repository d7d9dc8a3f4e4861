#pragma once
// Room tickets: proof that the content server handed out a room. The content server's game
// session function signs the room name and an expiry time with a secret shared with the room
// servers and answers the ticket as the session's roomID, "name.expiry.signature":
//   name       the room name (may itself contain dots)
//   expiry     Unix time in seconds, decimal, after which the ticket no longer admits anyone
//   signature  lowercase hex of HMAC-SHA256(secret, name + "." + expiry), 64 characters
// The room server checks tickets without any database; clients pass the roomID on unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::room {

// Returns "name.expiry.signature". Throws std::invalid_argument for an empty secret or name.
std::string SignRoomTicket(std::string_view secret, std::string_view roomName,
                           int64_t expiryUnixSeconds);

struct RoomTicket {
  std::string roomName;
  int64_t expiry = 0;
  std::string signature;
};

// Splits a roomID of the ticket form; nullopt when it does not have that form.
std::optional<RoomTicket> ParseRoomTicket(std::string_view roomId);

enum class TicketCheck { Valid, Malformed, BadSignature, Expired };

// Checks a roomID against the secret at nowUnixSeconds; on success *roomName is the name part.
TicketCheck CheckRoomTicket(std::string_view secret, std::string_view roomId,
                            int64_t nowUnixSeconds, std::string* roomName);

// Reads a secret file (surrounding white space is dropped). Throws std::runtime_error when the
// file cannot be read or holds no secret.
std::string ReadTicketSecretFile(const std::filesystem::path& path);

}  // namespace engine::room
