/*
 * Signs, parses and checks room tickets, and loads the secret they are signed with. The signature
 * covers the text before the last dot, and checking recomputes it over that part of the roomID as
 * received, not over text rebuilt from the parsed fields. CheckRoomTicket tests form, signature
 * and expiry in that order and hands out the room name only when all three pass.
 */
#include "platform/net_protocol/room_ticket.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace engine::room {

namespace {
// Writes two digits per byte, high half first, so 0xAF gives "af". The 32 bytes of SHA-256 become
// the 64 characters that the parser and the check count on.
std::string HmacHex(std::string_view secret, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}
}  // namespace

std::string SignRoomTicket(std::string_view secret, std::string_view roomName,
                           int64_t expiryUnixSeconds) {
  if (secret.empty()) throw std::invalid_argument("room ticket secret is empty");
  if (roomName.empty()) throw std::invalid_argument("room name is empty");
  std::string signed_text = std::string(roomName) + "." + std::to_string(expiryUnixSeconds);
  return signed_text + "." + HmacHex(secret, signed_text);
}

std::optional<RoomTicket> ParseRoomTicket(std::string_view roomId) {
  // Searching from the right allows dots in the name: in "a.b.1700." plus a signature, the name is
  // "a.b". Refusing a dot at position 0 also keeps sigDot - 1 from wrapping.
  size_t sigDot = roomId.rfind('.');
  if (sigDot == std::string_view::npos || sigDot == 0) return std::nullopt;
  size_t expDot = roomId.rfind('.', sigDot - 1);
  if (expDot == std::string_view::npos || expDot == 0) return std::nullopt;
  std::string_view sig = roomId.substr(sigDot + 1);
  std::string_view exp = roomId.substr(expDot + 1, sigDot - expDot - 1);
  // Any number of 18 digits fits in int64_t.
  if (sig.size() != 64 || exp.empty() || exp.size() > 18) return std::nullopt;
  for (char c : sig)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) return std::nullopt;
  RoomTicket t;
  auto [p, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), t.expiry);
  // from_chars stops quietly at the first character it cannot use, so the end test is what refuses
  // "12x". It accepts a minus sign, hence the test for negatives.
  if (ec != std::errc() || p != exp.data() + exp.size() || t.expiry < 0) return std::nullopt;
  t.roomName = std::string(roomId.substr(0, expDot));
  t.signature = std::string(sig);
  return t;
}

TicketCheck CheckRoomTicket(std::string_view secret, std::string_view roomId,
                            int64_t nowUnixSeconds, std::string* roomName) {
  auto t = ParseRoomTicket(roomId);
  if (!t) return TicketCheck::Malformed;
  // 65 is the signature plus its dot; parsing has already ensured that the roomID is longer.
  std::string expected = HmacHex(secret, roomId.substr(0, roomId.size() - 65));
  // The time this comparison takes does not depend on where the signatures differ.
  if (CRYPTO_memcmp(expected.data(), t->signature.data(), 64) != 0)
    return TicketCheck::BadSignature;
  // A ticket with expiry 100 is already expired at time 100.
  if (t->expiry <= nowUnixSeconds) return TicketCheck::Expired;
  if (roomName) *roomName = t->roomName;
  return TicketCheck::Valid;
}

std::string ReadTicketSecretFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the ticket secret file " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Trimming matters because a trailing newline would become part of the key and change every
  // signature. White space inside the secret stays.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  size_t b = 0;
  while (b < s.size() && !notSpace(s[b])) ++b;
  size_t e = s.size();
  while (e > b && !notSpace(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty()) throw std::runtime_error("the ticket secret file " + path.string() + " is empty");
  return s;
}

}  // namespace engine::room
