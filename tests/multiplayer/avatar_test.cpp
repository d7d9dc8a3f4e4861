// The avatar template's components: each player's colour from the palette, no own avatar in
// view, no voice in development builds; with two players in a room.
#include "app/multiplayer_scene.h"
#include "multiplayer/avatar_components.h"
#include "platform/engine/node.h"
#include "platform/net/realtime_avatar.h"
#include "platform/net/realtime_view.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "room_server/in_process_room_server.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

struct AvatarPlayer {
  AvatarPlayer(engine::room::InProcessRoomServer& server, bool developmentBuild) {
    engine::WorldOptions o;
    o.console = false;
    o.workerThreads = 1;
    o.app.isDevelopmentBuild = developmentBuild;
    world = std::make_unique<engine::World>(o);
    world->log().AddSink(log);
    engine::RoomClientSettings s;
    s.transport = server.TransportFactory();
    world->AddSystem<engine::RoomClient>(*world, s);
    rig = engine::CameraRig::Create(*world);
    node = AddMultiplayerScene(*world);
    node->GetComponent<engine::Realtime>()->Connect("room-1");
  }
  // The avatars under the instancing hook, by owner.
  engine::Node* AvatarOf(int client) {
    for (engine::Node* n : node->children())
      if (auto* v = n->GetComponent<engine::RealtimeView>(); v && v->ownerID() == client && !n->IsDestroying()) return n;
    return nullptr;
  }
  std::unique_ptr<engine::World> world;
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::Node* node = nullptr;
  engine::CameraRig* rig = nullptr;
};

void StepBoth(AvatarPlayer& a, AvatarPlayer& b, int frames) {
  for (int i = 0; i < frames; ++i) {
    a.world->Step(1.f / 90.f);
    b.world->Step(1.f / 90.f);
  }
}

TEST(Avatars, EachPlayerHasItsColourSeesNoOwnAvatarAndHasNoVoiceInDevelopmentBuilds) {
  for (bool development : {false, true}) {
    SCOPED_TRACE(development ? "development build" : "release build");
    engine::room::InProcessRoomServer server;
    AvatarPlayer a(server, development), b(server, development);
    StepBoth(a, b, 20);
    ASSERT_TRUE(a.AvatarOf(0) && a.AvatarOf(1) && b.AvatarOf(0) && b.AvatarOf(1));

    // a's view: its own avatar hidden, with its own hands coloured by row 0; b's avatar shown in
    // row 1 (1/512) on the avatar's own material copies.
    engine::Node* own = a.AvatarOf(0);
    engine::Node* other = a.AvatarOf(1);
    for (auto* r : own->GetComponentsInChildren<engine::MeshRenderer>(true)) EXPECT_FALSE(r->enabled());
    auto* colour = own->GetComponent<ColorizeAvatar>();
    EXPECT_EQ(ColorizeAvatar::MainTextureOffset(*colour->localHandMaterial).y, 0.f);
    auto others = other->GetComponentsInChildren<engine::MeshRenderer>(true);
    ASSERT_EQ(others.size(), 3u);
    for (auto* r : others) {
      EXPECT_TRUE(r->enabled());
      EXPECT_FLOAT_EQ(ColorizeAvatar::MainTextureOffset(*r->material()).y, 1.f / 512.f);
    }
    // The player's own hands (under its rig's hand anchors) are drawn in that material.
    for (engine::Node* anchor : {a.rig->leftHandAnchor.get(), a.rig->rightHandAnchor.get()}) {
      auto* hand = anchor->GetComponentInChildren<engine::MeshRenderer>(true);
      ASSERT_TRUE(hand);
      EXPECT_TRUE(hand->enabled());
      EXPECT_EQ(hand->material(), colour->localHandMaterial);
    }
    // b's own hands take row 1; its copy of a's avatar row 0; the template's materials untouched.
    EXPECT_FLOAT_EQ(ColorizeAvatar::MainTextureOffset(*b.AvatarOf(1)->GetComponent<ColorizeAvatar>()->localHandMaterial).y,
                    1.f / 512.f);
    EXPECT_FLOAT_EQ(ColorizeAvatar::MainTextureOffset(*b.rig->leftHandAnchor->GetComponentInChildren<engine::MeshRenderer>(true)->material()).y,
                    1.f / 512.f);
    for (auto* r : b.AvatarOf(0)->GetComponentsInChildren<engine::MeshRenderer>(true))
      EXPECT_EQ(ColorizeAvatar::MainTextureOffset(*r->material()).y, 0.f);
    EXPECT_NE(others[0]->material(), b.AvatarOf(0)->GetComponentInChildren<engine::MeshRenderer>(true)->material());

    for (AvatarPlayer* p : {&a, &b})
      for (int client : {0, 1}) EXPECT_EQ(p->AvatarOf(client)->GetComponent<engine::RealtimeAvatarVoice>() == nullptr, development);
    EXPECT_EQ(a.log->CountContaining("[DisableVoiceInDevBuilds] Removing the avatar voice component"), development ? 2 : 0);
  }
  // The palette: 512 rows, neighbours apart.
  auto palette = MakeAvatarPalette();
  ASSERT_EQ(palette->height, 512);
  EXPECT_NE(std::vector<uint8_t>(palette->pixels.begin(), palette->pixels.begin() + 4),
            std::vector<uint8_t>(palette->pixels.begin() + 4, palette->pixels.begin() + 8));
}

}  // namespace
}  // namespace gildrave::testing
