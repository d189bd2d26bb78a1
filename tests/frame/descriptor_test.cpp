// The two exports and the descriptor, through the loaded module file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "frame/dsp_record.h"
#include "frame/gui_record.h"
#include "host/dsp_instance.h"
#include "tests/frame/probe_fixture.h"

namespace qym::probe {
namespace {

// The host's record with room behind it, so that a write past the
// descriptor's last field shows.
struct PropertiesWithTail {
  ModuleProperties properties;
  std::array<std::uint32_t, 8> tail;
};

// Every byte starts as 0xA5, so a field the module clears to zero shows as clearly as one it
// fills. Tests copy the marked record before the call and compare against that copy.
PropertiesWithTail markedProperties() {
  PropertiesWithTail marked;
  std::memset(&marked, 0xA5, sizeof marked);
  return marked;
}

TEST(Descriptor, ModuleZeroFillsNameIdAboutAndVersionOnly) {
  PropertiesWithTail record = markedProperties();
  const PropertiesWithTail before = record;
  EXPECT_EQ(probeLibrary().getModuleProperties()(0, &record.properties), 1);
  EXPECT_STREQ(record.properties.name, "QYM Probe");
  // Both sides are char pointers, so this compares addresses; an equal text stored elsewhere would
  // fail.
  EXPECT_EQ(record.properties.id, record.properties.name) << "id must be the same pointer as name";
  EXPECT_STREQ(record.properties.about, "Frame probe\nfor tests");
  EXPECT_EQ(record.properties.interfaceVersion, 2230);
  EXPECT_EQ(record.properties.hostWord12, before.properties.hostWord12);
  EXPECT_EQ(record.properties.hostWord16, before.properties.hostWord16);
  EXPECT_EQ(std::memcmp(&record.tail, &before.tail, sizeof record.tail), 0);
}

TEST(Descriptor, OtherModuleIndexWritesOnlyTheVersion) {
  for (const std::int32_t index : {1, -1, 7}) {
    PropertiesWithTail record = markedProperties();
    PropertiesWithTail expected = record;
    expected.properties.interfaceVersion = 2230;
    EXPECT_EQ(probeLibrary().getModuleProperties()(index, &record.properties), 0);
    // The whole record is compared, tail included, so the name, id and about pointers must still
    // hold the 0xA5 pattern. Only the version, set to 2230 in the expected copy, may differ.
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << "module index " << index;
  }
}

TEST(MakeModule, UnknownIndexOrKindGivesNull) {
  const auto make = probeLibrary().makeModule();
  // The first three pairs keep index 0 and vary the kind. Kind 2 does work with index 0, as
  // GuiRecordIsFilled shows, so {1, 2} gives null because of its index alone.
  for (const auto& [index, kind] : std::array<std::pair<int, int>, 5>{{{0, 0}, {0, 3}, {0, -1}, {2, 1}, {1, 2}}}) {
    EXPECT_EQ(make(index, kind, nullptr, 0), nullptr) << "index " << index << " kind " << kind;
  }
}

TEST(MakeModule, DspRecordIsFilledAndInstancesAreIndependent) {
  host::DspInstance first(probeLibrary(), {.hostHandle = 0xCAFE});
  host::DspInstance second(probeLibrary());
  ASSERT_NE(first.record(), second.record());

  const DspModuleRecord& record = *first.record();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  // Compares the first four bytes in memory order, without the literal's terminating null.
  EXPECT_EQ(std::memcmp(bytes, "LPES", 4), 0);
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.hostHandle, 0xCAFEU);
  EXPECT_NE(record.object, nullptr);
  EXPECT_EQ(record.reserved16, 0U);
  EXPECT_NE(record.dispatcher, nullptr);
  EXPECT_NE(record.process, nullptr);
  EXPECT_NE(record.eventHandler, nullptr);
  EXPECT_EQ(record.reserved32, (std::array<std::uint32_t, 4>{}));

  // The record reference belongs to the first instance, so every check through it comes before
  // this call.
  first.destroy();
  EXPECT_FALSE(first.alive());
  // The other instance still answers.
  second.open();
  // Opcode 13 answers with an address, so any nonzero result means the second instance replied.
  EXPECT_EQ(second.dispatch(13) != 0, true);
}

TEST(MakeModule, GuiRecordIsFilled) {
  void* raw = probeLibrary().makeModule()(0, 2, nullptr, 0xBEEF);
  ASSERT_NE(raw, nullptr);
  const auto& record = *static_cast<GuiModuleRecord*>(raw);
  EXPECT_EQ(std::memcmp(&record, "MPES", 4), 0);
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.hostHandle, 0xBEEFU);
  EXPECT_NE(record.object, nullptr);
  EXPECT_NE(record.dispatcher, nullptr);
  EXPECT_EQ(record.reserved20, (std::array<std::uint32_t, 5>{}));
  // The dispatcher takes the record itself as its first argument. Opcode 1, which closes an
  // instance on the audio side, comes last so that no check reads the record after it.
  EXPECT_EQ(record.dispatcher(raw, 1, 0, 0, 0, 0.0F), 1);
}

}  // namespace
}  // namespace qym::probe
