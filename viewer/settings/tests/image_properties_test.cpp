// The image properties page read by control id: a three-page fax image with its uncompressed
// size and ratio, a picture file, and the empty list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../../app/tests/viewer_fixture.h"
#include "plat/ui_model.h"
#include "viewer/folder.h"
#include "viewer/image.h"
#include "viewer/image_properties.h"
#include "viewer/shell_util.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;
using namespace props_ctl;

// Scripts the property sheet in place of a user and checks the text it shows. The shown() helper
// queues a handler that copies the controls into a map, looks the file up in its own folder's
// listing, and hands that entry to ShowImageProperties. The test then compares the map with values
// worked out from the file size, pixel dimensions and depth.
constexpr const char* kInstance = "propstest";

class ImagePropertiesTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    ui::resetModel();
    ui::ResourceTable t;
    addPropertiesResources(&t);
    // ShowImageProperties is later given the same kInstance, which ties the page to the resources
    // registered here.
    ui::registerResources(kInstance, std::move(t));
  }
  // The handler writes to out by reference, so it has to run before this method returns. A hidden
  // control yields "(hidden)", distinct from a visible but empty one.
  std::map<int, std::string> shown(const std::string& path) {
    std::map<int, std::string> out;
    ui::scriptSheet("Properties", [&](ui::PropertySheet& s) {
      EXPECT_EQ(s.pageCount(), 1);
      EXPECT_EQ(s.flags() & ui::psh::kNoApplyNow, ui::psh::kNoApplyNow);
      if (ui::Dialog* p = s.page(0))
        for (int id : {kPath, kFormat, kWidth, kHeight, kColours, kPages, kFileSize, kUncompressed, kRatio})
          out[id] = p->control(id)->visible ? p->text(id) : "(hidden)";
      s.pressOk();
    });
    // The entry as a listing of its folder gives it.
    const std::filesystem::path file(path);
    // The entry found below is a raw pointer from this folder's table, so the reference is held
    // until the sheet has closed.
    Ref<VFolder> folder = OpenFolderPath(WindowsPathOf(file.parent_path()), true, *m_plugins);
    EXPECT_TRUE(folder && folder->ReadEntries(file.filename().string().c_str(), 1));
    DirEntry* entry = nullptr;
    for (int32_t i = 0; folder && i < folder->entries().count(); ++i)
      if (folder->entries().Get(i)->name == file.filename().string())
        entry = folder->entries().Get(i);
    EXPECT_NE(entry, nullptr);
    if (!entry)
      return out;
    DirTable entries(1, false);
    entries.Add(entry);
    EXPECT_TRUE(ShowImageProperties(*m_plugins, kInstance, 0, entries));
    return out;
  }
};

TEST_F(ImagePropertiesTest, AThreePageFaxAndAPicture) {
  const std::string fax = writePageJob(machine().pathFromWindows("C:\\Fax\\fax.pgj"), 3, 1728, 2200);
  uint64_t size = 0;
  ASSERT_TRUE(FileTimeAndSize(fax, nullptr, &size));
  auto v = shown(fax);
  EXPECT_EQ(v[kPath], "C:\\Fax\\fax.pgj");
  EXPECT_EQ(v[kWidth], "1728");
  EXPECT_EQ(v[kHeight], "2200");
  EXPECT_EQ(v[kPages], "3");
  EXPECT_EQ(v[kFileSize], FormatSize(size));
  // Every page's pixels at the file's own depth: 3 x 1728 x 2200 x depth / 8 bytes (1,425,600 for
  // 1-bit pages).
  Image image(*m_plugins, fax.c_str());
  ASSERT_TRUE(image.LoadInfo());
  const uint64_t bits = uint64_t(image.GetImageBitsPerPixel(0));
  // A zero depth would make the expected size and ratio zero, so the test stops here.
  ASSERT_GT(bits, 0u);
  const uint64_t uncompressed = 3ull * 1728 * 2200 * bits / 8;
  EXPECT_EQ(v[kUncompressed], FormatSize(uncompressed));
  char ratio[32];
  // The ratio is uncompressed over stored size: 1,425,600 bytes in a 100,000-byte file would read
  // "14.3".
  std::snprintf(ratio, sizeof ratio, "%.1f", double(uncompressed) / double(size));
  EXPECT_EQ(v[kRatio], ratio);
  EXPECT_FALSE(v[kFormat].empty());
  EXPECT_NE(v[kFormat], "Unknown");

  const std::string png = writePicture(machine().pathFromWindows("C:\\Fax\\photo.png"), 40, 30, 0x336699);
  v = shown(png);
  EXPECT_EQ(v[kWidth], "40");
  EXPECT_EQ(v[kPages], "1");
  // Three bytes per pixel give 3,600 bytes.
  EXPECT_EQ(v[kUncompressed], FormatSize(40 * 30 * 3));
  EXPECT_FALSE(v[kColours].empty());

  // With no entries the call must return false, and no sheet script is queued for it.
  DirTable none;
  EXPECT_FALSE(ShowImageProperties(*m_plugins, kInstance, 0, none));
}

}  // namespace
