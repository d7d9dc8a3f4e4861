#include "platform/engine/world.h"
#include "platform/text/label.h"
#include "platform/text/rich_text.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

const Vec4 kWhite(1.f), kRed(1.f, 0.f, 0.f, 1.f);

TEST(RichTextTest, ParsesSizeColourAndBoldIntoRuns) {
  struct Case {
    std::string text;
    std::vector<TextRun> runs;
  };
  const std::vector<Case> cases = {
      {"Animals\n<size=30%>12 models</size>",
       {{"Animals\n", 1.f, kWhite, false}, {"12 models", 0.3f, kWhite, false}}},
      {"<color=\"red\">An Internet connection is required.</color>\n[Retry]",
       {{"An Internet connection is required.", 1.f, kRed, false}, {"\n[Retry]", 1.f, kWhite, false}}},
      {"<b>+</b>", {{"+", 1.f, kWhite, true}}},
      // Relative sizes multiply when nested; a closing tag restores the enclosing style.
      {"<size=50%>a<size=50%>b</size>c</size>d",
       {{"a", 0.5f, kWhite, false}, {"b", 0.25f, kWhite, false}, {"c", 0.5f, kWhite, false},
        {"d", 1.f, kWhite, false}}},
      {"<size=2>x</size>", {{"x", 2.f, kWhite, false}}},
      {"<color=#00ff0080><B>g</b></color>", {{"g", 1.f, Vec4(0.f, 1.f, 0.f, 128.f / 255.f), true}}},
      // Left open: runs to the end. Unopened closers and empty tags: nothing shown.
      {"<size=80%>12 pieces\n", {{"12 pieces\n", 0.8f, kWhite, false}}},
      {"</b></size>x<b></b>", {{"x", 1.f, kWhite, false}}},
      // Not markup: shown as text.
      {"a < b <size=abc>c <i>d</i> <color=mauve>e",
       {{"a < b <size=abc>c <i>d</i> <color=mauve>e", 1.f, kWhite, false}}},
      {"1 <b>2", {{"1 ", 1.f, kWhite, false}, {"2", 1.f, kWhite, true}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRichText(c.text), c.runs) << c.text;
  EXPECT_EQ(StripRichText("Cut\n<size=80%>12 pieces\n</size><size=70%>by Ann\n</size>"),
            "Cut\n12 pieces\nby Ann\n");
}

TEST(RichTextTest, ColoursByNameAndHex) {
  EXPECT_EQ(ParseRichTextColor("red"), kRed);
  EXPECT_EQ(ParseRichTextColor("\"WHITE\""), kWhite);
  EXPECT_EQ(ParseRichTextColor("#f00"), kRed);
  EXPECT_EQ(ParseRichTextColor("#FF0000"), kRed);
  EXPECT_FALSE(ParseRichTextColor("#ff000"));
  EXPECT_EQ(ParseRichTextColor("#f008"), Vec4(1.f, 0.f, 0.f, 136.f / 255.f));
  EXPECT_FALSE(ParseRichTextColor("#gg0000"));
  EXPECT_FALSE(ParseRichTextColor(""));
}

TEST(LabelTest, KeepsTextAsGivenAndStylesRunsFromItsSettings) {
  World world;
  auto* label = world.CreateNode("PieceCount")->AddComponent<Label>();
  label->fontSize = 0.2f;
  label->color = Vec4(0.f, 0.f, 1.f, 1.f);
  label->layoutWidth = 1.5f;
  label->SetText("12\n<size=50%>groups</size>");
  EXPECT_EQ(label->text, "12\n<size=50%>groups</size>");
  EXPECT_EQ(label->PlainText(), "12\ngroups");
  ASSERT_EQ(label->Runs().size(), 2u);
  EXPECT_FLOAT_EQ(label->Runs()[1].size, 0.1f);
  EXPECT_EQ(label->Runs()[1].color, Vec4(0.f, 0.f, 1.f, 1.f));

  label->SetText("");
  EXPECT_TRUE(label->Runs().empty());
  label->text = "<b>3</b>";
  ASSERT_EQ(label->Runs().size(), 1u);
  EXPECT_TRUE(label->Runs()[0].bold);
  label->richText = false;
  EXPECT_EQ(label->Runs()[0].text, "<b>3</b>");
  EXPECT_EQ(label->PlainText(), "<b>3</b>");
}

}  // namespace
}  // namespace engine
