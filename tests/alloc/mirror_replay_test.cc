// The mirror reader against damaged files, and the replay of the mirror
// reader fuzz target's saved inputs (seeds and every input that ever broke it).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "alloc/alloc_advert.h"
#include "alloc/mirror_reader.h"
#include "fuzz/mirror_reader_check.h"
#include "tests/support/alloc_fixture.h"
#include "tests/support/saved_inputs.h"

namespace alloctest {
namespace {

TEST_F(AllocTest, MirrorReaderTakesOnlyValuesOfTheirExactSize) {
  PublishAllocation(2, 0x0123456789ABCDEFull, 4000000000u);
  FlushAllocationMirror();
  MirrorSlot slot;
  ASSERT_EQ(ReadMirrorSlot(2, &slot), 0);
  EXPECT_TRUE(slot.present && slot.has_expire);
  EXPECT_EQ(slot.owner, 0x0123456789ABCDEFull);
  EXPECT_EQ(slot.expire, 4000000000u);
  ASSERT_EQ(ReadMirrorSlot(3, &slot), 0);
  EXPECT_FALSE(slot.present);

  // An owner file one byte too long is damaged, not an owner made of its
  // first eight bytes.
  std::string dir = std::string(getenv("TOLVAN_KEYSTORE_ROOT")) +
                    "/volatile/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/tolvanadvd/"
                    "SourceAllocation/0002";
  std::ofstream(dir + "/SWID.REG_QWORD", std::ios::binary) << "012345678";
  EXPECT_EQ(ReadMirrorSlot(2, &slot), EINVAL);
  EXPECT_FALSE(slot.present);
}

TEST(MirrorReplay, SeedsAndSavedCrashesHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  EXPECT_FALSE(testsupport::SavedInputs("fuzz/corpus/mirror_reader_fuzz").empty());
  for (const char* folder :
       {"fuzz/corpus/mirror_reader_fuzz", "fuzz/regressions/mirror_reader_fuzz"}) {
    for (const auto& input : testsupport::SavedInputs(folder)) {
      EXPECT_EQ(mirrorcheck::CheckMirrorInput(input.bytes.data(), input.bytes.size()), "")
          << folder << "/" << input.name;
    }
  }
}

}  // namespace
}  // namespace alloctest
