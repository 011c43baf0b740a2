// The attribute record, the registration tables, the command wrapper's offline refusal, and the
// NexaResult to MFDERR_ map.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "devapi.h"
#include "plat/bytes.h"

namespace {

TEST(AttrRecord, NewRecordIsOfflineWithoutDeviceAndReservedIdsReadZero) {
  mfd::AttrRecord a;
  EXPECT_EQ(a.getU16(SVAID_DEVICE_FLAGS), 1);
  EXPECT_EQ(a.getU32(SVAID_DEVICE_TYPE), 0u);
  const std::array<uint8_t, 64> ones = [] {
    std::array<uint8_t, 64> b;
    b.fill(0xFF);
    return b;
  }();
  // Writes to reserved ids report success but store nothing, so a caller does not have to treat
  // them as a special case.
  EXPECT_EQ(a.set(1047, ones), 0);
  EXPECT_EQ(a.set(11152, ones), 0);
  std::array<uint8_t, 64> out;
  // The filler proves that the read writes the zeros itself and does not just leave the buffer
  // alone.
  out.fill(0xAA);
  EXPECT_EQ(a.get(1047, out), 0);
  EXPECT_EQ(out, (std::array<uint8_t, 64>{}));
  EXPECT_EQ(a.getU32(11152), 0u);
}

TEST(AttrRecord, UnknownIdsAreRefusedAndLongCopiesStopAtTheField) {
  mfd::AttrRecord a;
  std::array<uint8_t, 8> b{1, 2, 3, 4, 5, 6, 7, 8};
  // An id the record does not have gives 7 for both directions, unlike the reserved ids, which
  // give 0.
  EXPECT_EQ(a.set(4242, b), 7);
  EXPECT_EQ(a.get(4242, b), 7);
  // An 8-byte write into the 4-byte activity field leaves its neighbour (1036) alone.
  EXPECT_EQ(a.set(SVAID_DEVICE_ACTIVITY, b), 0);
  // The field keeps bytes 1, 2, 3, 4 and reads them low byte first, hence 04030201h. Bytes 5 to 8
  // are dropped without an error.
  EXPECT_EQ(a.getU32(SVAID_DEVICE_ACTIVITY), 0x04030201u);
  EXPECT_EQ(a.getU32(SVAID_DEVICE_ERROR_FLAGS), 0u);
  // A read longer than the field fills only the field's width.
  std::array<uint8_t, 8> out;
  out.fill(0xEE);
  EXPECT_EQ(a.get(SVAID_DEVICE_ACTIVITY, out), 0);
  EXPECT_EQ(out, (std::array<uint8_t, 8>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The device type is written with length 2 into its 4-byte field.
  EXPECT_EQ(a.setU16(SVAID_DEVICE_TYPE, 25), 0);
  EXPECT_EQ(a.getU32(SVAID_DEVICE_TYPE), 25u);
  // The result says whether the stored bytes differed from the given ones, so the same write a
  // second time gives false.
  EXPECT_TRUE(a.setIfChanged(SVAID_RSC_DEV_STATUS_1, b));
  EXPECT_FALSE(a.setIfChanged(SVAID_RSC_DEV_STATUS_1, b));
}

// The activity bits and the error flags are changed bit by bit from several threads: no change
// may be lost.
TEST(AttrRecord, ConcurrentBitChangesAreNotLost) {
  mfd::AttrRecord a;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t)
    threads.emplace_back([&a, t] {
      // Each thread owns one bit in each group, so the final value is known whatever the
      // interleaving. The second mask argument clears bits: the bit at t + 16 is cleared and set
      // again in every round, which makes another thread's stale write-back likely to show.
      for (int i = 0; i < 2000; ++i) {
        a.updateBits(SVAID_DEVICE_ACTIVITY, 1u << t, 0);
        a.updateBits(SVAID_DEVICE_ERROR_FLAGS, 1u << (t + 8), 0);
        a.updateBits(SVAID_DEVICE_ERROR_FLAGS, 0, 1u << (t + 16));
        a.updateBits(SVAID_DEVICE_ERROR_FLAGS, 1u << (t + 16), 0);
        a.increment(SVAID_SCAN_COUNTER);
      }
    });
  for (auto& t : threads)
    t.join();
  // Read only after all threads are joined. Bits 0 to 7 give FFh, bits 8 to 23 give FFFF00h, and
  // the counter must hold all 16000 increments.
  EXPECT_EQ(a.getU32(SVAID_DEVICE_ACTIVITY), 0xFFu);
  EXPECT_EQ(a.getU32(SVAID_DEVICE_ERROR_FLAGS), 0xFFFF00u);
  EXPECT_EQ(a.getU32(SVAID_SCAN_COUNTER), 8u * 2000u);
}

// A status record written whole while other threads read it: no reader sees half of a write.
TEST(AttrRecord, ReadersNeverSeeHalfAWrite) {
  mfd::AttrRecord a;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      std::array<uint8_t, kMfdDeviceStatusSize> r{};
      while (!done) {
        a.get(SVAID_RSC_DEV_STATUS_0, r);
        // Every write fills the record with one repeated byte, so two different bytes in a single
        // read mean that parts of two writes were mixed.
        if (std::any_of(r.begin(), r.end(), [&](uint8_t b) { return b != r[0]; }))
          ++torn;
      }
    });
  std::array<uint8_t, kMfdDeviceStatusSize> pattern{};
  for (int i = 0; i < 20000; ++i) {
    // The cast wraps after 255, but successive patterns still differ, which the readers' check
    // depends on.
    pattern.fill(static_cast<uint8_t>(i));
    a.set(SVAID_RSC_DEV_STATUS_0, pattern);
  }
  // Must come before the joins, as the readers loop until they see it.
  done = true;
  for (auto& t : readers)
    t.join();
  EXPECT_EQ(torn, 0);
}

