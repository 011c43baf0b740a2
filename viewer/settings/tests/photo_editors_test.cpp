// The photo editor table: loading from the registry (order, the default), adding and removing,
// the menu it builds, the editor started with the quoted image path, and dialogs 194 and 195
// driven by control id with the registry read back after OK.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"
#include "viewer/photo_editors.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;
using namespace editor_ctl;

constexpr const char* kInstance = "editorstest";

class PhotoEditorsTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    ui::ResourceTable t;
    addEditorResources(&t);
    ui::registerResources(kInstance, std::move(t));
    EditorTable::instance().SetLauncher(nullptr);
    EditorTable::instance().SetDescriber(nullptr);
  }
  void writeEditors(const std::vector<std::pair<std::string, std::string>>& values, const std::string& def) {
    (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kEditorsKey);
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, kEditorsKey), 0u);
    for (const auto& [name, path] : values)
      ASSERT_EQ(key.writeString(name, path), 0u);
    ASSERT_EQ(key.writeString("", def), 0u);
  }
  static std::vector<std::string> menuNames() {
    std::vector<std::string> out;
    const ui::Menu popup = EditorTable::instance().Popup();
    for (const auto& item : popup.items())
      out.push_back(item.id ? item.text : "-");
    return out;
  }
};

TEST_F(PhotoEditorsTest, LoadingOrdersTheMenuAndFindsTheDefault) {
  EditorTable& t = EditorTable::instance();
  writeEditors({{"Zed", "C:\\Zed\\zed.exe"}, {"paint", "C:\\A\\paint.exe"}, {"Art", "C:\\B\\art.exe"}},
               "c:\\a\\PAINT.EXE");
  const std::filesystem::path paint = machine().pathFromWindows("C:\\A\\paint.exe");
  std::filesystem::create_directories(paint.parent_path());
  std::ofstream(paint) << "program";
  t.LoadEditors(kInstance);
  ASSERT_EQ(t.count(), 3u);
  EXPECT_EQ(menuNames(), (std::vector<std::string>{"Art", "paint", "Zed", "-", "&Configure Editors..."}));
  // The default value names "paint"'s program (case ignored): its item is the default one.
  ASSERT_EQ(t.IndexOfDefaultEditor(), 1);
  {
    const ui::Menu popup = t.Popup();
    EXPECT_EQ(popup.items()[1].state & ui::mf::kDefault, ui::mf::kDefault);
    EXPECT_EQ(popup.items()[0].state & ui::mf::kDefault, 0u);
    // The program that is there shows its small icon beside its item; the missing ones none.
    ASSERT_TRUE(popup.items()[1].picture);
    EXPECT_EQ(popup.items()[1].picture->width(), 16);
    EXPECT_FALSE(popup.items()[0].picture);
  }
  EXPECT_EQ(t.GetEditorPath(kEditorCommandFirst + 2), "C:\\Zed\\zed.exe");
  EXPECT_FALSE(t.GetEditorPath(kEditorCommandFirst + 3));

  // A default path that no entry has: the first entry as loaded.
  writeEditors({{"Zed", "C:\\Zed\\zed.exe"}, {"Paint", "C:\\A\\paint.exe"}}, "C:\\gone.exe");
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, kEditorsKey), 0u);
  std::string firstLoaded;
  for (const auto& name : key.valueNames())
    if (!name.empty()) {
      firstLoaded = name;
      break;
    }
  t.LoadEditors(kInstance);
  ASSERT_NE(t.defaultEditor(), nullptr);
  EXPECT_EQ(t.defaultEditor()->name, firstLoaded);

  // No key: no editors, and the menu holds only the configure item.
  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kEditorsKey);
  t.LoadEditors(kInstance);
  EXPECT_EQ(t.count(), 0u);
  EXPECT_EQ(t.IndexOfDefaultEditor(), -1);
  EXPECT_FALSE(t.StartEditor(kEditorCommandFirst, "C:\\x.png", 0));
}

