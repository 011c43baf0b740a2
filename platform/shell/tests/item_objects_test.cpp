// The context menu and data object a folder hands out for its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../item_dialogs.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/ole.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/shell_namespace.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using namespace plat::shell;
namespace fs = std::filesystem;

fs::path onC(const std::string& relative) { return Machine::current().pathFromWindows("C:\\" + relative); }

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failing ASSERT leaves only this helper, not the test that called it; the test is marked as
// failed and runs on.
void setDefault(const std::string& key, const std::string& value) {
  RegKey k;
  ASSERT_EQ(k.create(HKEY_CLASSES_ROOT, key), 0u) << key;
  ASSERT_EQ(k.writeString("", value), 0u);
}

// The program of a verb: writes its command line to "ran", one a line.
SV_CHILD(verb_program) {
  fs::create_directories(Machine::current().runDir());
  // Opened for appending, because the print verb starts one such process per file and each must
  // keep the other's line.
  std::ofstream(Machine::current().runDir() / "ran", std::ios::app) << GetCommandLine() << "\n";
  return 0;
}

std::vector<std::string> dropNames(ole::HDROP drop) {
  std::vector<std::string> out;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = ole::DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    char name[300];
    ole::DragQueryFile(drop, i, name, sizeof name);
    out.emplace_back(name);
  }
  return out;
}

class ItemObjectsTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, since onC below already asks for the current machine.
    svtest::MachineFixture::SetUp();
    fs::create_directories(onC("Pics"));
    std::ofstream(onC("Pics\\a.tif")) << "a";
    std::ofstream(onC("Pics\\b.tif")) << "b";
    auto list = ShellFolder::desktop().parseDisplayName("C:\\Pics");
    ASSERT_TRUE(list);
    auto folder = ShellFolder::desktop().bindToObject(*list);
    ASSERT_TRUE(folder);
    m_folder = *folder;
    for (const char* name : {"a.tif", "b.tif"}) {
      auto item = m_folder->parseDisplayName(name);
      ASSERT_TRUE(item);
      m_items.push_back(*item);
    }
  }
  std::optional<ShellFolder> m_folder;
  // Holds a.tif and then b.tif; the tests rely on this order, both for m_items[0] and for the
  // names they expect in a drop.
  std::vector<ItemIdList> m_items;
};

