#include "platform/tick.h"

#include <gtest/gtest.h>

TEST(Tick, TestsStartCloseToTheWrap) {
  uint32_t now = GetTickCount();
  EXPECT_GT(now, 0xFFFFFFFFu - 300000u - 5000u);
}

TEST(Tick, ManualModeWrapsThroughZero) {
  tick::UseManual(0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  tick::Advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(GetTickCount() - 0xFFFFFFF0u, 0x20u);  // unsigned elapsed survives the wrap
  tick::Set(5);
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_TRUE(tick::IsManual());
}

TEST(Tick, OffsetModeKeepsRunning) {
  tick::UseOffset(100);
  uint32_t a = GetTickCount();
  EXPECT_GE(a, 100u);
  EXPECT_LT(a, 1100u);
  tick::Advance(1000);
  EXPECT_GE(GetTickCount() - a, 1000u);
  EXPECT_FALSE(tick::IsManual());
}
