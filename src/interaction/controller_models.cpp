/*
 * Polls each hand's interaction profile every frame and rebuilds that hand's node only when the
 * string differs from the one last handled. Update does the comparing and Show the replacing: it
 * finds the hand anchor, removes the old node, then loads a glb or builds a plain block under the
 * anchor. The arrays are indexed by hand and change together in Show, so the remembered profile,
 * the shown name and the node stay in step.
 */
#include "interaction/controller_models.h"

#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render_data/box_mesh.h"
#include "platform/vr/camera_rig.h"

#include <algorithm>

namespace gildrave {

namespace {

constexpr const char* kProfilePrefix = "/interaction_profiles/";

// A plain controller: a dark 4 x 3 x 12 cm block along the hand's forward.
engine::Node* PlainController(engine::World& w, engine::Node& parent) {
  // BoxMesh takes half sizes: 0.02, 0.015 and 0.06 m make the 4 x 3 x 12 cm block.
  engine::MeshPtr mesh = engine::BoxMesh(engine::Vec3(0.02f, 0.015f, 0.06f), "PlainController");
  auto material = std::make_shared<engine::Material>();
  material->SetColor(engine::Material::kColor, engine::Vec4(0.12f, 0.12f, 0.14f, 1.f));
  engine::Node* node = w.CreateNode("PlainController", &parent);
  node->AddComponent<engine::MeshFilter>()->mesh = mesh;
  node->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
  return node;
}

}  // namespace

std::string ControllerModelFolder(const std::string& profile) {
  // rfind from position 0 can only match at the start, so this is a prefix test. A string without
  // the prefix is kept whole: "a/b_c" becomes "a-b-c".
  std::string name = profile.rfind(kProfilePrefix, 0) == 0 ? profile.substr(std::string(kProfilePrefix).size()) : profile;
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

void ControllerModels::Update() {
  engine::VrRuntime* vr = world().GetSystem<engine::VrRuntime>();
  if (!vr) return;
  for (engine::Hand hand : engine::kHands) {
    const std::string profile = vr->interactionProfile(hand);
    if (profile != profiles_[static_cast<size_t>(hand)]) Show(hand, profile);
  }
}

void ControllerModels::Show(engine::Hand hand, const std::string& profile) {
  const size_t h = static_cast<size_t>(hand);
  engine::CameraRig* rig = engine::CameraRig::Find(world());
  engine::Node* anchor = rig ? rig->handAnchor(hand) : nullptr;
  if (!anchor) return;  // tried again next frame, once there is a rig
  // Stored before loading, so a file that is absent or fails to load is not tried again every
  // frame. The return above leaves it unchanged, which is what makes Update call again.
  profiles_[h] = profile;
  if (engine::Node* old = models_[h].get()) world().Destroy(old);
  models_[h] = nullptr;
  shown_[h].clear();
  if (profile.empty()) return;
  const std::string name = ControllerModelFolder(profile);
  const std::filesystem::path file = folder / name / (hand == engine::Hand::Left ? "left.glb" : "right.glb");
  engine::Node* model = nullptr;
  // With an error code, exists() reports a failed lookup as false instead of throwing.
  std::error_code ec;
  if (!folder.empty() && std::filesystem::exists(file, ec)) {
    try {
      model = engine::GltfAsset::Load(file)->Instantiate(world(), anchor, -1, "ControllerModel");
      // The models face -z in their right-handed frame; the import mirrors x, the runtime's poses
      // mirror z: half a turn about y brings the two together.
      model->SetLocalRotation(engine::AngleAxis(180.f, engine::Vec3(0.f, 1.f, 0.f)));
      shown_[h] = name;
    } catch (const engine::GltfError& e) {
      // The model is still null here, so the hand gets the plain block below.
      world().log().Warning("[ControllerModels] {0}: {1}", file.string(), e.what());
    }
  }
  if (!model) {
    model = PlainController(world(), *anchor);
    shown_[h] = "plain";
  }
  models_[h] = model;
  world().log().Info("[ControllerModels] {0} controller: {1} ({2})", hand == engine::Hand::Left ? "Left" : "Right",
                     shown_[h], profile);
}

}  // namespace gildrave
