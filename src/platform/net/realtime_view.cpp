/*
 * Connects scene components to the room client: views and hooks register themselves in Awake, and
 * the client hands models to the components through ReplaceModel. realtimeComponents decides which
 * components a view covers, and its order gives them their slots, so that order must agree between
 * clients. Realtime passes the client's connection events on to its own listeners.
 */
#include "platform/net/realtime_view.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

namespace engine {

std::vector<RealtimeComponent*> RealtimeView::realtimeComponents() const {
  // Components under a nested view belong to that view.
  auto all = node().GetComponentsInChildren<RealtimeComponent>(true);
  // The nearest view at or above a component owns it; without this an outer view would also take
  // slots for the components of a nested one.
  std::erase_if(all, [this](RealtimeComponent* c) {
    return c->node().GetComponentInParent<RealtimeView>(true) != this;
  });
  return all;
}

void RealtimeView::Awake() {
  if (RoomClient* client = world().GetSystem<RoomClient>()) client->RegisterSceneView(this);
}

void RealtimeView::OnDestroy() { model_.reset(); }

void RealtimeComponent::ReplaceModel(std::shared_ptr<RealtimeModel> model, RealtimeView* view) {
  // Held until both notifications are over, so the previous pointer stays valid in them.
  std::shared_ptr<RealtimeModel> previous = std::move(model_);
  model_ = std::move(model);
  view_ = view;
  OnRealtimeModelReplaced(previous.get(), model_.get());
  modelReplaced(previous.get(), model_.get());
}

Node* RealtimeInstancingHook::InstantiateRealtimeObject(const std::string& templateName) {
  return world().Instantiate(templateName, &node());
}

void RealtimeInstancingHook::DestroyRealtimeObject(Node* instance) {
  if (instance) world().Destroy(instance);
}

void RealtimeInstancingHook::Awake() {
  if (RoomClient* client = world().GetSystem<RoomClient>()) client->SetInstancingHook(this);
}

void RealtimeInstancingHook::OnDestroy() {
  if (RoomClient* client = world().GetSystem<RoomClient>()) client->ClearInstancingHook(this);
}

void Realtime::Awake() {
  RoomClient& c = client();
  connectedSubscription_ = c.connectedToRoom.Subscribe([this] { didConnectToRoom(*this); });
  disconnectedSubscription_ = c.disconnectedFromRoom.Subscribe([this] { didDisconnectFromRoom(*this); });
}

void Realtime::OnDestroy() {
  connectedSubscription_.Reset();
  disconnectedSubscription_.Reset();
}

}  // namespace engine