TEST_F(ItemObjectsTest, ContextMenuRunsTheClassVerbsAndTheClipboardAndDeleteCommands) {
  // The extension leads to the class picdesk.tif, whose verbs the menu shows. The default value of
  // its shell key names the default verb, so "print" comes before "open".
  setDefault(".tif", "picdesk.tif");
  setDefault("picdesk.tif\\shell", "print");
  setDefault("picdesk.tif\\shell\\open\\command", "C:\\Tools\\show.exe \"%1\"");
  // The default value of a verb's key is its menu text. The open verb gets none and is expected as
  // "&Open".
  setDefault("picdesk.tif\\shell\\print", "Print it");
  setDefault("picdesk.tif\\shell\\print\\command", "C:\\Tools\\show.exe /p \"%1\"");
  // Stands this test binary in for show.exe, run as the child verb_program above. It has to be
  // registered before a verb is invoked.
  ASSERT_TRUE(
      registerProgramDouble("show.exe", {fs::read_symlink("/proc/self/exe").string(), "--sv-child=verb_program"}));

  void* object = nullptr;
  ASSERT_EQ(m_folder->getUIObjectOf(0, m_items, ns::IID_IContextMenu, &object), S_OK);
  auto* menu = static_cast<ns::IContextMenu*>(object);
  ui::MenuItem existing;
  // An item that is already in the menu shows that the new ones go in before it at position 0 and
  // that its id stays as it was.
  existing.id = 500;
  existing.text = "Existing";
  ui::Menu popup({existing});
  // Ids start at 1 and the six commands take 1 to 6, so their offsets are 0 to 5. The result is
  // the highest offset plus one.
  EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 0x7FFF, ns::CMF_EXPLORE), 6);
  struct Row {
    int id;
    std::string text;
    bool isDefault;
  };
  std::vector<Row> rows;
  for (const ui::MenuItem& i : popup.items())
    rows.push_back({i.id, i.text, (i.state & ui::mf::kDefault) != 0});
  // Separators have id 0 and use up no command id: "&Open" is 2 and "Cu&t" after the separator is
  // 3.
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "Print it"}, {2, "&Open"},   {0, ""}, {3, "Cu&t"},        {4, "&Copy"},
      {0, ""},         {5, "&Delete"}, {0, ""}, {6, "P&roperties"}, {500, "Existing"}};
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, expected[i].first) << i;
    EXPECT_EQ(rows[i].text, expected[i].second) << i;
    EXPECT_EQ(rows[i].isDefault, i == 0) << i;
  }
  char verb[16];
  // The call takes an offset, not a menu id: 2 is the item with id 3, "Cu&t".
  EXPECT_EQ(menu->GetCommandString(2, 0, nullptr, verb, sizeof verb), S_OK);
  EXPECT_STREQ(verb, "cut");

  // Copy (by offset): both files on the clipboard, to be copied when pasted.
  ns::CMINVOKECOMMANDINFO copy;
  // A small number in place of the string pointer is a command offset; 3 is the item with id 4,
  // "&Copy".
  copy.lpVerb = reinterpret_cast<const char*>(uintptr_t(3));
  ASSERT_EQ(menu->InvokeCommand(&copy), S_OK);
  ASSERT_TRUE(ole::OpenClipboard(0));
  EXPECT_EQ(dropNames(ole::GetClipboardData(ole::CF_HDROP)),
            (std::vector<std::string>{"C:\\Pics\\a.tif", "C:\\Pics\\b.tif"}));
  const auto effect = ole::globalBytes(ole::GetClipboardData(ole::RegisterClipboardFormat("Preferred DropEffect")));
  // The effect is a single 32-bit value. The size is checked first because loadLe32 reads four
  // bytes.
  ASSERT_EQ(effect.size(), 4u);
  EXPECT_EQ(loadLe32(effect.data()), ole::DROPEFFECT_COPY);
  ole::CloseClipboard();

  // The default verb on each file.
  ns::CMINVOKECOMMANDINFO print;
  print.lpVerb = nullptr;  // offset 0
  ASSERT_EQ(menu->InvokeCommand(&print), S_OK);
  const fs::path ran = Machine::current().runDir() / "ran";
  // Both programs run at once: wait for the two lines.
  ASSERT_TRUE(svtest::eventually([&] {
    const std::string text = readText(ran);
    return text.find("/p \"C:\\Pics\\a.tif\"") != std::string::npos &&
           text.find("/p \"C:\\Pics\\b.tif\"") != std::string::npos;
  })) << readText(ran);

  ns::CMINVOKECOMMANDINFO bad;
  // The last offset is 5, so 9 names no command.
  bad.lpVerb = reinterpret_cast<const char*>(uintptr_t(9));
  EXPECT_EQ(menu->InvokeCommand(&bad), com::E_INVALIDARG);
  // The menu was queried for two files and without CMF_CANRENAME, and shows no Rename; the verb is
  // refused by name as well.
  bad.lpVerb = "rename";
  EXPECT_EQ(menu->InvokeCommand(&bad), com::E_INVALIDARG);

  // Delete (by verb) sends both into the recycle folder.
  ns::CMINVOKECOMMANDINFO del;
  del.lpVerb = "delete";
  EXPECT_EQ(menu->InvokeCommand(&del), S_OK);
  EXPECT_FALSE(fs::exists(onC("Pics\\a.tif")));
  EXPECT_FALSE(fs::exists(onC("Pics\\b.tif")));
  // The index of the recycle folder must name the original path of the file, not just have taken
  // the file in.
  EXPECT_NE(readText(onC("RECYCLED\\INFO")).find("C:\\Pics\\b.tif"), std::string::npos);
  menu->Release();
  registerProgramDouble("show.exe", {});

  // Gone items, no items and other interfaces are refused.
  EXPECT_EQ(m_folder->getUIObjectOf(0, m_items, ns::IID_IContextMenu, &object), com::E_INVALIDARG);
  EXPECT_EQ(m_folder->getUIObjectOf(0, {}, ns::IID_IContextMenu, &object), com::E_INVALIDARG);
  // The pointer still held the released menu before these calls, so null shows that a refused call
  // clears it.
  EXPECT_EQ(object, nullptr);
}

TEST_F(ItemObjectsTest, DataObjectAndDriveMenuOfTheDesktop) {
  void* object = nullptr;
  ASSERT_EQ(m_folder->getUIObjectOf(0, m_items, ole::IID_IDataObject, &object), S_OK);
  auto* data = static_cast<ole::IDataObject*>(object);
  ole::FORMATETC hdrop{uint16_t(ole::CF_HDROP)};
  ole::STGMEDIUM medium;
  ASSERT_EQ(data->GetData(&hdrop, &medium), S_OK);
  EXPECT_EQ(dropNames(medium.hGlobal), (std::vector<std::string>{"C:\\Pics\\a.tif", "C:\\Pics\\b.tif"}));
  // The medium belongs to the caller after GetData, so the test releases it apart from the data
  // object.
  ole::ReleaseStgMedium(&medium);
  data->Release();
  // An interface that files do not offer gives E_NOINTERFACE, told apart from the E_INVALIDARG for
  // bad items.
  EXPECT_EQ(m_folder->getUIObjectOf(0, m_items, ns::IID_IShellFolder, &object), com::E_NOINTERFACE);

  // A drive root of the desktop: no class verbs, no Delete and no Rename.
  auto drive = ShellFolder::desktop().parseDisplayName("C:\\");
  ASSERT_TRUE(drive);
  ASSERT_EQ(ShellFolder::desktop().getUIObjectOf(0, {*drive}, ns::IID_IContextMenu, &object), S_OK);
  auto* menu = static_cast<ns::IContextMenu*>(object);
  ui::Menu popup;
  // The result counts from the first id and does not include it: three commands from 100 on give
  // 3, not 103. The menu has four rows because one of them is no command.
  EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 100, 0x7FFF, ns::CMF_CANRENAME), 3);
  ASSERT_EQ(popup.items().size(), 4u);
  EXPECT_EQ(popup.items()[0].id, 100);
  EXPECT_EQ(popup.items()[1].text, "&Copy");
  EXPECT_EQ(popup.items()[3].text, "P&roperties");
  menu->Release();
}

