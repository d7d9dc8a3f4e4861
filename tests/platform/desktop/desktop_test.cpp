// The desktop platform's input path, offscreen: events as the window delivers them become the
// Input system's state, the hands of the VR runtime, and focus and pause changes.
#include "interaction/focus_handler.h"
#include "platform/desktop/desktop_hands.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/desktop/sdl_audio_backend.h"
#include "platform/engine/node.h"
#include "platform/input/input.h"
#include "platform/physics/colliders.h"
#include "platform/vr/grabbable.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/screen_fader.h"
#include "platform/vr/vr_runtime.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using namespace engine;

class DesktopTest : public ::testing::Test {
 protected:
  World world{gildrave::testing::QuietWorldOptions(1)};
  DesktopPlatform* platform = nullptr;
  std::string error;

  void SetUp() override {
    setenv("LP_NUM_THREADS", "2", 0);  // the software rasteriser shares the CPUs with other tests
    CameraRig::Create(world);
    DesktopOptions o;
    o.surface = DesktopOptions::Surface::Offscreen;
    o.width = 400;
    o.height = 300;
    o.audio = false;
    platform = DesktopPlatform::Open(world, o, &error);
    if (!platform) GTEST_SKIP() << "no offscreen OpenGL ES 3.0 surface: " << error;
    world.Step(1.f / 60.f);
  }
  DesktopHands& hands() { return *dynamic_cast<DesktopHands*>(&VrRuntime::Of(world).backend()); }
  void Frame() { world.Step(1.f / 60.f); }
};

TEST_F(DesktopTest, WindowEventsBecomeTheFramesInput) {
  Input& input = Input::Of(world);
  platform->SimulateMouseMove(200, 150);
  Frame();
  platform->SimulateMouseMove(230, 130);  // 30 right, 20 up
  platform->SimulateWheel(2);
  platform->SimulateKey('w', true);
  platform->SimulateMouseButton(MouseButton::Right, true);
  Frame();
  EXPECT_FLOAT_EQ(input.GetAxis("Mouse X"), 3.f);
  EXPECT_FLOAT_EQ(input.GetAxis("Mouse Y"), 2.f);
  EXPECT_FLOAT_EQ(input.GetAxis("Mouse ScrollWheel"), 0.2f);
  EXPECT_EQ(input.mousePosition(), Vec2(230.f, 300.f - 1.f - 130.f)) << "counted from the bottom-left corner";
  EXPECT_TRUE(input.GetKeyDown('w'));
  EXPECT_TRUE(input.GetMouseButtonDown(MouseButton::Right));
  Frame();
  EXPECT_FLOAT_EQ(input.GetAxis("Mouse X"), 0.f) << "motion counts in its own frame only";
  EXPECT_FLOAT_EQ(input.GetAxis("Mouse ScrollWheel"), 0.f);
  EXPECT_TRUE(input.GetKey('w'));
  EXPECT_FALSE(input.GetKeyDown('w'));
  platform->SimulateKey('w', false);
  Frame();
  EXPECT_TRUE(input.GetKeyUp('w'));
}

