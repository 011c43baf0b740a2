// What the shell tells of files for showing them, and the icons files carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/shellapi.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::shell;
namespace fs = std::filesystem;
namespace gdi = plat::gdi;

// Creates the key if needed and writes its default value. A failed ASSERT leaves only this helper,
// so the test goes on with the failure recorded.
void setDefault(const std::string& key, const std::string& value) {
  RegKey k;
  ASSERT_EQ(k.create(HKEY_CLASSES_ROOT, key), 0u) << key;
  ASSERT_EQ(k.writeString("", value), 0u);
}

// One flat colour looks the same at 32 and at 16 pixels, so middleOf can still tell which icon it
// has after scaling.
std::shared_ptr<const gdi::Bitmap> solid(gdi::COLORREF colour) {
  auto b = gdi::Bitmap::create(32, 32, 24);
  b->fill(colour);
  return std::make_shared<const gdi::Bitmap>(std::move(*b));
}

// The colour in the middle of an icon, and its size; the icon is destroyed.
std::pair<gdi::COLORREF, int> middleOf(uintptr_t icon) {
  // The image is fetched before the icon goes and read afterwards, so what iconImage returns has
  // to outlive the handle.
  const auto image = ui::iconImage(icon);
  (void)ui::destroyIcon(icon);
  // Size 0 matches neither 16 nor 32, so a handle without an image fails the comparison in the
  // test.
  if (!image)
    return {0xFFFFFFFF, 0};
  return {image->picture.colorAt(image->picture.width() / 2, image->picture.height() / 2), image->picture.width()};
}

// Sets up one file for each way of finding a type: .tif has a class, .xyz has none, noext has no
// extension and show.exe is a program. The class takes its icon from the pics module.
class FileInfoTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    // Each file holds a lone "x", so show.exe carries no icons of its own.
    for (const char* file : {"Pics\\a.tif", "Pics\\b.xyz", "Pics\\noext", "Tools\\show.exe"}) {
      const fs::path p = Machine::current().pathFromWindows(std::string("C:\\") + file);
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "x";
    }
    fs::create_directories(Machine::current().pathFromWindows("C:\\Pics\\Sub"));
    setDefault(".tif", "picdesk.tif");
    setDefault("picdesk.tif", "TIFF Image");
    // The number after the comma is a position counted from 0. Position 1 is the icon with id 11,
    // the blue one.
    setDefault("picdesk.tif\\DefaultIcon", "C:\\Tools\\pics.dll,1");
    // No pics.dll is written to the disk; the module's icons exist only through this registration,
    // under its name without the extension.
    ui::ResourceTable t;
    t.icons[10] = solid(gdi::rgb(255, 0, 0));
    t.icons[11] = solid(gdi::rgb(0, 0, 255));
    ui::registerResources("pics", std::move(t));
  }
};

