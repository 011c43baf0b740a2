// Save As through the save dialog: one multi-page file, a file per page, the current page only,
// the file type picked changing the typed name's extension, a name that is too long, and a save
// that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "viewer/save_as.h"

namespace {

using namespace viewer;
using namespace viewer_test;
namespace fs = std::filesystem;
namespace ui = plat::ui;

constexpr const char* kInstance = "saveastest";

class SaveAsTest : public PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    ui::ResourceTable t;
    addSaveAsResources(&t);
    ui::registerResources(kInstance, std::move(t));
  }
  // A file of the folder C:\Saved, where the dialog saves.
  std::string saved(const std::string& name) {
    EXPECT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\Saved")));
    return "C:\\Saved\\" + name;
  }
  // The band row of each page of a file (-1 for a page that cannot be read).
  std::vector<int> bands(const std::string& windowsPath) {
    return pageBands(machine().pathFromWindows(windowsPath).string());
  }
  // The index of the save filter's entry of the extension.
  int filterIndexOf(const std::string& extension) {
    std::string filter;
    (void)m_host->BuildSaveFilter(kInstance, filter, 0);
    int index = 0;
    for (size_t at = 0; at < filter.size() && filter[at] != '\0'; ++index) {
      const size_t pattern = filter.find('\0', at) + 1;
      const size_t end = filter.find('\0', pattern);
      if (plat::equalNoCase(std::string_view(filter).substr(pattern, end - pattern), "*." + extension))
        return index;
      at = end + 1;
    }
    return -1;
  }
};

// A three-page picture (its current page the second) saved in each way.
TEST_F(SaveAsTest, PagesGoToOneFileToAFileEachOrOnlyTheCurrentOne) {
  const std::string source = writePages("three.pgj", 3);
  struct Case {
    const char* what;
    const char* chosen;  // in the data folder
    bool split, currentOnly;
    // Files written and their pages' bands.
    std::vector<std::pair<const char*, std::vector<int>>> written;
  };
  const Case cases[] = {
      {"multi-page format", "all.pgj", false, false, {{"all.pgj", {10, 20, 30}}}},
      {"split", "each.pgj", true, false, {{"each-0001.pgj", {10}}, {"each-0002.pgj", {20}}, {"each-0003.pgj", {30}}}},
      {"current page only", "one.pgj", false, true, {{"one.pgj", {20}}}},
      {"one-page format", "page.png", false, false, {{"page.png", {20}}}},
      {"split to a one-page format",
       "split.png",
       true,
       false,
       {{"split-0001.png", {10}}, {"split-0002.png", {20}}, {"split-0003.png", {30}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(*m_host, source.c_str());
    ASSERT_TRUE(image.LoadInfo());
    ASSERT_EQ(image.SetCurrentPage(1), 0);
    SaveAsRequest request;
    request.instance = kInstance;
    request.image = &image;
    request.fileName = source;
    const std::string chosen = saved(c.chosen);
    const std::string extension = fs::path(chosen).extension().string().substr(1);
    ui::CommonAnswer answer{true, chosen};
    answer.filterIndex = filterIndexOf(extension);
    ASSERT_GE(answer.filterIndex, 0);
    answer.steps = [&](ui::FileDialog& d) {
      ui::Dialog* ext = d.extension();
      ASSERT_NE(ext, nullptr);
      EXPECT_TRUE(ext->control(save_ids::kSplit)->enabled);  // several pages
      if (c.currentOnly) {
        ASSERT_TRUE(ext->click(save_ids::kCurrentPageOnly));
      }
      if (c.split) {
        ASSERT_TRUE(ext->click(save_ids::kSplit));
      }
    };
    ui::scriptCommonDialog(ui::CommonDialog::kSave, answer);
    ASSERT_EQ(SaveImageAs(*m_host, request), 1);
    EXPECT_TRUE(plat::messageBoxLog().empty());
    for (const auto& [name, pages] : c.written)
      EXPECT_EQ(bands(saved(name)), pages) << name;
    EXPECT_TRUE(plat::equalNoCase(request.fileName, saved(c.written.back().first))) << request.fileName;
  }
}

// Picking another file type gives the typed name its extension; an empty name stays empty; a
// name of more than 200 characters is refused and the dialog stays.
TEST_F(SaveAsTest, TheFileTypeRenamesTheTypedNameAndALongNameIsRefused) {
  const std::string source = writePages("two.pgj", 2);
  Image image(*m_host, source.c_str());
  ASSERT_TRUE(image.LoadInfo());
  const int png = filterIndexOf("png"), pgj = filterIndexOf("pgj");
  ASSERT_GE(png, 0);
  std::vector<std::string> specs;
  bool splitEnabled = false, currentEnabled = true;
  ui::CommonAnswer answer{true, saved("named.pgj")};
  answer.steps = [&](ui::FileDialog& d) {
    d.setSpec("");
    ASSERT_TRUE(d.selectFilter(png));
    specs.push_back(d.spec());
    d.setSpec("holiday.pgj");
    ASSERT_TRUE(d.selectFilter(png));
    specs.push_back(plat::toLowerAscii(d.spec()));
    splitEnabled = d.extension()->control(save_ids::kSplit)->enabled;
    currentEnabled = d.extension()->control(save_ids::kCurrentPageOnly)->enabled;
    ASSERT_TRUE(d.selectFilter(pgj));
    d.setSpec(std::string(201, 'n'));
    EXPECT_FALSE(d.pressOk());
  };
  answer.filterIndex = pgj;
  SaveAsRequest request;
  request.instance = kInstance;
  request.image = &image;
  request.fileName = source;
  ui::scriptCommonDialog(ui::CommonDialog::kSave, answer);
  EXPECT_EQ(SaveImageAs(*m_host, request), 1);
  EXPECT_EQ(specs, (std::vector<std::string>{"", "holiday.png"}));
  EXPECT_TRUE(splitEnabled);     // a one-page format: a file per page
  EXPECT_FALSE(currentEnabled);  // and only the current page anyway
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_NE(plat::messageBoxLog()[0].text.find("too long"), std::string::npos);
  EXPECT_EQ(bands(saved("named.pgj")), (std::vector<int>{10, 20}));  // the answer's name then taken
}

// A save the encoder cannot write is told, and its output removed.
TEST_F(SaveAsTest, AFailedSaveIsToldAndLeavesNoFile) {
  const std::string source = writePages("one.pgj", 1);
  Image image(*m_host, source.c_str());
  ASSERT_TRUE(image.LoadInfo());
  SaveAsRequest request;
  request.instance = kInstance;
  request.image = &image;
  request.fileName = source;
  const std::string chosen = "C:\\Missing\\out.png";
  ui::CommonAnswer answer{true, chosen};
  answer.filterIndex = filterIndexOf("png");
  ui::scriptCommonDialog(ui::CommonDialog::kSave, answer);
  EXPECT_EQ(SaveImageAs(*m_host, request), 0);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].text, "Can't write output file.");
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Save failed");
  EXPECT_FALSE(fs::exists(machine().pathFromWindows(chosen)));
}

}  // namespace
