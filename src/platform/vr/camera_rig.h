#pragma once
// CameraRig: the player's tracked body in the scene. Create() builds
//   GDCameraRig (this component, a TimedScreenFader)
//     TrackingSpace
//       CenterEyeAnchor   (the main camera, tag "MainCamera")
//       LeftHandAnchor
//       RightHandAnchor
// and each physics step and each frame the rig moves the anchors to the runtime's tracked poses
// (an untracked head or hand keeps its last pose, so tools can place it themselves). After the
// anchors moved in a physics step it raises UpdatedAnchors, on which the grabbers do their work.
//
// The rig also tells the renderer what the player sees: while it is the world's rig, the render
// system's main camera is the rig's answer (MainCameraNode), the rig's screen fader fades every
// view, and the mixed-reality capture camera (the VR runtime's overridden external camera 0, placed
// through the tracking space) is a view of its own, drawn into ViewTarget::Capture.
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/render/render_view.h"
#include "platform/vr/vr_runtime.h"

namespace engine {

class Node;
class World;

class CameraRig : public Component {
 public:
  static constexpr const char* kRigName = "GDCameraRig";
  static constexpr const char* kHeadName = "CenterEyeAnchor";

  // Builds the rig hierarchy under `parent` (or as a scene root).
  static CameraRig* Create(World& world, Node* parent = nullptr);
  // The enabled rig of the loaded scenes, if any.
  static CameraRig* Find(World& world);
  // The node of the main camera, the one answer the game asks: the enabled rig's head when its
  // camera is enabled, else the render layer's rule (FindTaggedMainCamera: the camera tagged
  // "MainCamera", else the one of highest depth), or nullptr.
  static Node* MainCameraNode(World& world);

  Ref<Node> trackingSpace;
  Ref<Node> centerEyeAnchor;
  Ref<Node> leftHandAnchor;
  Ref<Node> rightHandAnchor;

  Node* handAnchor(Hand hand) const {
    return (hand == Hand::Left ? leftHandAnchor : rightHandAnchor).get();
  }

  Event<CameraRig&> UpdatedAnchors;

  void OnEnable() override;
  void OnDisable() override;
  void FixedUpdate() override;
  void Update() override;

 private:
  void UpdateAnchors();
  void ShowToRenderer();
  void AddViews(FrameViews& frame);

  Subscription views_;
};

}  // namespace engine
