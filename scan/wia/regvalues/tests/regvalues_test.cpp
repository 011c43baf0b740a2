// The registry value list against the machine's registry.
#include <gtest/gtest.h>

#include "plat/registry.h"
#include "regvalues.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace regvalues;

// Runs the value list against the fixture's registry: values are planted or saved under a device
// key, loaded again and compared, and the error codes are provoked by leaving out a level. The
// last test needs no registry and covers comparisons, capacity and removal on lists built in
// memory.
class RegistryValues : public svtest::MachineFixture {};

constexpr char kDevicePath[] = "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\D1";

TEST_F(RegistryValues, LoadTypesEveryValueAndGetMakesTheEmptyOne) {
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kDevicePath), 0u);
  ASSERT_EQ(k.writeDword("LampOffMode", 1), 0u);
  ASSERT_EQ(k.writeString("Name", "flatbed"), 0u);
  ASSERT_EQ(k.writeString("Path", "%TEMP%", plat::reg::kExpandSz), 0u);
  RegistryValueList list;
  ASSERT_EQ(list.LoadDevice("D1", plat::HKEY_LOCAL_MACHINE), 0);
  ASSERT_NE(list.Find("LampOffMode"), nullptr);
  EXPECT_EQ(list.Find("LampOffMode")->GetType(), uint32_t(kTypeDword));
  EXPECT_EQ(list.Find("LampOffMode")->dword(), 1u);
  EXPECT_EQ(list.Find("Name")->GetType(), uint32_t(kTypeText));
  // An expandable string isn't treated as text, so it arrives as binary.
  EXPECT_EQ(list.Find("Path")->GetType(), uint32_t(kTypeBinary));
  EXPECT_EQ(list.Find("lampoffmode"), nullptr);
  RegistryValue* made = list.Get("Missing");
  EXPECT_TRUE(made->isEmpty());
  EXPECT_EQ(list.Find("Missing"), made);
  // The placeholder counts as missing, so the fallback comes back.
  EXPECT_EQ(made->dword(7), 7u);
  // A missing level says which one.
  EXPECT_EQ(list.LoadDevice("D2", plat::HKEY_LOCAL_MACHINE), -7);
  // The failed load has also removed the values of D1.
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(RegistryValues, SaveMakesTheUserPathAndDropsValuesNoLongerListed) {
  plat::RegKey devices;
  // The parent exists, so the save gets as far as the device key, and outside the user's root that
  // key isn't created: hence -7 and not an earlier level's code.
  ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices"), 0u);
  RegistryValueList list;
  EXPECT_EQ(list.SaveDevice("D1", plat::HKEY_LOCAL_MACHINE), -7);
  uint32_t one = 1;
  list.SetData("A", reinterpret_cast<const uint8_t*>(&one), 4, kTypeDword);
  list.SetText("B", "text", kTypeText);
  ASSERT_EQ(list.SaveDevice("D1", plat::HKEY_CURRENT_USER), 0);
  EXPECT_EQ(readDeviceOption("D1", "A", 9), 1u);
  EXPECT_EQ(list.Remove("A"), 0);
  ASSERT_EQ(list.SaveDevice("D1", plat::HKEY_CURRENT_USER), 0);
  RegistryValueList again;
  ASSERT_EQ(again.LoadDevice("D1", plat::HKEY_CURRENT_USER), 0);
  EXPECT_EQ(again.Find("A"), nullptr);
  ASSERT_NE(again.Find("B"), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(again.Find("B")->GetData()), "text");
  // The second save deleted the stored A because the list no longer had it.
  EXPECT_EQ(readDeviceOption("D1", "A", 9), 9u);
  EXPECT_EQ(readDeviceOption("Nobody", "A", 5), 5u);
}

TEST(RegistryValueItems, ComparisonsAndTheCapacityFollowTheirRules) {
  const int32_t a = 5, b = 9;
  const RegistryValue x("x", reinterpret_cast<const uint8_t*>(&a), 4, kTypeDword);
  const RegistryValue y("y", reinterpret_cast<const uint8_t*>(&b), 4, kTypeDword);
  const RegistryValue t("t", "abc", kTypeText);
  EXPECT_LT(x.Compare(false, y), 0);
  EXPECT_GT(x.Compare(true, y), 0);
  EXPECT_EQ(x.Compare(false, t), 1);  // other's type minus this one's
  // The raw text is the left side: "abd" against "abc" gives 1.
  EXPECT_EQ(t.CompareValue(false, "abd"), 1);
  // 9 against 5 gives 1, negated for descending order.
  EXPECT_EQ(x.CompareValue(true, &b), -1);
  RegistryValueList list;
  for (int i = 0; i < 64; ++i)
    list.SetText(std::to_string(i), "v", kTypeText);
  EXPECT_EQ(list.capacity(), 128u);
  std::unique_ptr<RegistryValue> taken = list.RemoveAt(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->GetName(), "0");
  // 63 items are left, so the last index is 62.
  EXPECT_EQ(list.RemoveAt(63), nullptr);
  EXPECT_EQ(list.GetAt(63, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
