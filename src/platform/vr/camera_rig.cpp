/*
 * Builds the node hierarchy for a tracked player and copies the VR runtime's head and hand poses
 * onto it. UpdateAnchors does the copying for both FixedUpdate and Update, but only the physics
 * step then raises the event. The static lookups find an active rig or main camera.
 */
#include "platform/vr/camera_rig.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/vr/screen_fader.h"

namespace engine {

CameraRig* CameraRig::Create(World& world, Node* parent) {
  Node* root = world.CreateNode(kRigName, parent);
  Node* space = world.CreateNode("TrackingSpace", root);
  Node* head = world.CreateNode(kHeadName, space);
  head->tag = "MainCamera";
  head->AddComponent<Camera>();
  Node* left = world.CreateNode("LeftHandAnchor", space);
  Node* right = world.CreateNode("RightHandAnchor", space);
  root->AddComponent<TimedScreenFader>();
  auto* rig = root->AddComponent<CameraRig>();
  // These references are filled only after AddComponent returns, so they are still empty while the
  // component is being added.
  rig->trackingSpace = space;
  rig->centerEyeAnchor = head;
  rig->leftHandAnchor = left;
  rig->rightHandAnchor = right;
  return rig;
}

CameraRig* CameraRig::Find(World& world) {
  for (CameraRig* rig : world.FindAll<CameraRig>())
    if (rig->isActiveAndEnabled()) return rig;
  return nullptr;
}

Node* CameraRig::MainCameraNode(World& world) {
  // The rig's head wins without a tag check; if its camera is missing or disabled, the search goes
  // on through the tagged cameras.
  if (CameraRig* rig = Find(world))
    if (Node* head = rig->centerEyeAnchor.get())
      if (auto* cam = head->GetComponent<Camera>(); cam && cam->isActiveAndEnabled()) return head;
  for (Camera* cam : world.FindAll<Camera>())
    if (cam->isActiveAndEnabled() && cam->node().tag == "MainCamera") return &cam->node();
  return nullptr;
}

void CameraRig::UpdateAnchors() {
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  if (!vr) return;
  // Poses are local to TrackingSpace, so moving that node or the root carries head and hands
  // along.
  if (vr->headTracked() && centerEyeAnchor)
    centerEyeAnchor->SetLocalPose(vr->headPosition(), vr->headRotation());
  for (Hand hand : kHands) {
    const ControllerState& c = vr->controller(hand);
    if (Node* anchor = handAnchor(hand); anchor && c.tracked && c.connected)
      anchor->SetLocalPose(c.position, c.rotation);
  }
}

void CameraRig::FixedUpdate() {
  // Must precede the event so that listeners read this step's poses. The event is raised even when
  // there is no runtime.
  UpdateAnchors();
  UpdatedAnchors.Invoke(*this);
}

void CameraRig::Update() { UpdateAnchors(); }

}  // namespace engine
