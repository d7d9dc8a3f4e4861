#pragma once
// RealtimeModel: one synchronised model of a room. It holds numbered properties (32-bit int,
// float, string, bool) that are delivered reliably and in order, and an owner (a client number,
// or -1 for nobody). Setting a property to its current value does nothing; any other value is
// stored and sent. propertyReceivedFromNetwork is raised for every property that a message from
// the room changed, never for local changes. Ownership is decided by the room server: requests
// and clears are sent, and ownerID changes when the server's answer arrives.
//
// Game models derive from it, name their properties and raise their own typed events from
// OnPropertyReceivedFromNetwork.
#include "platform/engine/event.h"
#include "platform/net_protocol/room_protocol.h"

#include <cstdint>
#include <map>
#include <string>

namespace engine {

class RoomClient;

class RealtimeModel {
 public:
  using PropertyValue = room::PropertyValue;

  RealtimeModel() = default;
  virtual ~RealtimeModel() = default;
  RealtimeModel(const RealtimeModel&) = delete;
  RealtimeModel& operator=(const RealtimeModel&) = delete;

  // ---- properties
  // Stores and sends a new value; returns false (and sends nothing) when it equals the current.
  bool Set(uint16_t id, PropertyValue value);
  bool SetInt(uint16_t id, int32_t v) { return Set(id, v); }
  bool SetFloat(uint16_t id, float v) { return Set(id, v); }
  bool SetString(uint16_t id, std::string v) { return Set(id, std::move(v)); }
  bool SetBool(uint16_t id, bool v) { return Set(id, v); }
  // The value, or nullptr while the property has none.
  const PropertyValue* Get(uint16_t id) const;
  int32_t GetInt(uint16_t id, int32_t fallback = 0) const;
  float GetFloat(uint16_t id, float fallback = 0.f) const;
  std::string GetString(uint16_t id, const std::string& fallback = {}) const;
  bool GetBool(uint16_t id, bool fallback = false) const;
  const std::map<uint16_t, PropertyValue>& properties() const { return properties_; }

  // Raised after data from the room changed a property (argument: its id).
  Event<RealtimeModel&, uint16_t> propertyReceivedFromNetwork;

  // ---- ownership
  int ownerID() const { return owner_; }
  bool isOwnedLocally() const;
  bool isOwnedRemotely() const { return owner_ >= 0 && !isOwnedLocally(); }
  bool isUnowned() const { return owner_ < 0; }
  // Asks the server for ownership; granted when the model is unowned, or owned by the client
  // this one knew of and not locked. One request is in flight at a time.
  void RequestOwnership();
  // Gives ownership up (only the owner can).
  void ClearOwnership();
  // While set, the server refuses to hand ownership to anyone else; only the owner sets it.
  bool preventOwnershipTakeover() const { return lock_; }
  void SetPreventOwnershipTakeover(bool lock);
  bool ownershipRequestPending() const { return requestPending_; }
  // Raised when the owner changes (argument: the new owner).
  Event<RealtimeModel&, int> ownerChanged;

  // ---- room binding
  // This client created the model, being the first in the room to have it.
  bool freshModel() const { return fresh_; }
  // Attached to a room (false before binding and after a disconnect).
  bool isBound() const { return client_ != nullptr; }

 protected:
  // Declares a property's initial value (not sent; a room value replaces it).
  void Declare(uint16_t id, PropertyValue initial) {
    declared_[id] = initial;
    properties_[id] = std::move(initial);
  }
  virtual void OnPropertyReceivedFromNetwork(uint16_t /*id*/) {}

 private:
  friend class RoomClient;
  // From the room: stores and notifies when different.
  void ApplyRemote(uint16_t id, const PropertyValue& value);
  void ApplyOwner(int owner, bool lock);
  // A set of ours was refused: back to the room's value (none: the declared initial value).
  void ApplyRoomValue(uint16_t id, const PropertyValue* roomValue);

  std::map<uint16_t, PropertyValue> properties_;
  std::map<uint16_t, PropertyValue> declared_;
  int owner_ = -1;
  bool lock_ = false;
  bool requestPending_ = false;
  double requestSentAt_ = 0;
  bool fresh_ = false;
  bool announced_ = false;  // the room knows the object, so changes are sent
  bool requestQueued_ = false;  // asked for before the room knew the object
  RoomClient* client_ = nullptr;
  uint32_t object_ = 0;
  uint16_t slot_ = 0;
};

}  // namespace engine