TEST_F(PhotoEditorsTest, AddingRemovingAndStartingWithTheQuotedPath) {
  EditorTable& t = EditorTable::instance();
  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kEditorsKey);
  t.LoadEditors(kInstance);
  PhotoEditor* draw = t.NewEntry();
  draw->name = "Draw", draw->path = "C:\\Tools\\draw.exe";
  ASSERT_TRUE(t.AddEditor(draw));
  EXPECT_EQ(t.defaultEditor(), draw);  // the first one added to an empty table
  PhotoEditor* again = t.NewEntry();
  again->name = "Other name", again->path = "c:\\tools\\DRAW.EXE";
  EXPECT_FALSE(t.AddEditor(again));
  PhotoEditor* art = t.NewEntry();
  art->name = "Art", art->path = "C:\\Art\\art.exe";
  ASSERT_TRUE(t.AddEditor(art));
  EXPECT_EQ(t.defaultEditor(), draw);
  EXPECT_EQ(t.IndexOfEditor(art), 0);

  struct Call {
    std::string verb, file, parameters, directory;
    int show;
  };
  std::vector<Call> calls;
  t.SetLauncher([&](plat::HWND, const std::string& verb, const std::string& file, const std::string& parameters,
                    const std::string& directory, int show) {
    calls.push_back({verb, file, parameters, directory, show});
  });
  const struct {
    std::string image, parameters, directory;
  } cases[] = {{"C:\\My Pictures\\a red barn.png", "\"C:\\My Pictures\\a red barn.png\"", "C:\\My Pictures"},
               {"D:\\top.png", "\"D:\\top.png\"", "D:\\"}};
  for (const auto& c : cases) {
    calls.clear();
    ASSERT_TRUE(t.StartEditor(kEditorCommandFirst + t.IndexOfDefaultEditor(), c.image, 0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].file, "C:\\Tools\\draw.exe");
    EXPECT_EQ(calls[0].parameters, c.parameters);
    EXPECT_EQ(calls[0].directory, c.directory);
    EXPECT_EQ(calls[0].show, 5);
  }
  ASSERT_TRUE(t.RemoveEditor(draw));
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(menuNames().front(), "Art");
}

TEST_F(PhotoEditorsTest, ConfigureDialogsAddSetDefaultAndSave) {
  EditorTable& t = EditorTable::instance();
  const std::filesystem::path draw = machine().pathFromWindows("C:\\Tools\\draw.exe");
  std::filesystem::create_directories(draw.parent_path());
  std::ofstream(draw) << "program";
  writeEditors({{"Art", "C:\\Art\\art.exe"}}, "C:\\Art\\art.exe");
  t.LoadEditors(kInstance);
  t.SetDescriber([](const std::string& path) { return path.find("draw") != std::string::npos ? "Drawing Tool" : ""; });
  // Add: the new entry's browse runs at once; the program's description names it.
  ui::scriptCommonDialog(ui::CommonDialog::kOpen, {true, "C:\\Tools\\draw.exe"});
  ui::scriptDialog("Configure Photo Editor", [](ui::Dialog& d) {
    EXPECT_EQ(d.text(kLocation), "C:\\Tools\\draw.exe");
    EXPECT_EQ(d.text(kNameEdit), "Drawing Tool");
    // The chosen program's large icon.
    ASSERT_TRUE(d.control(kIcon)->picture);
    EXPECT_EQ(d.control(kIcon)->picture->width(), 32);
    d.click(ui::kIdOk);
  });
  // A second add of the same program is refused with message 602.
  ui::scriptCommonDialog(ui::CommonDialog::kOpen, {true, "c:\\tools\\DRAW.exe"});
  ui::scriptDialog("Configure Photo Editor", [](ui::Dialog& d) { d.click(ui::kIdOk); });
  std::vector<std::vector<std::string>> rows;
  ui::scriptDialog("Configure Photo Editors", [&](ui::Dialog& d) {
    d.click(kAdd);
    d.click(kAdd);
    rows = d.control(kList)->rows;
    // Only the program that is there carries an icon.
    EXPECT_EQ(d.control(kList)->rowImage(0), -1);
    ASSERT_EQ(d.control(kList)->rowImage(1), 0);
    EXPECT_EQ(d.control(kList)->imageList[0]->width(), 16);
    // "Drawing Tool" is the second row; make it the default.
    d.select(kList, 1);
    d.click(kSetDefault);
    d.click(ui::kIdOk);
  });
  ASSERT_TRUE(t.RunConfigureEditors(0));
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Art"}, {"Drawing Tool"}}));
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The photo editor you chose to add is already in the list");
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, kEditorsKey), 0u);
  EXPECT_EQ(key.readString(""), "C:\\Tools\\draw.exe");
  EXPECT_EQ(key.readString("Drawing Tool"), "C:\\Tools\\draw.exe");
  EXPECT_EQ(key.readString("Art"), "C:\\Art\\art.exe");
  EXPECT_EQ(key.valueNames().size(), 3u);

  // Cancel of a new entry's browse cancels dialog 195: nothing is added, nothing saved.
  ui::scriptCommonDialog(ui::CommonDialog::kOpen, {false});
  ui::scriptDialog("Configure Photo Editors", [&](ui::Dialog& d) {
    d.click(kAdd);
    rows = d.control(kList)->rows;
    d.click(ui::kIdCancel);
  });
  EXPECT_FALSE(t.RunConfigureEditors(0));
  EXPECT_EQ(rows.size(), 2u);
}

}  // namespace