TEST_F(DesktopTest, TheMouseAndKeysDriveTheHands) {
  VrRuntime& vr = VrRuntime::Of(world);
  hands().pitch = 0.f;  // level: the ray through the middle meets no floor
  platform->SimulateMouseMove(200, 150);  // the middle of the view
  Frame();
  const Vec3 eye = hands().headPosition;
  EXPECT_NEAR(glm::distance(vr.controller(Hand::Right).position, eye + Vec3(0.f, 0.f, hands().freeHandDistance)), 0.f,
              0.01f)
      << "over nothing the hand floats at its free distance";

  struct Key {
    KeyCode key;
    Hand hand;
    VrButton button;
  } buttons[] = {{keys::Escape, Hand::Left, VrButton::Start},
                 {'z', Hand::Left, VrButton::One},
                 {'y', Hand::Left, VrButton::Two},
                 {'t', Hand::Right, VrButton::One},
                 {'g', Hand::Right, VrButton::Two}};
  for (const Key& k : buttons) {
    platform->SimulateKey(k.key, true);
    Frame();
    EXPECT_TRUE(vr.GetButtonDown(k.button, k.hand)) << k.key;
    platform->SimulateKey(k.key, false);
    Frame();
    EXPECT_FALSE(vr.GetButton(k.button, k.hand)) << k.key;
  }
  platform->SimulateKey(keys::Space, true);
  Frame();
  EXPECT_EQ(vr.indexTrigger(Hand::Right), 1.f) << "Space is the slice trigger";
  platform->SimulateKey(keys::Space, false);

  // Gripping: the hand keeps its orientation while the mouse carries it; the wheel moves it
  // nearer or farther; a key press turns it by one step, however long it is held. The grip
  // closes once a physics step has put the hand at the pointer.
  platform->SimulateMouseButton(MouseButton::Left, true);
  Frame();
  Frame();
  EXPECT_EQ(vr.handTrigger(Hand::Right), 1.f);
  const Quat gripped = vr.controller(Hand::Right).rotation;
  platform->SimulateWheel(3);
  Frame();
  EXPECT_NEAR(glm::distance(vr.controller(Hand::Right).position, eye), 0.6f + 3 * 0.08f, 1e-3f)
      << "the wheel takes the held hand farther";
  platform->SimulateMouseMove(320, 80);
  Frame();
  EXPECT_LT(Angle(vr.controller(Hand::Right).rotation, gripped), 0.01f);
  EXPECT_GT(vr.controller(Hand::Right).position.x, 0.1f) << "the hand went right with the mouse";
  platform->SimulateKey('a', true);
  for (int i = 0; i < 30; ++i) Frame();
  platform->SimulateKey('a', false);
  Frame();
  EXPECT_NEAR(Angle(vr.controller(Hand::Right).rotation, gripped), hands().turnStepDegrees, 0.5f);
  // A right drag turns it like a trackball, and the head stays where it looks.
  const float yaw = hands().yaw;
  const Quat stepped = vr.controller(Hand::Right).rotation;
  platform->SimulateMouseButton(MouseButton::Right, true);
  Frame();
  platform->SimulateMouseMove(360, 80);
  Frame();
  platform->SimulateMouseButton(MouseButton::Right, false);
  Frame();
  EXPECT_NEAR(Angle(vr.controller(Hand::Right).rotation, stepped), 40 * hands().trackballSpeed, 1.f);
  EXPECT_EQ(hands().yaw, yaw);
  platform->SimulateMouseButton(MouseButton::Left, false);
  Frame();
  EXPECT_EQ(vr.handTrigger(Hand::Right), 0.f);
}