// One file: Rename is offered to a caller that can rename; its dialog refuses a name the file
// system does not take and renames with another; the property sheet shows the file and sets its
// read-only attribute.
TEST_F(ItemObjectsTest, RenameAndPropertiesOfOneFile) {
  void* object = nullptr;
  ASSERT_EQ(m_folder->getUIObjectOf(0, {m_items[0]}, ns::IID_IContextMenu, &object), S_OK);
  auto* menu = static_cast<ns::IContextMenu*>(object);
  // The same menu object is queried twice, and CMF_CANRENAME may add nothing but "Rena&me". This
  // test registers no class for .tif, so no verbs stand before "Cu&t".
  for (UINT flags : {ns::CMF_EXPLORE, ns::CMF_EXPLORE | ns::CMF_CANRENAME}) {
    ui::Menu popup;
    ASSERT_GT(menu->QueryContextMenu(&popup, 0, 1, 0x7FFF, flags), 0);
    std::vector<std::string> texts;
    for (const ui::MenuItem& i : popup.items())
      texts.push_back(i.text);
    const std::vector<std::string> expected =
        flags & ns::CMF_CANRENAME
            ? std::vector<std::string>{"Cu&t", "&Copy", "", "&Delete", "Rena&me", "", "P&roperties"}
            : std::vector<std::string>{"Cu&t", "&Copy", "", "&Delete", "", "P&roperties"};
    EXPECT_EQ(texts, expected) << flags;
  }

  // The script has to be in place before InvokeCommand, which runs the dialog and returns only
  // when it has ended.
  ui::scriptDialog("Rename", [](ui::Dialog& d) {
    EXPECT_EQ(d.text(rename_ids::kName), "a.tif");
    // The question mark is not allowed in a file name. It must bring up one message and leave the
    // dialog open for the second name.
    ASSERT_TRUE(d.type(rename_ids::kName, "a?.tif"));
    ASSERT_TRUE(d.click(ui::kIdOk));
    EXPECT_FALSE(d.ended());  // told, and asked again
    ASSERT_TRUE(d.type(rename_ids::kName, "c.tif"));
    ASSERT_TRUE(d.click(ui::kIdOk));
  });
  // Empties the log, so the single message counted below can only come from this rename.
  resetMessageBoxes();
  ns::CMINVOKECOMMANDINFO rename;
  rename.lpVerb = "rename";
  EXPECT_EQ(menu->InvokeCommand(&rename), S_OK);
  ASSERT_EQ(messageBoxLog().size(), 1u);
  EXPECT_NE(messageBoxLog()[0].text.find("cannot contain"), std::string::npos);
  EXPECT_FALSE(fs::exists(onC("Pics\\a.tif")));
  // The content shows that the file was renamed and not made anew.
  EXPECT_EQ(readText(onC("Pics\\c.tif")), "a");
  menu->Release();

  // m_items[0] still names a.tif, which is gone, so the renamed file needs an item of its own.
  auto renamed = m_folder->parseDisplayName("c.tif");
  ASSERT_TRUE(renamed);
  ASSERT_EQ(m_folder->getUIObjectOf(0, {*renamed}, ns::IID_IContextMenu, &object), S_OK);
  menu = static_cast<ns::IContextMenu*>(object);
  // Filled by the script and compared after the sheet has closed. If the script never ran, the
  // list stays empty and the comparison fails.
  std::vector<std::string> shown;
  ui::scriptSheet("c.tif Properties", [&](ui::PropertySheet& sheet) {
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    for (int id : {general_ids::kName, general_ids::kType, general_ids::kLocation, general_ids::kSize})
      shown.push_back(page->text(id));
    EXPECT_EQ(page->checked(general_ids::kReadOnly), 0);
    ASSERT_TRUE(page->click(general_ids::kReadOnly));
    EXPECT_TRUE(sheet.applyEnabled());
    ASSERT_TRUE(sheet.pressOk());
  });
  ns::CMINVOKECOMMANDINFO properties;
  properties.lpVerb = "properties";
  EXPECT_EQ(menu->InvokeCommand(&properties), S_OK);
  // The size comes from the single "a" that SetUp wrote, and the type from the extension, as no
  // class is registered for it.
  EXPECT_EQ(shown, (std::vector<std::string>{"c.tif", "TIF File", "C:\\Pics", "1 byte"}));
  auto attributes = files::attributes(onC("Pics\\c.tif"));
  ASSERT_TRUE(attributes);
  // Checks the file itself: the box ticked in the sheet must have reached its attributes through
  // OK.
  EXPECT_NE(*attributes & files::kAttributeReadOnly, 0u);
  menu->Release();
}

}  // namespace