// Reports its own destruction through a counter it does not own. The counter has to outlive the
// object, so the test empties the table before it ends.
struct Counted : mfd::PortObject {
  explicit Counted(int* deleted) : m_deleted(deleted) {}
  ~Counted() override { ++*m_deleted; }
  int* m_deleted;
};

TEST(RegistrationTable, PortNamesMatchWithoutCaseAndTheLastUnregisterDeletes) {
  mfd::RegistrationTable t("MfdAttrTbl");
  int deleted = 0;
  int made = 0;
  // The factory runs only when a name is not yet registered; the second call with "lpt1" finds the
  // entry and raises its use count, so made stays 1.
  auto make = [&]() -> std::unique_ptr<mfd::PortObject> {
    ++made;
    return std::make_unique<Counted>(&deleted);
  };
  mfd::MfdRegistrationEntry* a = t.registerObject("LPT1", make);
  mfd::MfdRegistrationEntry* b = t.registerObject("lpt1", make);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->useCount, 2);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(t.find("Lpt1"), a);
  EXPECT_EQ(t.find(nullptr), nullptr);
  EXPECT_EQ(t.registerObject(nullptr, make), nullptr);

  // An entry the table did not hand out is refused with 5, as is null, and the table stays as it
  // was.
  mfd::MfdRegistrationEntry stranger;
  EXPECT_EQ(t.unregister(&stranger), 5);
  EXPECT_EQ(t.unregister(nullptr), 5);
  EXPECT_EQ(t.size(), 1u);
  // The use count goes from 2 to 1 and the object lives on; the second call takes it to 0, which
  // deletes the object and removes the entry. From then on the pointer must not be used.
  EXPECT_EQ(t.unregister(a), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(t.unregister(a), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(t.size(), 0u);

  t.registerObject("USB001", make);
  t.registerObject("LPT2", make);
  // Both remaining objects go without being unregistered one by one: one deletion before plus
  // these two makes 3.
  EXPECT_EQ(t.releaseAll(), 0);
  EXPECT_EQ(deleted, 3);
}

TEST(Wrapper, OfflinePortRefusesCommandsWithoutTheDevice) {
  mfd::Wrapper w;
  // All flag bits are set, the offline one among them. The commands below then give 2, which the
  // map in the next test turns into an invalid handle.
  w.setFlags(0xFFFF);
  uint8_t request[8] = {};
  uint16_t length = 0;
  EXPECT_EQ(w.NexaGetCommandRequest(request), 2);
  EXPECT_EQ(w.NexaQueueGet(uint8_t{65}, request, uint32_t{8}, &length, static_cast<uint16_t*>(nullptr),
                           static_cast<uint8_t*>(nullptr), static_cast<int32_t*>(nullptr)),
            2);
  // The close always reaches the command library (which refuses a handle that is not open).
  EXPECT_EQ(w.NexaClose(), 2);
}

// Every Nexa result as the device API reports it.
TEST(Status, NexaResultMap) {
  struct Row {
    uint16_t nexa, mfd;
  };
  // Several results share one error, so the map cannot be reversed. 49 to 51 pass through
  // unchanged, and a number without an entry of its own, such as 999, becomes the general device
  // error.
  const Row rows[] = {
      {0, MFD_OK},
      {1, MFDERR_NO_DEVICE},
      {2, MFDERR_INVALID_HANDLE},
      {3, MFDERR_INVALID_PARAMETER},
      {4, MFDERR_OUT_OF_MEMORY},
      {5, MFDERR_INTERNAL_FAULT},
      {37, MFDERR_INTERNAL_FAULT},
      {22, MFDERR_DOOR_OPEN_OR_NO_CART},
      {25, MFDERR_DOOR_OPEN_OR_NO_CART},
      {24, MFDERR_PRINTER_WARMUP},
      {26, MFDERR_GENERAL_PRINT_FAULT},
      {28, MFDERR_NO_PAPER},
      {31, MFDERR_NO_PAPER},
      {29, MFDERR_PAPER_JAM},
      {48, MFDERR_PAPER_JAM},
      {32, MFDERR_OUT_OF_TONER},
      {33, MFDERR_WRONG_PAPER_SIZE},
      {35, MFDERR_WRONG_PAPER_SIZE},
      {34, MFDERR_OUTPUT_TRAY_FULL},
      {38, MFDERR_UNKNOWN_DEVICE},
      {40, MFDERR_UNKNOWN_DEVICE},
      {41, MFDERR_UNKNOWN_DEVICE},
      {42, MFDERR_UNKNOWN_DEVICE},
      {43, MFDERR_UNKNOWN_DEVICE},
      {44, MFDERR_UNKNOWN_DEVICE},
      {39, MFDERR_ABORT},
      {46, MFDERR_ABORT},
      {47, MFDERR_BUSY},
      {49, 49},
      {50, 50},
      {51, 51},
      {6, MFDERR_DEVICE_ERROR},
      {8, MFDERR_DEVICE_ERROR},
      {23, MFDERR_DEVICE_ERROR},
      {27, MFDERR_DEVICE_ERROR},
      {30, MFDERR_DEVICE_ERROR},
      {36, MFDERR_DEVICE_ERROR},
      {45, MFDERR_DEVICE_ERROR},
      {52, MFDERR_DEVICE_ERROR},
      {999, MFDERR_DEVICE_ERROR},
  };
  for (const Row& r : rows)
    EXPECT_EQ(mfd::nexaResultMap(r.nexa), r.mfd) << r.nexa;
  EXPECT_STREQ(mfd::nexaResultText(29), "Paper jam");
  // A number without a text gives null, so a caller must check before printing it.
  EXPECT_EQ(mfd::nexaResultText(52), nullptr);
  // The two number ranges are separate: 46 as a Nexa result means an abort, but as a device API
  // error it is the full output tray.
  EXPECT_STREQ(mfd::mfdErrorName(46), "MFDERR_OUTPUT_TRAY_FULL");
  EXPECT_EQ(mfd::mfdErrorName(47), nullptr);
}

}  // namespace