// What a quick player does within one frame: two taps of a turning key are two turns, the
// pointer's jump before the right button went down does not turn the view, and a click that
// comes with the move onto a box takes the hand to that box before the grip closes.
TEST_F(DesktopTest, EverythingDoneWithinOneFrameCountsInTheOrderItWasDone) {
  VrRuntime& vr = VrRuntime::Of(world);
  hands().pitch = 0.f;
  Node* box = world.CreateNode("Box");
  box->SetPosition(hands().headPosition + Vec3(0.8f, 0.f, 2.f));
  box->AddComponent<BoxCollider>()->SetSize(Vec3(0.4f));
  box->AddComponent<Grabbable>();
  platform->SimulateMouseMove(200, 150);  // the middle: nothing there
  Frame();
  Frame();
  ASSERT_EQ(hands().pointer().grabbable.get(), nullptr);

  // The box's centre seen level from the eye: 0.8 right at 2 m ahead.
  const float tanHalf = std::tan(glm::radians(hands().fieldOfView) * 0.5f);
  const int boxX = static_cast<int>(std::lround((0.4f / (tanHalf * 400.f / 300.f) + 1.f) * 200.f));
  platform->SimulateMouseMove(boxX, 150);
  platform->SimulateMouseButton(MouseButton::Left, true);
  platform->SimulateMouseButton(MouseButton::Left, false);
  bool closed = false;
  float depthWhenClosed = 0.f;
  for (int i = 0; i < 6 && !closed; ++i) {
    Frame();
    if (vr.handTrigger(Hand::Right) > 0.f) {
      closed = true;
      depthWhenClosed = glm::distance(vr.controller(Hand::Right).position, hands().headPosition);
    }
  }
  ASSERT_TRUE(closed) << "a quick click closes the grip";
  EXPECT_NEAR(depthWhenClosed, glm::distance(box->position(), hands().headPosition) - 0.2f, 0.1f)
      << "the grip closed with the hand on the box's face, not at the depth it had before";
  for (int i = 0; i < 10; ++i) Frame();
  ASSERT_EQ(vr.handTrigger(Hand::Right), 0.f) << "and opens again";

  // A quick drag that begins on the box and leaves it, all within the frame: the grip closes on
  // the box, then holds one frame more with the hand where the pointer went.
  platform->SimulateMouseMove(boxX, 150);
  Frame();
  Frame();
  platform->SimulateMouseButton(MouseButton::Left, true);
  platform->SimulateMouseMove(200, 150);
  platform->SimulateMouseButton(MouseButton::Left, false);
  closed = false;
  for (int i = 0; i < 6 && !closed; ++i) {
    Frame();
    if (vr.handTrigger(Hand::Right) > 0.f) {
      closed = true;
      depthWhenClosed = glm::distance(vr.controller(Hand::Right).position, hands().headPosition);
    }
  }
  ASSERT_TRUE(closed);
  EXPECT_NEAR(depthWhenClosed, glm::distance(box->position(), hands().headPosition) - 0.2f, 0.1f)
      << "the grip closed where the button went down";
  Frame();
  EXPECT_EQ(vr.handTrigger(Hand::Right), 1.f) << "the drag is carried out";
  EXPECT_NEAR(vr.controller(Hand::Right).position.x, hands().headPosition.x, 0.05f) << "to the middle";
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(vr.handTrigger(Hand::Right), 0.f);

  // Two taps of D within one frame, while holding: two steps.
  platform->SimulateMouseButton(MouseButton::Left, true);
  for (int i = 0; i < 3; ++i) Frame();
  const Quat before = vr.controller(Hand::Right).rotation;
  platform->SimulateKey('d', true);
  platform->SimulateKey('d', false);
  platform->SimulateKey('d', true);
  platform->SimulateKey('d', false);
  Frame();
  // And a third while the tap before it is still held down for its frames.
  platform->SimulateKey('d', true);
  platform->SimulateKey('d', false);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_NEAR(Angle(vr.controller(Hand::Right).rotation, before), 3 * hands().turnStepDegrees, 0.5f);
  platform->SimulateMouseButton(MouseButton::Left, false);
  for (int i = 0; i < 5; ++i) Frame();

  // The pointer jumps 100 pixels, then the right button goes down, in one frame: no turn of the
  // view; moving with it down turns it.
  const float yaw = hands().yaw;
  platform->SimulateMouseMove(300, 150);
  platform->SimulateMouseButton(MouseButton::Right, true);
  Frame();
  EXPECT_EQ(hands().yaw, yaw);
  platform->SimulateMouseMove(320, 150);
  Frame();
  EXPECT_NEAR(hands().yaw, yaw + 20 * hands().lookSpeed, 1e-3f);
  platform->SimulateMouseButton(MouseButton::Right, false);
  Frame();
}

// A held piece carried to the window's edge turns the view that way; an empty hand there does not.
TEST_F(DesktopTest, AHeldPieceAtTheWindowsEdgeTurnsTheView) {
  hands().pitch = 0.f;
  platform->SimulateMouseMove(200, 150);
  Frame();
  platform->SimulateMouseButton(MouseButton::Left, true);
  for (int i = 0; i < 3; ++i) Frame();
  const float yaw = hands().yaw, pitch = hands().pitch;
  platform->SimulateMouseMove(399, 150);  // the right edge
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_GT(hands().yaw, yaw + 3.f) << "turned right";
  EXPECT_EQ(hands().pitch, pitch);
  const float turned = hands().yaw;
  platform->SimulateMouseMove(200, 299);  // the bottom edge
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_NEAR(hands().yaw, turned, 1e-4f);
  EXPECT_GT(hands().pitch, pitch + 3.f) << "looked down";
  platform->SimulateMouseMove(200, 150);
  Frame();
  const float still = hands().pitch;
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(hands().pitch, still) << "inside the window the view stays";
  platform->SimulateMouseButton(MouseButton::Left, false);
  for (int i = 0; i < 5; ++i) Frame();
  const float empty = hands().yaw;
  platform->SimulateMouseMove(399, 150);
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(hands().yaw, empty) << "an empty hand at the edge turns nothing";
}

