#pragma once
// Avatars: every connected client is shown to the others by an avatar, an instance of a
// networked template whose root carries a RealtimeView and a RealtimeAvatar, with head and hand
// nodes that carry RealtimeTransforms. The manager instantiates the local client's avatar when
// the room is joined (owned by this client, locked, destroyed when it leaves); every frame the
// local avatar's head and hands take the world poses of the local rig's nodes, and their
// transform synchronisers send them. The manager keeps the list of avatars by client number.
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"

#include <map>
#include <string>

namespace engine {

class Node;
class RealtimeView;

class RealtimeAvatar : public Component {
 public:
  // Parts of the avatar (set in the template).
  Ref<Node> head, leftHand, rightHand;

  // The client this avatar belongs to (its view's owner); -1 before it is bound.
  int ownerID() const;
  bool isOwnedLocally() const;
  RealtimeView* realtimeView() const;
};

// Voice chat of an avatar. There is no audio transport here; the component only marks that the
// avatar would carry voice, and can be removed.
class RealtimeAvatarVoice : public Component {
 public:
  bool mute = false;
  float voiceVolume = 0.f;
};

class RealtimeAvatarManager : public Component {
 public:
  // The networked template of avatars.
  std::string localAvatarTemplate = "Avatar";
  // The local rig that the local avatar follows.
  Ref<Node> localHead, localLeftHand, localRightHand;

  // Avatars by client number.
  const std::map<int, Ref<RealtimeAvatar>>& avatars() const { return avatars_; }
  RealtimeAvatar* localAvatar() const { return local_.get(); }

  Event<RealtimeAvatarManager&, RealtimeAvatar&, bool> avatarCreated;    // (avatar, isLocal)
  Event<RealtimeAvatarManager&, RealtimeAvatar&, bool> avatarDestroyed;  // (avatar, isLocal)

  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;

 private:
  void CreateLocalAvatar();
  void Add(RealtimeView& view);
  void Remove(RealtimeView& view);

  std::map<int, Ref<RealtimeAvatar>> avatars_;
  Ref<RealtimeAvatar> local_;
  Subscription connected_, bound_, unbinding_;
};

}  // namespace engine
