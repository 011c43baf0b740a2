// The file associations against HKEY_CLASSES_ROOT dumped before and after: taking over the
// plug-ins' extensions (the previous class kept and reachable as the "Edit" verb), a run by rule
// that changes nothing more, the undo through dialog 1016 restoring exactly what was there, and
// the removal sweep leaving no class or verb of the viewer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../../app/tests/viewer_fixture.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "viewer/file_associations.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;

constexpr const char* kInstance = "assoctest";
constexpr const char* kViewer = "C:\\Program Files\\Sorvana\\picdesk.exe";

using Dump = std::map<std::string, std::string>;

void dumpKey(plat::HKEY root, const std::string& path, Dump& out) {
  plat::RegKey k;
  if (k.open(root, path) != 0)
    return;
  out[path + "\\"] = "(key)";
  for (const std::string& name : k.valueNames()) {
    if (auto s = k.readString(name))
      out[path + "\\@" + name] = *s;
    else if (auto b = k.readBinary(name))
      out[path + "\\@" + name] = std::string(b->begin(), b->end());
  }
  for (const std::string& sub : k.subKeyNames())
    dumpKey(root, path + "\\" + sub, out);
}

Dump classesRoot() {
  Dump out;
  char name[512];
  for (uint32_t i = 0;; ++i) {
    uint32_t n = sizeof name;
    if (plat::RegEnumKeyEx(plat::HKEY_CLASSES_ROOT, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
      break;
    dumpKey(plat::HKEY_CLASSES_ROOT, std::string(name, n), out);
  }
  return out;
}

std::string diff(const Dump& a, const Dump& b) {
  std::string out;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v)
      out += "- " + k + " = " + v + "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k) || a.at(k) != v)
      out += "+ " + k + " = " + v + "\n";
  return out;
}

class FileAssociationsTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    ui::resetModel();
    ui::ResourceTable t;
    addAssociationResources(&t);
    ui::registerResources(kInstance, std::move(t));
    m_context = {m_plugins.get(), kInstance, kViewer};
    set(".png", "", "pngfile");
    set("pngfile", "", "PNG picture");
    set("pngfile\\DefaultIcon", "", "C:\\Paint\\paint.exe,0");
    set("pngfile\\shell\\open\\command", "", "\"C:\\Paint\\paint.exe\" \"%1\"");
    set("pngfile\\shell\\print\\command", "", "\"C:\\Paint\\paint.exe\" /p \"%1\"");
    set(".xyz", "", "xyzfile");
    set("xyzfile\\shell\\open\\command", "", "xyz.exe %1");
    set("Folder\\shell\\viewpics\\command", "", "\"C:\\Old\\PICDESK.EXE\" \"%1\"");
    set("Folder\\shell\\explore\\command", "", "explorer.exe %1");
  }
  static void set(const std::string& key, const std::string& name, const std::string& value) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_CLASSES_ROOT, key), 0u) << key;
    ASSERT_EQ(k.writeString(name, value), 0u);
  }
  static std::string read(const std::string& key) {
    plat::RegKey k;
    if (k.open(plat::HKEY_CLASSES_ROOT, key) != 0)
      return "(none)";
    return k.readString("").value_or("(no value)");
  }
  AssocContext m_context;
};

