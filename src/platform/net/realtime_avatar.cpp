/*
 * Gives the local client an avatar in the room and keeps track of the avatars of all clients. Room
 * events drive it: a connection makes CreateLocalAvatar instantiate the template, the binding of
 * the new view comes back through Add, which fills the map and local_, and unbinding goes through
 * Remove. LateUpdate then copies the local rig's poses to the avatar in local_, which also guards
 * against creating a second one.
 */
#include "platform/net/realtime_avatar.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"

namespace engine {

RealtimeView* RealtimeAvatar::realtimeView() const { return node().GetComponent<RealtimeView>(); }

int RealtimeAvatar::ownerID() const {
  RealtimeView* v = realtimeView();
  return v ? v->ownerID() : -1;
}

bool RealtimeAvatar::isOwnedLocally() const {
  RealtimeView* v = realtimeView();
  return v && v->isOwnedLocally();
}

void RealtimeAvatarManager::OnEnable() {
  RoomClient& client = world().RequireSystem<RoomClient>();
  connected_ = client.connectedToRoom.Subscribe([this] { CreateLocalAvatar(); });
  bound_ = client.viewBound.Subscribe([this](RealtimeView& v) { Add(v); });
  unbinding_ = client.viewUnbinding.Subscribe([this](RealtimeView& v) { Remove(v); });
  // Runs before the connected check below, so an avatar that is already there sets local_ and no
  // second one is created.
  for (RealtimeAvatar* a : world().FindAll<RealtimeAvatar>())  // bound before this was enabled
    if (RealtimeView* v = a->realtimeView(); v && v->isBound()) Add(*v);
  if (client.connected()) CreateLocalAvatar();
}

void RealtimeAvatarManager::OnDisable() {
  // Unsubscribing first keeps the Destroy below from coming back through Remove.
  connected_.Reset();
  bound_.Reset();
  unbinding_.Reset();
  if (RoomClient* client = world().GetSystem<RoomClient>()) {
    if (RealtimeAvatar* a = local_.get(); a && client->connected()) {
      try {
        client->Destroy(&a->node());
      } catch (const std::exception&) {
      }
    }
  }
  local_.reset();
  avatars_.clear();
}

void RealtimeAvatarManager::CreateLocalAvatar() {
  RoomClient& client = world().RequireSystem<RoomClient>();
  if (local_ || !client.connected()) return;
  try {
    // Binding raises viewBound before this returns, so Add has set local_ by then.
    client.Instantiate(localAvatarTemplate, InstantiateOptions{true, true, true});
  } catch (const std::exception& e) {
    world().log().Error("[RealtimeAvatarManager] Cannot create the local avatar: {0}", e.what());
  }
}

void RealtimeAvatarManager::Add(RealtimeView& view) {
  RealtimeAvatar* avatar = view.node().GetComponent<RealtimeAvatar>();
  if (!avatar) return;
  bool isLocal = view.isOwnedLocally();
  avatars_[view.ownerID()] = avatar;
  if (isLocal) local_ = avatar;
  avatarCreated(*this, *avatar, isLocal);
}

void RealtimeAvatarManager::Remove(RealtimeView& view) {
  RealtimeAvatar* avatar = view.node().GetComponent<RealtimeAvatar>();
  if (!avatar) return;
  // Compared by pointer: the client has already detached the models, so isOwnedLocally would be
  // false here.
  bool isLocal = local_.get() == avatar;
  // Searched by avatar, because the owner, and with it the key, may have changed since Add.
  for (auto it = avatars_.begin(); it != avatars_.end();)
    it = it->second.get() == avatar ? avatars_.erase(it) : std::next(it);
  if (isLocal) local_.reset();
  avatarDestroyed(*this, *avatar, isLocal);
}

void RealtimeAvatarManager::LateUpdate() {
  RealtimeAvatar* a = local_.get();
  if (!a) return;
  auto follow = [](const Ref<Node>& part, const Ref<Node>& rig) {
    if (part && rig) part->SetPose(rig->position(), rig->rotation());
  };
  follow(a->head, localHead);
  follow(a->leftHand, localLeftHand);
  follow(a->rightHand, localRightHand);
}

}  // namespace engine