TEST_F(FileInfoTest, TypeNamesDisplayNamesAttributesAndIconsOfFilesFoldersAndDrives) {
  // One row per kind of item, with what SHGetFileInfo should say of it. The flags are compared for
  // equality, so an extra one fails as well. The drive row is the one without move, rename and
  // delete.
  const struct {
    const char* path;
    uint32_t attributes;  // with SHGFI_USEFILEATTRIBUTES when not 0
    const char* type;
    const char* display;
    int icon;  // -1: the class's own icon, past the stock ones
    uint32_t sfgao;
  } cases[] = {
      {"C:\\Pics\\a.tif", 0, "TIFF Image", "a.tif", -1,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE},
      {"C:\\Pics\\b.xyz", 0, "XYZ File", "b.xyz", sys_icon::kDocument,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE},
      {"C:\\Pics\\noext", 0, "File", "noext", sys_icon::kDocument,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE},
      {"C:\\Pics\\Sub", 0, "File Folder", "Sub", sys_icon::kFolder,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_FOLDER | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME |
           ns::SFGAO_CANDELETE},
      {"C:\\Tools\\show.exe", 0, "EXE File", "show.exe", sys_icon::kProgram,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE},
      {"C:\\", 0, "Local Disk", "Local Disk (C:)", sys_icon::kDrive,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_FOLDER},
      // Named by their attributes alone, they need not exist.
      {"D:\\gone\\c.TIF", 0x80, "TIFF Image", "c.TIF", -1,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE},
      {"D:\\gone\\album", 0x10, "File Folder", "album", sys_icon::kFolder,
       ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY | ns::SFGAO_FOLDER | ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME |
           ns::SFGAO_CANDELETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SHFILEINFO info;
    // With 0 the call has to look at the file itself, so those rows name things that SetUp made or
    // the drive root.
    const UINT use = c.attributes ? SHGFI_USEFILEATTRIBUTES : 0;
    ASSERT_EQ(SHGetFileInfo(c.path, c.attributes, &info, sizeof info,
                            use | SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES),
              1u);
    EXPECT_STREQ(info.szTypeName, c.type);
    EXPECT_STREQ(info.szDisplayName, c.display);
    EXPECT_EQ(info.dwAttributes, c.sfgao);
    // The index of a class icon depends on which icons were added before it, so only a lower bound
    // is tested.
    if (c.icon >= 0)
      EXPECT_EQ(info.iIcon, c.icon);
    else
      EXPECT_GE(info.iIcon, 4);
    // With SHGFI_SYSICONINDEX the result is the handle of an image list and not just 1. The small
    // and large icons live in two separate lists.
    const uintptr_t small =
        SHGetFileInfo(c.path, c.attributes, &info, sizeof info, use | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    const uintptr_t large = SHGetFileInfo(c.path, c.attributes, &info, sizeof info, use | SHGFI_SYSICONINDEX);
    EXPECT_NE(small, large);
    EXPECT_EQ(ui::imageListIconSize(small)->cx, 16);
    EXPECT_EQ(ui::imageListIconSize(large)->cx, 32);
  }

  // The class's icon is the one its DefaultIcon names, in both sizes.
  SHFILEINFO info;
  // Blue shows that the position in DefaultIcon was followed; red would mean the first icon was
  // taken. SHGFI_ICON hands over an icon that the caller destroys, which middleOf does.
  ASSERT_EQ(SHGetFileInfo("C:\\Pics\\a.tif", 0, &info, sizeof info, SHGFI_ICON | SHGFI_SMALLICON), 1u);
  EXPECT_EQ(middleOf(info.hIcon), std::make_pair(gdi::rgb(0, 0, 255), 16));
  ASSERT_EQ(SHGetFileInfo("C:\\Pics\\a.tif", 0, &info, sizeof info, SHGFI_ICON), 1u);
  EXPECT_EQ(middleOf(info.hIcon), std::make_pair(gdi::rgb(0, 0, 255), 32));

  // A file that is not there, no path, a short record.
  setLastError(0);
  // Without SHGFI_USEFILEATTRIBUTES the file has to exist, even though its extension alone would
  // give the type.
  EXPECT_EQ(SHGetFileInfo("C:\\Pics\\none.tif", 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_EQ(SHGetFileInfo(nullptr, 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
  // 8 bytes are too few for the record, so the call is refused although the file exists.
  EXPECT_EQ(SHGetFileInfo("C:\\Pics\\a.tif", 0, &info, 8, SHGFI_TYPENAME), 0u);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(FileInfoTest, ExtractIconExGivesAModulesIconsByPositionOrIdAndAProgramsPicture) {
  // Index -1 without arrays asks for the number of icons; it is not taken as the id 1.
  EXPECT_EQ(ExtractIconEx("C:\\Tools\\pics.dll", -1, nullptr, nullptr, 0), 2u);
  uintptr_t large[2] = {}, small[2] = {};
  ASSERT_EQ(ExtractIconEx("C:\\Tools\\pics.dll", 0, large, small, 2), 2u);
  // Red comes first and blue second, in the order of their ids 10 and 11. middleOf destroys the
  // two icons it samples, and the other two are destroyed by hand.
  EXPECT_EQ(middleOf(large[0]), std::make_pair(gdi::rgb(255, 0, 0), 32));
  EXPECT_EQ(middleOf(small[1]), std::make_pair(gdi::rgb(0, 0, 255), 16));
  (void)ui::destroyIcon(large[1]);
  (void)ui::destroyIcon(small[0]);
  // A negative index names an id, here 11. There is room for two icons, but only the named one is
  // returned.
  ASSERT_EQ(ExtractIconEx("C:\\Tools\\pics.dll", -11, large, nullptr, 2), 1u);  // by id: that one alone
  EXPECT_EQ(middleOf(large[0]).first, gdi::rgb(0, 0, 255));
  // Neither id 12 nor position 2 exists, as the positions end at 1. Both calls give 0 icons.
  EXPECT_EQ(ExtractIconEx("C:\\Tools\\pics.dll", -12, large, nullptr, 1), 0u);
  EXPECT_EQ(ExtractIconEx("C:\\Tools\\pics.dll", 2, large, nullptr, 1), 0u);

  // A program without icons of its own carries the machine's program picture; a missing one none.
  ASSERT_EQ(ExtractIconEx("C:\\Tools\\show.exe", 0, nullptr, small, 1), 1u);
  // Only the size is checked, because the picture belongs to the machine and not to this test.
  EXPECT_EQ(middleOf(small[0]).second, 16);
  EXPECT_EQ(ExtractIconEx("C:\\Tools\\none.exe", 0, nullptr, small, 1), 0u);
  // A file that is not a module counts no icons, and the general program picture does not stand in
  // for them.
  EXPECT_EQ(ExtractIconEx("C:\\Pics\\b.xyz", -1, nullptr, nullptr, 0), 0u);
}

}  // namespace