TEST_F(FileAssociationsTest, TakeOverUndoAndSweepWithTheRegistryDiffed) {
  const Dump before = classesRoot();
  // ":all" without the dialog: every decoder extension.
  ASSERT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kAll), 1);
  const auto& table = FileTypeTable::instance().entries();
  size_t offered = 0;
  for (const auto& e : table) {
    if (!e->fromPlugIn)
      continue;
    ++offered;
    EXPECT_EQ(read("." + e->extension), "picdesk." + e->extension) << e->extension;
    EXPECT_EQ(read("picdesk." + e->extension + "\\Shell\\Open\\Command"), std::string("\"") + kViewer + "\" /dde");
  }
  ASSERT_GT(offered, 1u);
  ASSERT_NE(FileTypeTable::instance().find("png"), nullptr);
  // The previous class is kept, and its program is the Edit verb of the viewer's class.
  EXPECT_EQ(read(".png\\UndoClass"), "pngfile");
  EXPECT_EQ(read("picdesk.png"), "picdesk png Image");
  EXPECT_EQ(read("picdesk.png\\shell\\Edit\\command"), "\"C:\\Paint\\paint.exe\" \"%1\"");
  EXPECT_EQ(read("picdesk.png\\shell\\print\\command"), "\"C:\\Paint\\paint.exe\" /p \"%1\"");
  EXPECT_EQ(read("picdesk.png\\Shell"), "Open");
  EXPECT_EQ(read("picdesk.png\\Shell\\Open\\DDEExec"), "[open(\"%1\")]");
  EXPECT_EQ(read("picdesk.png\\Shell\\Open\\DDEExec\\Application"), "picdesk");
  EXPECT_EQ(read("picdesk.png\\Shell\\Open\\DDEExec\\Topic"), "System");
  EXPECT_NE(read("picdesk.png\\DefaultIcon").find("IDE_Sorvana.apl,"), std::string::npos)
      << read("picdesk.png\\DefaultIcon");
  EXPECT_EQ(read(".xyz"), "xyzfile");  // no plug-in offers it
  plat::RegKey root;
  ASSERT_EQ(root.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4"), 0u);
  const auto remembered = root.readBinary(kFileAssociationsValue);
  ASSERT_TRUE(remembered);
  EXPECT_NE(std::string(remembered->begin(), remembered->end()).find(std::string("png\0", 4)), std::string::npos);
  EXPECT_EQ(remembered->back(), 0);

  // ":auto" keeps exactly what is associated and writes it again: nothing changes.
  const Dump taken = classesRoot();
  ASSERT_EQ(RunFileAssociation(m_context, 0, 0), 1);
  EXPECT_EQ(diff(taken, classesRoot()), "");

  // The dialog shows every decoder format ticked; "Remove all" and OK undo every association,
  // which puts back exactly what was there.
  // The page-job plug-in's file carries three icons here; its format shows the one at its index.
  ui::ResourceTable icons;
  for (int id : {1, 2, 3}) {
    auto b = plat::gdi::Bitmap::create(32, 32, 24);
    b->fill(plat::gdi::rgb(uint8_t(id * 60), 0, 0));
    icons.icons[id] = std::make_shared<const plat::gdi::Bitmap>(std::move(*b));
  }
  ui::registerResources("IDE_PGJ", std::move(icons));
  std::vector<std::vector<std::string>> rows;
  std::vector<int> rowIcons;
  std::vector<plat::gdi::COLORREF> iconColours;
  ui::scriptSheet(kAssocSheetCaption, [&](ui::PropertySheet& s) {
    ui::Dialog* page = s.page(0);
    ASSERT_NE(page, nullptr);
    const ui::Control* list = page->control(assoc_ctl::kList);
    rows = list->rows;
    for (size_t r = 0; r < rows.size(); ++r) {
      rowIcons.push_back(list->rowImage(int(r)));
      EXPECT_TRUE(list->rowChecked(int(r))) << rows[r][0];
    }
    for (const auto& picture : list->imageList)
      iconColours.push_back(picture->colorAt(8, 8));
    page->click(assoc_ctl::kRemoveAll);
    s.pressOk();
  });
  ASSERT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kDialog), 1);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rowIcons.size(), rows.size());
  bool pgjShown = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r][0] == "PGJ") {
      pgjShown = true;
      ASSERT_GE(rowIcons[r], 0);
      ASSERT_LT(size_t(rowIcons[r]), iconColours.size());
      EXPECT_EQ(iconColours[size_t(rowIcons[r])], plat::gdi::rgb(120, 0, 0));  // the second icon, index 1
    }
  }
  EXPECT_TRUE(pgjShown);
  EXPECT_EQ(iconColours.size(), 1u);  // other plug-ins' files carry none
  EXPECT_EQ(diff(before, classesRoot()), "");

  // Cancel writes nothing.
  ui::scriptSheet(kAssocSheetCaption, [](ui::PropertySheet& s) {
    s.page(0)->click(assoc_ctl::kSelectAll);
    s.pressCancel();
  });
  EXPECT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kDialog), 0);
  EXPECT_EQ(diff(before, classesRoot()), "");

  // The user ticks one row by its box, and flips another by its box and back by Space: only the
  // first row's extensions are taken over.
  ui::scriptSheet(kAssocSheetCaption, [](ui::PropertySheet& s) {
    ui::Dialog* page = s.page(0);
    page->click(assoc_ctl::kRemoveAll);
    const std::vector<std::vector<std::string>> shown = page->control(assoc_ctl::kList)->rows;
    for (int r = 0; r < int(shown.size()); ++r) {
      if (shown[size_t(r)][0] == "PNG") {
        EXPECT_TRUE(page->toggleRowCheck(assoc_ctl::kList, r));
      }
      if (shown[size_t(r)][0] == "PGJ") {
        EXPECT_TRUE(page->toggleRowCheck(assoc_ctl::kList, r));
        EXPECT_TRUE(page->select(assoc_ctl::kList, r));
        EXPECT_TRUE(page->keyDown(assoc_ctl::kList, ui::kVkSpace));
        EXPECT_FALSE(page->control(assoc_ctl::kList)->rowChecked(r));
      }
    }
    s.pressOk();
  });
  EXPECT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kDialog), 1);
  EXPECT_EQ(read(".png"), "picdesk.png");
  EXPECT_FALSE(read(".pgj").starts_with("picdesk.")) << read(".pgj");
  RemoveFileAssociations(m_context);

  // Taken over again, then removed: the previous classes are back, and no class or verb of the
  // viewer is left (the old copy's verb on folders goes too).
  ASSERT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kAll), 1);
  RemoveFileAssociations(m_context);
  const Dump after = classesRoot();
  Dump expected = before;
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.starts_with("Folder\\shell\\viewpics") ? expected.erase(it) : std::next(it);
  EXPECT_EQ(diff(expected, after), "");
  for (const auto& [k, v] : after) {
    EXPECT_FALSE(k.starts_with("picdesk.")) << k;
    EXPECT_EQ(v.find("picdesk.exe"), std::string::npos) << k;
    EXPECT_EQ(v.find("PICDESK.EXE"), std::string::npos) << k;
  }
}

TEST_F(FileAssociationsTest, AUserChoiceOfAnotherProgramIsNotAnAssociation) {
  ASSERT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kAll), 1);
  plat::RegKey user;
  ASSERT_EQ(
      user.create(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.png"),
      0u);
  ASSERT_EQ(user.writeString("Application", "paint.exe"), 0u);
  CollectFileTypes(m_context);
  const FileType* png = FileTypeTable::instance().find("PNG");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->registered, 1u);
  EXPECT_EQ(png->associated, 0u);
  EXPECT_EQ(png->selected, 0u);
  const FileType* other = FileTypeTable::instance().find("pgj");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->associated, 1u);
  // Taking it over again removes the user's choice.
  ASSERT_EQ(RunFileAssociation(m_context, 0, assoc_flag::kAll), 1);
  EXPECT_FALSE(user.readString("Application"));
}

}  // namespace
