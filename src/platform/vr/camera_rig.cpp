/*
 * Builds the player's tracked node hierarchy and keeps it in step with the VR runtime. Runtime
 * poses are copied into the anchors in both physics steps and frames, but only the physics step
 * then raises the event that drives the hands. Towards the renderer, the rig installs a main
 * camera lookup and adds a fade and an optional capture view while views are being built. A single
 * subscription ties that second path to the rig being enabled.
 */
#include "platform/vr/camera_rig.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/screen_fader.h"

#include <cmath>

namespace engine {

// The anchor references are filled in only after AddComponent<CameraRig> has returned, so code
// that runs while the component is being added must cope with them being null.
CameraRig* CameraRig::Create(World& world, Node* parent) {
  Node* root = world.CreateNode(kRigName, parent);
  Node* space = world.CreateNode("TrackingSpace", root);
  Node* head = world.CreateNode(kHeadName, space);
  head->tag = kMainCameraTag;
  head->AddComponent<Camera>();
  Node* left = world.CreateNode("LeftHandAnchor", space);
  Node* right = world.CreateNode("RightHandAnchor", space);
  root->AddComponent<TimedScreenFader>();
  auto* rig = root->AddComponent<CameraRig>();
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
  if (CameraRig* rig = Find(world))
    if (Node* head = rig->centerEyeAnchor.get())
      if (auto* cam = head->GetComponent<Camera>(); cam && cam->isActiveAndEnabled()) return head;
  Camera* camera = FindTaggedMainCamera(world);
  return camera ? &camera->node() : nullptr;
}

void CameraRig::OnEnable() { ShowToRenderer(); }

void CameraRig::OnDisable() { views_.Reset(); }

// The render system may come after the rig (a platform opened once the scene is there): each
// frame looks again until the rig is subscribed.
void CameraRig::ShowToRenderer() {
  if (views_.active()) return;
  auto* render = world().GetSystem<RenderSystem>();
  if (!render) return;
  // The lookup captures nothing and searches again on each call, so it stays valid after this rig
  // is disabled or destroyed; OnDisable drops only the view subscription.
  render->mainCamera = [](World& w) -> const Camera* {
    Node* n = MainCameraNode(w);
    return n ? n->GetComponent<Camera>() : nullptr;
  };
  views_ = render->BuildingViews.Subscribe([this](World&, FrameViews& frame) { AddViews(frame); });
}

void CameraRig::AddViews(FrameViews& frame) {
  if (Find(world()) != this) return;  // only the world's rig speaks for the player
  // Set before the early return below, so the fade also applies when there is no capture camera.
  if (ScreenFader* fader = ScreenFader::Find(world())) frame.fade = {fader->currentAlpha(), Vec3(fader->fadeColor)};
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  const ExternalCameraOverride over = vr ? vr->externalCameraOverride(0) : ExternalCameraOverride{};
  // vr is dereferenced below without another check, which relies on a default
  // ExternalCameraOverride not being enabled.
  if (!over.enabled || !trackingSpace) return;
  // Tracking space pose = stage origin * override; the rig's tracking space places it in the world.
  const Pose tracking = vr->trackingSpaceStageOrigin() * over.pose;
  const Node& space = *trackingSpace;
  RenderView view;
  view.target = ViewTarget::Capture;
  view.position = space.TransformPoint(tracking.position);
  view.rotation = space.rotation() * tracking.rotation;
  float fieldOfView = 60.f;
  const MixedRealityCameraIntrinsics intrinsics = vr->GetMixedRealityCameraIntrinsics(0);
  // The tangents are measured from the view axis, so the two half angles add up: upTan = downTan =
  // 1 gives 45 + 45 = 90 degrees. Without valid intrinsics the 60 degrees stay.
  if (intrinsics.isValid)
    fieldOfView = glm::degrees(std::atan(intrinsics.fov.upTan) + std::atan(intrinsics.fov.downTan));
  const RenderSystem* render = world().GetSystem<RenderSystem>();
  const ViewSize size = render ? render->backend().TargetSize(ViewTarget::Capture) : ViewSize{};
  view.projection = RenderView::Perspective(fieldOfView, size.aspect(), 0.05f, 1000.f);
  frame.views.push_back(view);
}

void CameraRig::UpdateAnchors() {
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  if (!vr) return;
  if (vr->headTracked() && centerEyeAnchor)
    centerEyeAnchor->SetLocalPose(vr->headPosition(), vr->headRotation());
  for (Hand hand : kHands) {
    const ControllerState& c = vr->controller(hand);
    if (Node* anchor = handAnchor(hand); anchor && c.tracked && c.connected)
      anchor->SetLocalPose(c.position, c.rotation);
  }
}

void CameraRig::FixedUpdate() {
  // The anchors must move before the event is raised, because the subscribed hands read the anchor
  // poses at once.
  UpdateAnchors();
  UpdatedAnchors.Invoke(*this);
}

// Moves the anchors again for the frame without raising UpdatedAnchors, so grip and velocity work
// stays at the physics rate.
void CameraRig::Update() {
  UpdateAnchors();
  ShowToRenderer();
}

}  // namespace engine
