#include "platform/engine/world.h"
#include "platform/tween/tween.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

constexpr float kDt = 0.1f;

class TweenTest : public ::testing::Test {
 protected:
  World world;
  TweenRunner& tweens = TweenRunner::Of(world);
  Node* node = world.CreateNode("piece");
  std::vector<std::string> events;

  // Records "<name>@<frames since the test began>".
  std::function<void()> Record(const std::string& name) {
    return [this, name] {
      events.push_back(name + "@" + std::to_string(world.time().frameCount - startFrame));
    };
  }
  int64_t startFrame = world.time().frameCount;
};

void ExpectVec(const Vec3& a, const Vec3& b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectSameRotation(const Quat& a, const Quat& b, float tolDegrees = 0.05f) {
  EXPECT_LE(Angle(a, b), tolDegrees);
}

TEST_F(TweenTest, DefaultEaseIsOutQuadAndAppliesToEveryTween) {
  EXPECT_EQ(kDefaultEase, Ease::OutQuad);
  auto move = tweens.Move(*node, {2.f, 0.f, 0.f}, 1.f);
  EXPECT_EQ(move->ease(), Ease::OutQuad);
  world.StepFrames(5, kDt);
  EXPECT_NEAR(node->position().x, 2.f * 0.75f, 1e-4f);  // OutQuad(0.5) = 0.75
  world.StepFrames(5, kDt);
  EXPECT_FLOAT_EQ(node->position().x, 2.f);
  EXPECT_TRUE(move->isComplete());
  EXPECT_EQ(tweens.activeCount(), 0u);
}

TEST_F(TweenTest, AppendRunsAfterAndJoinRunsTogetherOnTheVirtualClock) {
  auto seq = tweens.CreateSequence();
  auto first = tweens.Move(*node, {1.f, 0.f, 0.f}, 1.f);
  first->SetEase(Ease::Linear).OnComplete(Record("first"));
  // Starts where `first` ended, not where the node stood when the sequence was built.
  auto second = tweens.Move(*node, {1.f, 2.f, 0.f}, 0.5f);
  second->SetEase(Ease::Linear).OnComplete(Record("second"));
  float value = 0.f;
  auto joined = tweens.Float([&] { return value; }, [&](float v) { value = v; }, 10.f, 0.3f);
  joined->SetEase(Ease::Linear).OnComplete(Record("joined"));
  seq->Append(first).Append(second).Join(joined).AppendCallback(Record("callback"));
  seq->OnComplete(Record("sequence"));
  EXPECT_FLOAT_EQ(seq->duration(), 1.5f);

  world.StepFrames(10, kDt);
  ExpectVec(node->position(), {1.f, 0.f, 0.f});
  EXPECT_NEAR(value, 0.f, 1e-4f);
  world.StepFrames(2, kDt);
  ExpectVec(node->position(), {1.f, 0.8f, 0.f});
  EXPECT_NEAR(value, 10.f * 2.f / 3.f, 1e-3f);
  world.StepFrames(10, kDt);
  ExpectVec(node->position(), {1.f, 2.f, 0.f});
  EXPECT_EQ(events, (std::vector<std::string>{"first@10", "joined@13", "second@15",
                                              "callback@15", "sequence@15"}));
  EXPECT_TRUE(seq->isComplete());
}

TEST_F(TweenTest, FinalAnimationShapeMoveJoinedWithStraightenThenSpin) {
  node->SetEulerAngles({20.f, 100.f, 5.f});
  auto seq = tweens.CreateSequence();
  auto move = tweens.Move(*node, {0.f, 1.f, 2.f}, 1.f);
  auto straighten = tweens.Rotate(*node, {0.f, 30.f, 0.f}, 1.f);
  auto spin = tweens.LocalRotateAdd(*node, {0.f, 360.f, 0.f}, 6.f);
  spin->SetEase(Ease::Linear);
  seq->Append(straighten).Append(spin).Insert(0.f, move);
  EXPECT_FLOAT_EQ(seq->duration(), 7.f);

  world.StepFrames(10, kDt);
  ExpectVec(node->position(), {0.f, 1.f, 2.f});
  ExpectSameRotation(node->rotation(), Euler(0.f, 30.f, 0.f));
  world.StepFrames(30, kDt);  // half of the spin
  ExpectSameRotation(node->rotation(), Euler(0.f, 210.f, 0.f));
  world.StepFrames(30, kDt);
  ExpectSameRotation(node->rotation(), Euler(0.f, 30.f, 0.f));
  EXPECT_TRUE(seq->isComplete());
}

TEST_F(TweenTest, RotationsTakeTheShortestWay) {
  struct Case {
    float fromYaw, toYaw, midYaw;
  };
  for (const Case& c : {Case{350.f, 10.f, 0.f}, Case{10.f, 350.f, 0.f}, Case{0.f, 270.f, 315.f},
                        Case{170.f, 190.f, 180.f}}) {
    node->SetEulerAngles({0.f, c.fromYaw, 0.f});
    tweens.Rotate(*node, {0.f, c.toYaw, 0.f}, 1.f)->SetEase(Ease::Linear);
    world.StepFrames(5, kDt);
    ExpectSameRotation(node->rotation(), Euler(0.f, c.midYaw, 0.f));
    world.StepFrames(5, kDt);
    ExpectSameRotation(node->rotation(), Euler(0.f, c.toYaw, 0.f));
  }
}

TEST_F(TweenTest, UnscaledTweensRunAtTimeScaleZeroAndScaledOnesWait) {
  world.time().timeScale = 0.f;
  float unscaled = 1.f, scaled = 1.f;
  auto a = tweens.Float([&] { return unscaled; }, [&](float v) { unscaled = v; }, 0.f, 1.f);
  a->SetUnscaledTime().SetEase(Ease::Linear);
  tweens.Float([&] { return scaled; }, [&](float v) { scaled = v; }, 0.f, 1.f);
  // Inside a sequence the sequence's clock counts.
  auto seq = tweens.CreateSequence();
  seq->Append(tweens.LocalMove(*node, {0.f, 0.f, 4.f}, 1.f)).SetUnscaledTime();
  world.StepFrames(5, kDt);
  EXPECT_NEAR(unscaled, 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(scaled, 1.f);
  world.StepFrames(5, kDt);
  EXPECT_FLOAT_EQ(unscaled, 0.f);
  EXPECT_FLOAT_EQ(node->localPosition().z, 4.f);
  EXPECT_FLOAT_EQ(scaled, 1.f);
  world.time().timeScale = 1.f;
  world.StepFrames(10, kDt);
  EXPECT_FLOAT_EQ(scaled, 0.f);
}

TEST_F(TweenTest, KillStopsWhereItIsAndKillCompleteJumpsToTheEnd) {
  auto moving = tweens.Move(*node, {1.f, 0.f, 0.f}, 1.f);
  moving->SetEase(Ease::Linear).OnComplete(Record("moving"));
  world.StepFrames(3, kDt);
  moving->Kill();
  moving->Kill(true);  // already stopped: nothing happens
  world.StepFrames(10, kDt);
  EXPECT_NEAR(node->position().x, 0.3f, 1e-4f);
  EXPECT_TRUE(moving->isKilled());
  EXPECT_FALSE(moving->isComplete());

  // Killing a sequence with completion finishes its unstarted tweens in timeline order, each
  // from where the previous one ended.
  auto seq = tweens.CreateSequence();
  auto up = tweens.Move(*node, {0.3f, 1.f, 0.f}, 1.f);
  up->OnComplete(Record("up"));
  auto spin = tweens.LocalRotateAdd(*node, {0.f, 90.f, 0.f}, 1.f);
  spin->OnComplete(Record("spin"));
  seq->Append(up).Append(spin).OnComplete(Record("seq"));
  world.StepFrames(2, kDt);
  seq->Kill(true);
  ExpectVec(node->position(), {0.3f, 1.f, 0.f});
  ExpectSameRotation(node->rotation(), Euler(0.f, 90.f, 0.f));
  EXPECT_EQ(events, (std::vector<std::string>{"up@15", "spin@15", "seq@15"}));
  EXPECT_TRUE(seq->isComplete());
  world.StepFrames(20, kDt);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(tweens.activeCount(), 0u);
}

TEST_F(TweenTest, ACallbackMayKillItsOwnSequenceAndStartNewTweens) {
  auto seq = tweens.CreateSequence();
  TweenPtr follow;
  seq->AppendInterval(0.2f).AppendCallback([&] {
    seq->Kill();
    follow = tweens.LocalMove(*node, {5.f, 0.f, 0.f}, 0.1f);
  });
  seq->Append(tweens.LocalMove(*node, {-5.f, 0.f, 0.f}, 1.f));
  world.StepFrames(2, kDt);
  ASSERT_TRUE(follow);
  EXPECT_TRUE(seq->isKilled());
  world.StepFrames(1, kDt);  // the new tween was made during a frame: it advances from the next
  EXPECT_FLOAT_EQ(node->localPosition().x, 5.f);
}

TEST_F(TweenTest, DestroyedTargetStopsTweensAndSequencesSilently) {
  Node* other = world.CreateNode("other");
  auto lone = tweens.Move(*node, {1.f, 1.f, 1.f}, 1.f);
  lone->OnComplete(Record("lone"));
  auto seq = tweens.CreateSequence();
  seq->Append(tweens.Move(*other, {1.f, 0.f, 0.f}, 0.5f)).Append(tweens.Move(*node, {}, 0.5f));
  seq->OnComplete(Record("seq"));
  world.StepFrames(2, kDt);
  world.Destroy(node);
  world.StepFrames(20, kDt);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(lone->isKilled());
  EXPECT_TRUE(seq->isKilled());
  EXPECT_EQ(tweens.activeCount(), 0u);
}

TEST_F(TweenTest, TweenMadeDuringAFrameStartsInTheNext) {
  struct Starter : Component {
    void Update() override {
      if (!made) made = TweenRunner::Of(world()).LocalMove(node(), {1.f, 0.f, 0.f}, 1.f);
      if (made) made->SetEase(Ease::Linear);
    }
    TweenPtr made;
  };
  auto* starter = node->AddComponent<Starter>();
  world.Step(kDt);
  ASSERT_TRUE(starter->made);
  EXPECT_FLOAT_EQ(node->localPosition().x, 0.f);
  world.StepFrames(10, kDt);
  EXPECT_TRUE(starter->made->isComplete());
  world.StepFrames(1, kDt);
}

}  // namespace
}  // namespace engine
