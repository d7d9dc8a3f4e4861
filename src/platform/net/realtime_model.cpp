/*
 * Keeps a model's properties and ownership in step with the room. Local changes go through Set,
 * which stores them and sends them once the object is announced; changes from the room enter
 * through ApplyRemote, ApplyRoomValue and ApplyOwner, which store and notify but send nothing. The
 * ownership calls only ask: owner_ and lock_ change when an answer reaches ApplyOwner.
 */
#include "platform/net/realtime_model.h"

#include "platform/net/room_client.h"

namespace engine {

bool RealtimeModel::Set(uint16_t id, PropertyValue value) {
  auto it = properties_.find(id);
  // The type counts too: an int 1 set over a float 1 is a change.
  if (it != properties_.end() && it->second == value) return false;
  // Checked before storing, so a string that is too long leaves the old value in place.
  if (auto* s = std::get_if<std::string>(&value); s && s->size() > room::kMaxStringPropertyBytes)
    throw std::invalid_argument("string property longer than " +
                                std::to_string(room::kMaxStringPropertyBytes) + " bytes");
  properties_[id] = value;
  if (client_ && announced_) client_->SendProperty(object_, slot_, id, value);
  return true;
}

const RealtimeModel::PropertyValue* RealtimeModel::Get(uint16_t id) const {
  auto it = properties_.find(id);
  return it == properties_.end() ? nullptr : &it->second;
}

int32_t RealtimeModel::GetInt(uint16_t id, int32_t fallback) const {
  auto* v = Get(id);
  auto* p = v ? std::get_if<int32_t>(v) : nullptr;
  return p ? *p : fallback;
}

float RealtimeModel::GetFloat(uint16_t id, float fallback) const {
  auto* v = Get(id);
  auto* p = v ? std::get_if<float>(v) : nullptr;
  return p ? *p : fallback;
}

std::string RealtimeModel::GetString(uint16_t id, const std::string& fallback) const {
  auto* v = Get(id);
  auto* p = v ? std::get_if<std::string>(v) : nullptr;
  return p ? *p : fallback;
}

bool RealtimeModel::GetBool(uint16_t id, bool fallback) const {
  auto* v = Get(id);
  auto* p = v ? std::get_if<bool>(v) : nullptr;
  return p ? *p : fallback;
}

bool RealtimeModel::isOwnedLocally() const {
  // The test for owner_ >= 0 matters because -1 stands both for no owner and for a client without
  // a seat; the two must not match.
  return client_ && owner_ >= 0 && owner_ == client_->clientID();
}

void RealtimeModel::RequestOwnership() {
  // SendPendingCreations in the client repeats the request once the creation is out.
  if (client_ && !announced_) requestQueued_ = true;
  if (!client_ || !announced_ || requestPending_ || isOwnedLocally()) return;
  requestPending_ = true;
  requestSentAt_ = client_->now();
  client_->SendOwnershipRequest(object_, slot_, owner_);
}

void RealtimeModel::ClearOwnership() {
  if (!client_ || !announced_ || !isOwnedLocally()) return;
  client_->SendClearOwnership(object_, slot_);
}

void RealtimeModel::SetPreventOwnershipTakeover(bool lock) {
  if (!client_ || !announced_ || !isOwnedLocally() || lock == lock_) return;
  client_->SendLock(object_, slot_, lock);
}

void RealtimeModel::ApplyRemote(uint16_t id, const PropertyValue& value) {
  auto it = properties_.find(id);
  if (it != properties_.end() && it->second == value) return;
  properties_[id] = value;
  OnPropertyReceivedFromNetwork(id);
  propertyReceivedFromNetwork(*this, id);
}

// Falls back in steps: the room's value, the declared value, no value. With 5 declared, a refused
// 9 and nothing in the room, the property returns to 5.
void RealtimeModel::ApplyRoomValue(uint16_t id, const PropertyValue* roomValue) {
  if (roomValue) return ApplyRemote(id, *roomValue);
  auto declared = declared_.find(id);
  auto it = properties_.find(id);
  if (declared != declared_.end()) {
    ApplyRemote(id, declared->second);
  } else if (it != properties_.end()) {
    properties_.erase(it);
    OnPropertyReceivedFromNetwork(id);
    propertyReceivedFromNetwork(*this, id);
  }
}

void RealtimeModel::ApplyOwner(int owner, bool lock) {
  // Cleared before the early return, because a refusal can name the owner already known and still
  // has to end the request.
  requestPending_ = false;
  lock_ = lock;
  if (owner == owner_) return;
  owner_ = owner;
  ownerChanged(*this, owner);
}

}  // namespace engine
