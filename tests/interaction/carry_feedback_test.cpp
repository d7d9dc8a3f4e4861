// The carry hint names the key that brings a held piece within the snap angle in the fewest
// presses, in the direction that closes the angle.
#include "interaction/carry_feedback.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;
using gildrave::AdviseTurn;
using gildrave::TurnHintText;
using gildrave::TurnKey;

// The second field is an index into kAxes and the third the signed degrees of one press, so D
// turns by -15 about up.
const std::vector<TurnKey> kKeys = {{"W", 0, 15.f}, {"S", 0, -15.f}, {"A", 1, 15.f},
                                    {"D", 1, -15.f}, {"Q", 2, 15.f}, {"E", 2, -15.f}};
const Vec3 kAxes[3] = {vec3::right, vec3::up, vec3::forward};

TEST(CarryFeedback, TheHintNamesTheKeyThatFitsInTheFewestPresses) {
  const Quat target = AngleAxis(30.f, glm::normalize(Vec3(1.f, 2.f, 0.5f)));
  struct Case {
    float degrees;
    Vec3 axis;
    const char* key;  // nullptr: no key helps
    int presses;
    const char* why;
  } cases[] = {
      {48.f, vec3::up, "D", 2, "turned left of the fit: back the other way, to within 20 degrees"},
      {-48.f, vec3::up, "A", 2, "and the other way round"},
      {40.f, vec3::right, "S", 2, "tipped forward: tipped back"},
      {-95.f, vec3::forward, "Q", 5, "rolled: rolled back"},
      {168.f, vec3::up, "D", 10, "nearly upside down: the short way round, not the long one"},
      {60.f, glm::normalize(Vec3(1.f, 0.f, 1.f)), "S", 0, "no one key reaches it: the one that starts closing it"},
  };
  for (const Case& c : cases) {
    // Multiplying from the left puts the miss about a world axis, however the target itself is
    // turned. With D, 48 goes to 33 and then 18, inside 20, so two presses; with Q, -95 reaches
    // -20 after five, and the limit itself still counts. The mixed tilt of 60 keeps about 41
    // degrees at best under turns about right alone, so the key is named with 0 presses.
    const Quat held = AngleAxis(c.degrees, c.axis) * target;
    const gildrave::TurnAdvice advice = AdviseTurn(held, target, 20.f, kKeys, kAxes);
    if (!c.key) {
      EXPECT_EQ(advice.key, nullptr) << c.why;
      continue;
    }
    ASSERT_NE(advice.key, nullptr) << c.why;
    EXPECT_EQ(advice.key->name, c.key) << c.why;
    EXPECT_EQ(advice.presses, c.presses) << c.why;
  }
  EXPECT_EQ(AdviseTurn(target, target, 20.f, kKeys, kAxes).key, nullptr) << "nothing to turn: no key";
  EXPECT_EQ(AdviseTurn(AngleAxis(50.f, vec3::up) * target, target, 20.f, {}, kAxes).key, nullptr)
      << "no keys given (the headset): none named";
}

TEST(CarryFeedback, TheHintSaysHowFarAndWhatToPress) {
  const TurnKey d{"D", 1, -15.f};
  // 34.2 is shown as 35, not as the nearest whole degree. Advice without a key ends the text at
  // "more", while a key with 0 presses gives the "start with" wording.
  EXPECT_EQ(TurnHintText(34.2f, {}), "turn 35\u00b0 more");
  EXPECT_EQ(TurnHintText(10.f, {&d, 1}), "turn 10\u00b0 more: press D once");
  EXPECT_EQ(TurnHintText(25.f, {&d, 2}), "turn 25\u00b0 more: press D twice");
  EXPECT_EQ(TurnHintText(130.f, {&d, 9}), "turn 130\u00b0 more: press D 9 times");
  EXPECT_EQ(TurnHintText(60.f, {&d, 0}), "turn 60\u00b0 more: start with D");
}

}  // namespace