TEST_F(DesktopTest, TheHandGoesWhereThePointerMeetsAColliderOrTheFloor) {
  VrRuntime& vr = VrRuntime::Of(world);
  hands().pitch = 0.f;
  // A box two metres ahead, a little to the right of the middle.
  Node* box = world.CreateNode("Box");
  box->SetPosition(Vec3(0.f, 1.6f, 2.f) + hands().headPosition - Vec3(0.f, 1.6f, 0.f));
  box->AddComponent<BoxCollider>()->SetSize(Vec3(0.4f));
  auto* grabbable = box->AddComponent<Grabbable>();
  platform->SimulateMouseMove(200, 150);
  Frame();
  Frame();
  EXPECT_EQ(hands().pointer().grabbable.get(), grabbable);
  EXPECT_NEAR(glm::distance(vr.controller(Hand::Right).position, hands().headPosition), 1.8f, 0.01f)
      << "on the box's front face";
  // Down at the floor.
  platform->SimulateMouseMove(200, 299);
  Frame();
  Frame();
  EXPECT_TRUE(hands().pointer().onFloor);
  EXPECT_NEAR(hands().pointer().point.y, 0.f, 1e-3f);
  EXPECT_EQ(hands().pointer().grabbable.get(), nullptr);
}

TEST_F(DesktopTest, LosingFocusOrMinimisingFreezesTheGameUntilBothAreBack) {
  auto* focus = world.CreateNode("Focus")->AddComponent<gildrave::FocusHandler>();
  Camera* camera = CameraRig::MainCameraNode(world)->GetComponent<Camera>();
  Frame();
  struct Step {
    void (DesktopPlatform::*change)(bool);
    bool value;
    bool running;
  } steps[] = {{&DesktopPlatform::SimulateFocus, false, false},
               {&DesktopPlatform::SimulateMinimized, true, false},
               {&DesktopPlatform::SimulateFocus, true, false},
               {&DesktopPlatform::SimulateMinimized, false, true}};
  for (const Step& s : steps) {
    // Through std::invoke: GCC 12's vptr check miscompiles (member->*pointer)(...) in a loop.
    std::invoke(s.change, platform, s.value);
    Frame();
    EXPECT_EQ(focus->shouldRun(), s.running);
    EXPECT_EQ(world.time().timeScale, s.running ? 1.f : 0.f);
    EXPECT_EQ(camera->cullingMask, s.running ? 0xffffffffu : LayerMask(layers::kBackground));
  }
  EXPECT_FALSE(focus->paused);
  EXPECT_TRUE(focus->focused);
}

TEST_F(DesktopTest, TheRigsScreenFadeCoversTheView) {
  auto* fader = dynamic_cast<TimedScreenFader*>(ScreenFader::Find(world));
  ASSERT_NE(fader, nullptr);
  auto brightness = [&] {
    std::vector<uint8_t> px = platform->renderer().ReadPixels();
    double sum = 0;
    for (size_t i = 0; i < px.size(); i += 4) sum += px[i] + px[i + 1] + px[i + 2];
    return sum / (px.size() / 4 * 3 * 255.0);
  };
  struct Case {
    float alpha;
    double low, high;
  } cases[] = {{0.f, 0.3, 1.0}, {0.5f, 0.15, 0.6}, {1.f, 0.0, 0.01}};
  for (const Case& c : cases) {
    fader->SetAlpha(c.alpha);
    Frame();
    EXPECT_GE(brightness(), c.low) << c.alpha;
    EXPECT_LE(brightness(), c.high) << c.alpha;
  }
}

