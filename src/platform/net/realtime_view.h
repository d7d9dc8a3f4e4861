#pragma once
// The scene side of the room client:
//   RealtimeView            marks a networked object: a scene object (matched across clients by
//                           sceneViewKey) or an instance of a networked template. Its own model
//                           (slot 0) carries the object's ownership.
//   RealtimeComponent       a component bound to one model of its view (slots 1.. in depth-first
//                           component order under the view). The client calls
//                           OnRealtimeModelReplaced(previous, current) when it binds a model on
//                           joining and with nullptr when the room is left.
//   RealtimeComponentOf<M>  the same with a model of the game's type M.
//   RealtimeTransform       streams its node's local position and rotation from the client that
//                           owns its model (unreliable, sequenced); the others apply the latest.
//                           Its ownership is its own, separate from the object's other models.
//   RealtimeInstancingHook  creates and destroys the local instances of networked templates.
//   Realtime                the room connection as a scene component (connect by room name,
//                           state, client number, notifications).
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/net/realtime_model.h"
#include "platform/net/room_client.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

class RealtimeComponent;

class RealtimeView : public Component {
 public:
  // Scene views with the same key are the same object on every client (default: node name).
  std::string sceneViewKey;

  bool isSceneView() const { return !instantiated_; }
  bool isBound() const { return model_ != nullptr; }
  uint32_t objectId() const { return objectId_; }
  RealtimeModel* model() const { return model_.get(); }
  int ownerID() const { return model_ ? model_->ownerID() : -1; }
  bool isOwnedLocally() const { return model_ && model_->isOwnedLocally(); }
  bool isUnowned() const { return !model_ || model_->isUnowned(); }
  void RequestOwnership() {
    if (model_) model_->RequestOwnership();
  }
  void ClearOwnership() {
    if (model_) model_->ClearOwnership();
  }
  // The template this object was instantiated from (empty for scene views).
  const std::string& templateName() const { return templateName_; }
  // The components bound to this view's models, in slot order.
  std::vector<RealtimeComponent*> realtimeComponents() const;

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class RoomClient;
  bool instantiated_ = false;
  std::string templateName_;
  uint32_t objectId_ = 0;
  std::shared_ptr<RealtimeModel> model_;
};

class RealtimeComponent : public Component {
 public:
  RealtimeModel* model() const { return model_.get(); }
  RealtimeView* realtimeView() const { return view_.get(); }
  int ownerID() const { return model_ ? model_->ownerID() : -1; }
  bool isOwnedLocally() const { return model_ && model_->isOwnedLocally(); }
  bool isUnowned() const { return !model_ || model_->isUnowned(); }
  void RequestOwnership() {
    if (model_) model_->RequestOwnership();
  }
  void ClearOwnership() {
    if (model_) model_->ClearOwnership();
  }
  // Raised after OnRealtimeModelReplaced with (previous, current); either may be null.
  Event<RealtimeModel*, RealtimeModel*> modelReplaced;

  // The model type of this component (the client creates one per binding).
  virtual std::shared_ptr<RealtimeModel> CreateModel() const {
    return std::make_shared<RealtimeModel>();
  }

 protected:
  virtual void OnRealtimeModelReplaced(RealtimeModel* /*previous*/, RealtimeModel* /*current*/) {}

 private:
  friend class RoomClient;
  void ReplaceModel(std::shared_ptr<RealtimeModel> model, RealtimeView* view);
  std::shared_ptr<RealtimeModel> model_;
  Ref<RealtimeView> view_;
};

template <typename M>
class RealtimeComponentOf : public RealtimeComponent {
 public:
  M* model() const { return static_cast<M*>(RealtimeComponent::model()); }
  std::shared_ptr<RealtimeModel> CreateModel() const override { return std::make_shared<M>(); }
};

class RealtimeTransform : public RealtimeComponent {
 public:
  // Seconds after the last change at which an unchanged pose is sent once more, so that a lost
  // final packet does not leave the others behind.
  float settleResendSeconds = 0.25f;

 private:
  friend class RoomClient;
  room::NetPose lastSent_;
  double lastSentAt_ = -1;
  bool settled_ = true;
  bool hasSent_ = false;
};

class RealtimeInstancingHook : public Component {
 public:
  // Creates the local instance of a networked template; by default as a child of this node.
  virtual Node* InstantiateRealtimeObject(const std::string& templateName);
  // Destroys a local instance.
  virtual void DestroyRealtimeObject(Node* instance);

  void Awake() override;
  void OnDestroy() override;
};

class Realtime : public Component {
 public:
  void Connect(const std::string& roomName, ConnectOptions options = {}) {
    client().Connect(roomName, options);
  }
  void Disconnect() { client().Disconnect(); }
  bool connected() const { return client().connected(); }
  bool connecting() const { return client().connecting(); }
  RoomConnectionState state() const { return client().state(); }
  int clientID() const { return client().clientID(); }
  const std::string& roomName() const { return client().roomName(); }
  RoomClient& client() const { return world().RequireSystem<RoomClient>(); }

  Event<Realtime&> didConnectToRoom;
  Event<Realtime&> didDisconnectFromRoom;

  void Awake() override;
  void OnDestroy() override;

 private:
  Subscription connectedSubscription_, disconnectedSubscription_;
};

}  // namespace engine
