/*
 * Checks the bar's pictures, painting, animation and status rules on plain values, with no window
 * or running clock. The painting tests hand PaintBar a BarState and compare single pixels of the
 * image with the skin's colours, so their coordinates depend on the 48-pixel layout and on where
 * the pictures are transparent. The animation test passes its times in by hand, and an Animation
 * carries state from one step to the next, so the order of those calls matters.
 */
#include "shell/win32/bar_paint.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/win32/bar_art.h"
#include "shell/win32/bar_status.h"

namespace hamlo::shell {
namespace {

using barpaint::Animation;
using barpaint::BarState;
using barpaint::PaintBar;

uint32_t alpha(uint32_t px) { return px >> 24; }

TEST(BarArt, EverySkinHasItsPicturesInsideTheCarriedBytes) {
  const auto skins = barart::Skins();
  ASSERT_EQ(skins.size(), 4u);
  EXPECT_STREQ(skins[0].id, "classic");
  std::set<std::string> ids;
  const auto pixels = barart::Pixels();
  for (const auto& skin : skins) {
    ids.insert(skin.id);
    for (const barart::SpriteRef& ref : {skin.idle, skin.open, skin.seed}) {
      // Four bytes a pixel, so the sprite's last byte must still lie inside the shared block;
      // PaintBar's drawing does no bounds check of its own.
      EXPECT_LE(ref.offset + ref.width * ref.height * 4, pixels.size()) << skin.id;
      // Drawn with room around the hamster: a clear corner, an opaque middle.
      const uint8_t* sprite = pixels.data() + ref.offset;
      // Byte 3 of a BGRA pixel is its alpha.
      EXPECT_EQ(sprite[3], 0) << skin.id;
      const size_t middle = (ref.height / 2 * ref.width + ref.width / 2) * 4;
      EXPECT_EQ(sprite[middle + 3], 255) << skin.id;
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"classic", "mint", "sakura", "ink"}));
  EXPECT_STREQ(barart::SkinFor("ink").id, "ink");
  // The lookup is exact and case-sensitive: an empty id and "Ink" both fall back to the first
  // skin.
  EXPECT_STREQ(barart::SkinFor("").id, "classic");
  EXPECT_STREQ(barart::SkinFor("Ink").id, "classic");
}

TEST(BarPaint, APlateWithRoundCornersAndTheMascotInTheMiddle) {
  const auto& skin = barart::SkinFor("classic");
  const auto image = PaintBar(skin, BarState{});
  ASSERT_EQ(image.width, 48);
  // Outside the 20-pixel corners nothing is drawn: the desktop shows through there.
  EXPECT_EQ(image.at(0, 0), 0u);
  // The opposite corner also shows that no seed is painted while seedScale is 0.
  EXPECT_EQ(image.at(47, 47), 0u);
  // The plate's edge, clear of the mascot, is the collapsed background, opaque.
  EXPECT_EQ(image.at(24, 1), skin.background);
  EXPECT_EQ(image.at(1, 24), skin.background);
  // The hamster covers the middle.
  EXPECT_NE(image.at(24, 24), skin.background);
  EXPECT_EQ(alpha(image.at(24, 24)), 255u);

  // Each skin wears its own background.
  const auto& ink = barart::SkinFor("ink");
  EXPECT_EQ(PaintBar(ink, BarState{}).at(24, 1), ink.background);
}

TEST(BarPaint, ADragOverShowsTheRingAndTheOpenPicture) {
  const auto& skin = barart::SkinFor("classic");
  BarState over;
  over.dragOver = true;
  const auto idle = PaintBar(skin, BarState{});
  const auto open = PaintBar(skin, over);
  // Samples in rows 0 and 1 lie above the inner plate's edge at y = 2, so the ring covers them
  // fully; row 2 is wholly inside it and keeps the background.
  EXPECT_EQ(open.at(24, 0), skin.ring);
  EXPECT_EQ(open.at(24, 1), skin.ring);
  EXPECT_EQ(open.at(24, 2), skin.background);
  int differ = 0;
  // The unscaled picture fills 6 to 42 on both axes, (48 - 36) / 2 = 6, so the ring is left out of
  // the count.
  for (int y = 6; y < 42; ++y) {
    for (int x = 6; x < 42; ++x) differ += open.at(x, y) != idle.at(x, y);
  }
  EXPECT_GT(differ, 100) << "the open hamster is another picture";
}

TEST(BarPaint, TheBadgeGrowsWithItsNumberAndCarriesIt) {
  const auto& skin = barart::SkinFor("classic");
  BarState state;
  // A number 14 pixels wide: the badge is 20 wide (3 either side), from x = 26 to 46.
  state.badge = {14, 10, std::vector<uint8_t>(140, 0)};
  // The text starts at x = 26 + (20 - 14) / 2 = 29 and y = 2 + (16 - 10) / 2 = 5, so mask pixel
  // (7, 5) lands on (36, 10).
  state.badge.coverage[5 * 14 + 7] = 255;  // one pixel of ink in the middle of the number
  const auto image = PaintBar(skin, state);
  EXPECT_EQ(image.at(27, 10), skin.primary);
  EXPECT_EQ(image.at(25, 10), skin.background);
  EXPECT_EQ(image.at(36, 10), skin.onPrimary) << "the number, centred in the badge";
  EXPECT_EQ(image.at(43, 19), skin.background) << "16 high, from y = 2";
  // A short number still gets the 16-pixel minimum.
  state.badge = {5, 10, std::vector<uint8_t>(50, 0)};
  // 5 + 6 is only 11, so the minimum of 16 puts the left edge at 46 - 16 = 30, between the two
  // pixels checked.
  const auto narrow = PaintBar(skin, state);
  EXPECT_EQ(narrow.at(31, 10), skin.primary);
  EXPECT_EQ(narrow.at(29, 10), skin.background);
}

TEST(BarPaint, TheSeedSitsBottomRightAndHoverGrowsTheMascot) {
  const auto& skin = barart::SkinFor("classic");
  const auto plain = PaintBar(skin, BarState{});
  BarState seeded;
  seeded.seedScale = 1;
  const auto seed = PaintBar(skin, seeded);
  // (38, 38) is the seed's centre: at scale 1 it spans 30 to 46.
  EXPECT_NE(seed.at(38, 38), plain.at(38, 38));
  EXPECT_EQ(seed.at(24, 1), plain.at(24, 1));

  BarState hovered;
  hovered.hoverScale = Animation::kHoverScale;
  const auto grown = PaintBar(skin, hovered);
  // Grown about the middle: the hamster's body reaches further left.
  auto leftEdge = [&](const barpaint::Image& image) {
    // Walks right along row 24 while the plate is bare, and gives up at the centre.
    int x = 0;
    while (x < 24 && image.at(x, 24) == skin.background) ++x;
    return x;
  };
  EXPECT_LT(leftEdge(grown), leftEdge(plain));
}

TEST(BarAnimation, MovesAsThePageCssDoes) {
  Animation a;
  EXPECT_DOUBLE_EQ(a.BreathScale(0), 1);
  // Half of the 3-second breath is its peak; the cycle is back at 1 when it wraps.
  EXPECT_NEAR(a.BreathScale(1.5), 1.03, 1e-9);
  EXPECT_NEAR(a.BreathScale(3), 1, 1e-9);

  a.SetHover(true, 10);
  EXPECT_DOUBLE_EQ(a.HoverScale(10), 1);
  EXPECT_GT(a.HoverScale(10.1), 1.08) << "the springy ease overshoots";
  EXPECT_DOUBLE_EQ(a.HoverScale(10.15), 1.08);
  // Left half-way: back from where it had got to.
  a.SetHover(false, 20);
  // The shrink is a third done here, so the new transition starts between 1 and 1.08; SetHover
  // must read the old scale before it replaces the target and start time.
  a.SetHover(true, 20.05);
  const double midway = a.HoverScale(20.05);
  EXPECT_GT(midway, 1);
  a.SetHover(false, 20.05);
  EXPECT_NEAR(a.HoverScale(20.05), midway, 1e-9);
  EXPECT_DOUBLE_EQ(a.HoverScale(21), 1);

  EXPECT_EQ(a.SeedScale(30), 0);
  a.Flash(30);
  EXPECT_EQ(a.SeedScale(30), 0);
  EXPECT_GT(a.SeedScale(30.1), 0);
  EXPECT_DOUBLE_EQ(a.SeedScale(31), 1);
  // The end is exclusive: at exactly 1.5 s the seed is already gone.
  EXPECT_EQ(a.SeedScale(31.5), 0) << "gone 1.5 s after the capture";
  a.Flash(31.4);
  // The first flash would have ended at 31.5; only 0.6 s of the second has passed.
  EXPECT_GT(a.SeedScale(32), 0) << "a new capture restarts it";

  // Frames come often while something grows or pops, seldom while it only breathes.
  Animation b;
  EXPECT_EQ(b.FrameMillis(5), Animation::kBreathFrameMillis);
  b.SetHover(true, 5);
  EXPECT_EQ(b.FrameMillis(5.1), Animation::kFastFrameMillis);
  EXPECT_EQ(b.FrameMillis(5.2), Animation::kBreathFrameMillis);
  b.Flash(6);
  EXPECT_EQ(b.FrameMillis(6.1), Animation::kFastFrameMillis);

  Animation still(true);
  EXPECT_EQ(still.BreathScale(1.5), 1);
  still.SetHover(true, 0);
  // With reduced motion the target is reached at the very moment of the change.
  EXPECT_DOUBLE_EQ(still.HoverScale(0), 1.08);
  EXPECT_EQ(still.FrameMillis(5), 0) << "nothing moves";
  still.Flash(5);
  EXPECT_EQ(still.SeedScale(5), 1);
  // One last redraw is needed to remove the seed, so the timer may not stop before 1.5 s are over.
  EXPECT_EQ(still.FrameMillis(6), Animation::kBreathFrameMillis) << "the seed has yet to go";
  EXPECT_EQ(still.FrameMillis(6.6), 0);
}

TEST(BarStatus, TheBadgeTooltipAndPollAsThePageHasThem) {
  struct Case {
    int n;
    const char* badge;
    const char* tooltip;
  } cases[] = {
      {0, "", "展开管理界面"},
      {1, "1", "1 个任务到期或临近到期 · 展开管理界面"},
      {99, "99", "99 个任务到期或临近到期 · 展开管理界面"},
      {100, "99+", "100 个任务到期或临近到期 · 展开管理界面"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(barpaint::BadgeText(c.n), c.badge) << c.n;
    EXPECT_EQ(barpaint::Tooltip(c.n), c.tooltip) << c.n;
  }
  // Text without a positive number gives 1, trailing letters are ignored, and large values stop at
  // 1440, even one too long for a 64-bit integer.
  struct Poll {
    const char* setting;
    int minutes;
  } polls[] = {{"", 1},   {"abc", 1},     {"0", 1},
               {"-5", 1}, {"5", 5},       {"5min", 5},
               {" 7", 7}, {"5000", 1440}, {"99999999999999999999", 1440}};
  for (const auto& p : polls) EXPECT_EQ(barstatus::PollMinutes(p.setting), p.minutes) << p.setting;
}

TEST(BarStatus, DueSoonCountsOverdueAndTheNextDay) {
  // The horizon is 2026-11-06T12:00:00+08:00, or 04:00:00Z. The overdue task and the one exactly
  // on it count; 04:00:01Z is a second late, and blank, missing or unreadable times are skipped.
  const auto now = *ParseRFC3339("2026-11-05T12:00:00+08:00");
  const Json tasks = Json::parse(R"([
    {"dueAt": "2026-11-01T09:00:00+08:00"},
    {"dueAt": "2026-11-06T12:00:00+08:00"},
    {"dueAt": "2026-11-06T04:00:01Z"},
    {"dueAt": ""},
    {"title": "no due"},
    {"dueAt": "not a time"}
  ])");
  EXPECT_EQ(barstatus::DueSoonCount(tasks, now.time), 2);
  EXPECT_EQ(barstatus::DueSoonCount(Json(), now.time), 0);
}

TEST(BarStatus, WhatFollowsTheBarsCaptures) {
  using barstatus::Capture;
  // Success alone is not a capture: only the non-empty array suppresses the notice.
  const CallResult kept{CallResult::Code::kOk, Json::array({7}), ""};
  const CallResult none{CallResult::Code::kOk, Json::array(), ""};
  const CallResult failed{CallResult::Code::kFailed, nullptr, "磁盘已满"};
  EXPECT_FALSE(barstatus::CaptureNotice(Capture::kFileDrop, kept));
  struct Case {
    Capture kind;
    const CallResult& result;
    const char* title;
    const char* message;
  } cases[] = {
      {Capture::kPaste, none, "粘贴", "没有解析到内容"},
      {Capture::kPaste, failed, "粘贴失败", "磁盘已满"},
      {Capture::kTextDrop, none, "粘贴", "没有解析到内容"},
      {Capture::kTextDrop, failed, "保存失败", "磁盘已满"},
      {Capture::kFileDrop, none, "拖入", "没有新内容（可能重复或读取失败）"},
      {Capture::kFileDrop, failed, "保存失败", "磁盘已满"},
  };
  for (const auto& c : cases) {
    const auto notice = barstatus::CaptureNotice(c.kind, c.result);
    // Must stop the test here, since the next lines dereference the optional.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, c.title);
    EXPECT_EQ(notice->message, c.message);
  }
}

}  // namespace
}  // namespace hamlo::shell