TEST_F(DesktopTest, TheOverriddenExternalCameraIsDrawnAsASecondView) {
  // A red board behind the player: only a camera looking back sees it.
  auto mesh = std::make_shared<Mesh>("board");
  mesh->SetVertices({{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}});
  mesh->SetNormals({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles({0, 2, 1, 2, 3, 1}, 0);
  auto red = std::make_shared<Material>();
  red->SetColor(Material::kColor, Vec4(1.f, 0.f, 0.f, 1.f));
  Node* board = world.CreateNode("Board");
  board->SetPosition(Vec3(0.f, 1.6f, -3.f));
  board->AddComponent<MeshFilter>()->mesh = mesh;
  board->AddComponent<MeshRenderer>()->SetMaterial(red);
  VrRuntime& vr = VrRuntime::Of(world);
  auto& renderer = platform->renderer();
  auto centreOf = [](const std::vector<uint8_t>& rgba, int w, int h) {
    const uint8_t* p = &rgba[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    return Vec3(p[0], p[1], p[2]) / 255.f;
  };
  Frame();
  EXPECT_FALSE(renderer.secondViewDrawn()) << "no override, no second view";
  vr.OverrideExternalCameraStaticPose(0, true, Pose{Vec3(0.f, 1.6f, 0.f), Euler(0.f, 180.f, 0.f)});
  Frame();
  ASSERT_TRUE(renderer.secondViewDrawn());
  Vec3 second = centreOf(renderer.ReadSecondView(), renderer.secondViewWidth(), renderer.secondViewHeight());
  Vec3 main = centreOf(renderer.ReadPixels(), renderer.width(), renderer.height());
  EXPECT_GT(second.r, 0.4f);
  EXPECT_LT(second.g, 0.2f) << "the capture camera sees the board behind the player";
  EXPECT_GT(main.b, main.r) << "the player's own view shows the sky ahead";
  vr.OverrideExternalCameraStaticPose(0, false, Pose{});
  Frame();
  EXPECT_FALSE(renderer.secondViewDrawn());
}

}  // namespace

// ------------------------------------------------------------------------------ sound

namespace {

using namespace engine;

TEST(SdlAudio, VoicesMixAtTheirVolumeUnderTheMasterVolumeAndEnd) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  World world{gildrave::testing::QuietWorldOptions(1)};
  SdlAudioBackend audio(false);
  if (!audio.ok()) GTEST_SKIP() << "no audio device, not even SDL's dummy one";
  Node* cam = world.CreateNode("MainCamera");
  cam->tag = "MainCamera";
  cam->AddComponent<Camera>();
  auto* source = world.CreateNode("Source")->AddComponent<AudioSource>();
  // A tenth of a second of a constant 0.5 at the device's rate.
  const int rate = audio.sampleRate();
  auto clip = AudioClip::FromSamples("tone", std::vector<float>(static_cast<size_t>(rate / 10), 0.5f), 1, rate);
  source->clip = clip;
  AudioPlay play;
  play.volume = 0.8f;
  play.spatialBlend = 0.f;
  audio.Play(*source, *clip, play);
  ASSERT_EQ(audio.voices(), 1u);
  std::vector<float> out(2 * 256);
  audio.Mix(out.data(), 256);
  EXPECT_FLOAT_EQ(out[0], 0.4f);
  EXPECT_FLOAT_EQ(out[1], 0.4f);
  AudioSystem::Of(world).SetMasterVolume(0.5f);
  audio.Update(world);
  audio.Mix(out.data(), 256);
  EXPECT_FLOAT_EQ(out[0], 0.2f) << "a master volume fade is heard on a sound that plays";
  std::vector<float> rest(2 * static_cast<size_t>(rate));
  audio.Mix(rest.data(), rate);
  EXPECT_EQ(audio.voices(), 0u) << "the clip ended";

  // Placed sounds: to the camera's right, louder on the right; Stop ends a source's voices.
  source->node().SetPosition(Vec3(2.f, 0.f, 0.f));
  play.spatialBlend = 1.f;
  play.position = source->node().position();
  play.loop = true;
  audio.Play(*source, *clip, play);
  audio.Mix(out.data(), 256);
  EXPECT_GT(out[1], out[0]);
  audio.Mix(rest.data(), rate);
  EXPECT_EQ(audio.voices(), 1u) << "a looping clip goes on";
  audio.Stop(*source);
  EXPECT_EQ(audio.voices(), 0u);
}

}  // namespace
