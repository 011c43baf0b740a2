// An item's icon: its index in the extension's image lists by the item's class, and the icons
// made from both lists at that index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_lists.h"
#include "plat/shell_namespace.h"
#include "plat/ui_bars.h"
#include "surface_objects.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svhub4;
using namespace svhub4::surface;
namespace ns = plat::shell::ns;
namespace ui = plat::ui;

class ExtractIcon : public svtest::MachineFixture {
 protected:
  // The item's icon interface (one reference, released with the test).
  ns::IExtractIconA* forItem(ItemIdList item) {
    IUnknown* object = newExtractIcon(std::move(item));
    EXPECT_NE(object, nullptr);
    void* icon = nullptr;
    EXPECT_EQ(object->QueryInterface(ns::IID_IExtractIconA, &icon), S_OK);
    object->Release();
    m_held.push_back(static_cast<ns::IExtractIconA*>(icon));
    return m_held.back();
  }
  void TearDown() override {
    for (auto* icon : m_held)
      icon->Release();
    MachineFixture::TearDown();
  }
  std::vector<ns::IExtractIconA*> m_held;
};

TEST_F(ExtractIcon, TheIndexFollowsTheItemsClass) {
  struct Case {
    const char* name;
    ItemIdList item;
    plat::UINT flags;
    int index;
  };
  const Case cases[] = {
      {"system folder, closed", CPidlManager::CreateSystemFolder("Received Faxes"), 0, 0},
      {"system folder, open", CPidlManager::CreateSystemFolder("Received Faxes"), 1, 1},
      {"user folder, closed", CPidlManager::Create(kClassUserFolder, "Mine", 5), 0, 2},
      {"user folder, open", CPidlManager::Create(kClassUserFolder, "Mine", 5), 1, 3},
      {"document", CPidlManager::CreateFile("Fax0001"), 0, 4},
      {"document asked open", CPidlManager::CreateFile("Fax0001"), 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ns::IExtractIconA* icon = forItem(c.item);
    int index = -1;
    plat::UINT outFlags = 0;
    char file[8] = "kept";
    EXPECT_EQ(icon->GetIconLocation(c.flags, file, sizeof file, &index, &outFlags), S_OK);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(outFlags, 0x8u);  // not a file name
    EXPECT_STREQ(file, "kept");
  }
}

// Each index gives a 32 by 32 and a 16 by 16 icon of that list's picture, its background left
// transparent; an index past the lists is refused, and without the lists the shell draws its own.
TEST_F(ExtractIcon, IconsComeFromBothImageListsAtTheIndex) {
  ASSERT_TRUE(CreateImageLists());
  ns::IExtractIconA* icon = forItem(CPidlManager::CreateFile("Fax0001"));
  std::vector<std::vector<uint32_t>> smallPictures;
  for (plat::UINT index = 0; index < kImageCount; ++index) {
    SCOPED_TRACE(index);
    uintptr_t large = 0, small = 0;
    ASSERT_EQ(icon->Extract("", index, &large, &small, 0x00100020), S_OK);
    const auto big = ui::iconImage(large), little = ui::iconImage(small);
    ASSERT_TRUE(big && little);
    EXPECT_EQ(big->picture.width(), 32);
    EXPECT_EQ(big->picture.height(), 32);
    EXPECT_EQ(little->picture.width(), 16);
    EXPECT_EQ(little->picture.height(), 16);
    // The corner is background: transparent; the centre is drawn.
    EXPECT_TRUE(little->transparent[0]);
    EXPECT_FALSE(little->transparent[8 * 16 + 8]);
    EXPECT_TRUE(big->transparent[0]);
    EXPECT_FALSE(big->transparent[16 * 32 + 16]);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        pixels.push_back(little->picture.colorAt(x, y));
    smallPictures.push_back(pixels);
    EXPECT_TRUE(ui::destroyIcon(large));
    EXPECT_TRUE(ui::destroyIcon(small));
    EXPECT_FALSE(ui::iconImage(small));
  }
  for (size_t a = 0; a < smallPictures.size(); ++a)
    for (size_t b = a + 1; b < smallPictures.size(); ++b)
      EXPECT_NE(smallPictures[a], smallPictures[b]) << a << " and " << b;

  uintptr_t large = 1, small = 1;
  EXPECT_EQ(icon->Extract("", kImageCount, &large, &small, 0x00100020), E_INVALIDARG);
  EXPECT_EQ(large, 0u);
  EXPECT_EQ(small, 0u);
  uintptr_t only = 0;
  EXPECT_EQ(icon->Extract("", 4, nullptr, &only, 16), S_OK);
  EXPECT_TRUE(ui::iconImage(only));
  EXPECT_TRUE(ui::destroyIcon(only));

  DestroyImageLists();
  large = small = 1;
  EXPECT_EQ(icon->Extract("", 4, &large, &small, 0x00100020), S_FALSE);
  EXPECT_EQ(large, 0u);
  EXPECT_EQ(small, 0u);
  EXPECT_TRUE(CreateImageLists());  // as the module made them
}

}  // namespace
