// The desktop folder of the namespace: extensions registered by key and by junction folder, its
// items and names, binding an extension that is not there, and malformed item-id lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::shell::ns;
namespace com = plat::com;

// The two class ids differ only in their last byte, so a comparison that stopped early would take
// them for one class.
constexpr CLSID kKeyed = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kJunction = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// COM is started after the machine is set up and ended before it is torn down, so each test runs
// wholly inside both.
class NamespaceTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ASSERT_EQ(com::CoInitialize(nullptr), com::S_OK);
  }
  void TearDown() override {
    com::CoUninitialize();
    svtest::MachineFixture::TearDown();
  }
};

TEST_F(NamespaceTest, TheDesktopHoldsTheExtensionsOfKeysAndJunctionFolders) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\"
                       "NameSpace\\" +
                           com::guidToString(kKeyed)),
            0u);
  ASSERT_EQ(key.writeString("", "By Key"), 0u);
  const auto desktop = machine().pathFromWindows("C:\\WINDOWS\\Desktop");
  // Only "Mine" adds an entry. "Again" repeats the class of the key, "Plain" names no class, and
  // the braces of "Bad" hold no class id.
  for (const std::string& folder : {"Mine." + com::guidToString(kJunction), "Again." + com::guidToString(kKeyed),
                                    std::string("Plain"), std::string("Bad.{not a guid}")})
    std::filesystem::create_directories(desktop / folder);

  const auto extensions = namespaceExtensions();
  ASSERT_EQ(extensions.size(), 2u);  // each class once, keys first
  EXPECT_EQ(extensions[0].clsid, kKeyed);
  EXPECT_EQ(extensions[0].name, "By Key");
  EXPECT_EQ(extensions[1].clsid, kJunction);
  // The name is the part of the folder name before the dot and the class id.
  EXPECT_EQ(extensions[1].name, "Mine");

  IShellFolder* root = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&root), com::S_OK);
  IEnumIDList* items = nullptr;
  ASSERT_EQ(root->EnumObjects(0, SHCONTF_FOLDERS, &items), com::S_OK);
  ITEMIDLIST* got[3] = {};
  uint32_t fetched = 0;
  // Three items are asked for and two exist, so the call gives S_FALSE yet still delivers both.
  EXPECT_EQ(items->Next(3, got, &fetched), com::S_FALSE);
  ASSERT_EQ(fetched, 2u);
  // A count of 0 shows that nobody else holds the enumerator. The items it gave out stay valid and
  // are used below.
  EXPECT_EQ(items->Release(), 0u);
  STRRET name;
  ASSERT_EQ(root->GetDisplayNameOf(got[1], SHGDN_NORMAL, &name), com::S_OK);
  EXPECT_EQ(strretText(&name, got[1]), "Mine");
  EXPECT_EQ(clsidOfRootItem(got[0]), kKeyed);
  // Starts with every bit set to ask for all attributes; what remains is what the two items answer
  // to.
  uint32_t attributes = 0xFFFFFFFF;
  const ITEMIDLIST* both[] = {got[0], got[1]};
  EXPECT_EQ(root->GetAttributesOf(2, both, &attributes), com::S_OK);
  EXPECT_EQ(attributes, SFGAO_FOLDER | SFGAO_BROWSABLE | SFGAO_HASSUBFOLDER);

  // No server is registered for the classes.
  void* folder = reinterpret_cast<void*>(1);
  // folder starts as a non-null value, so the check for null proves that the failed call cleared
  // it.
  EXPECT_EQ(root->BindToObject(got[0], nullptr, IID_IShellFolder, &folder), com::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(folder, nullptr);
  // A single item of 4 bytes and the terminator: well formed, but not the item of an extension. It
  // is refused as an argument before any class is looked for.
  const uint8_t notRoot[] = {4, 0, 3, 'a', 0, 0};
  EXPECT_EQ(root->BindToObject(notRoot, nullptr, IID_IShellFolder, &folder), com::E_INVALIDARG);
  for (ITEMIDLIST* item : {got[0], got[1]})
    ILFree(item);
  EXPECT_EQ(root->Release(), 0u);
}

TEST(TaskAllocatorListTest, ListsAreWalkedWithinTheirItems) {
  // An item of 4 bytes, one of 3 and the 2-byte terminator make 9 bytes. The sizes include their
  // own two bytes, so the last item begins at offset 4.
  const uint8_t two[] = {4, 0, 'a', 'b', 3, 0, 'c', 0, 0};
  EXPECT_EQ(ILGetSize(two), sizeof two);
  EXPECT_EQ(ILFindLastID(two), two + 4);
  ITEMIDLIST* joined = ILCombine(two, two);
  ASSERT_NE(joined, nullptr);
  // Joining keeps a single terminator: 9 + 9 - 2 = 16 bytes.
  EXPECT_EQ(ILGetSize(joined), 2 * sizeof two - 2);
  ILFree(joined);
  // A size of 2 covers only the size field and leaves no room for content, so the list counts as
  // malformed: size 0 and no clone.
  const uint8_t shortItem[] = {2, 0, 0, 0};
  EXPECT_EQ(ILGetSize(shortItem), 0u);
  EXPECT_EQ(ILClone(shortItem), nullptr);
  EXPECT_EQ(ILFindLastID(nullptr), nullptr);
  EXPECT_EQ(clsidOfRootItem(two), std::nullopt);
  const auto root = rootItemOf(kKeyed);
  ITEMIDLIST* list = listFromBytes(root);
  ASSERT_NE(list, nullptr);
  // rootItemOf gives the item without an end, and listFromBytes adds the 2-byte terminator.
  EXPECT_EQ(ILGetSize(list), root.size() + 2);
  EXPECT_EQ(clsidOfRootItem(list), kKeyed);
  ILFree(list);
}

}  // namespace
