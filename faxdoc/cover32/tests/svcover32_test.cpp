// svcover32: the exports passed on with the printer-name mapping and today's date, the page-job
// functions over svpages loaded by name, and the colour and quality read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "plat/gdi.h"
#include "plat/registry.h"
#include "svcover32.h"
#include "svtest/cover_template.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ct = svtest::cover;

class Cover32Test : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    const fs::path t = machine().programDir() / "Templates";
    fs::create_directories(t);
    ct::Object date;
    date.cls = "CDrawText";
    date.rect = {100, 100, 2000, 400};
    date.text = "[Date]";
    const auto bytes = ct::writeTemplate({}, {date});
    std::ofstream(t / "d.cse", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::ofstream(t / "cseindex.txt") << "Dated|d.cse|12|3\n";
  }
  void TearDown() override {
    SvImg_Unload32();
    MachineFixture::TearDown();
  }
};

TEST_F(Cover32Test, ColourAndQuality) {
  int32_t colour = 9, quality = 9;
  EXPECT_EQ(GetColorAndQuality32(&colour, &quality), 0);
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(quality, 1);
  plat::RegKey t1;
  ASSERT_EQ(t1.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(t1.writeString("SendColorFax", "1"), 0u);
  EXPECT_EQ(GetColorAndQuality32(&colour, &quality), 0);
  EXPECT_EQ(colour, 1);
  EXPECT_EQ(quality, 1);
  ASSERT_EQ(t1.writeString("SupportImageQuality", "0"), 0u);
  EXPECT_EQ(GetColorAndQuality32(&colour, &quality), 0);
  EXPECT_EQ(colour, 0);
  EXPECT_EQ(quality, 0);
}

TEST_F(Cover32Test, PageJobFunctionsKeepOneJob) {
  char path[260] = "";
  uint32_t status = 0;
  EXPECT_EQ(SvImg_CreateIMJob32(path), 1114u);  // not bound yet
  EXPECT_EQ(SvImg_OpenIMJob32("x", nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, 1114u);
  EXPECT_EQ(SvImg_OpenIMPage32(nullptr, 1), 1114u);
  SvImg_CloseIMJob32(nullptr);
  EXPECT_EQ(SvImg_Load32(), 0);  // svpages is not in the machine's folders

  installPrograms();
  ASSERT_EQ(SvImg_Load32(), 1);
  path[0] = '\0';
  ASSERT_EQ(SvImg_CreateIMJob32(path), 0u);
  const fs::path job = path;
  EXPECT_EQ(job.parent_path(), machine().tempDir());
  EXPECT_EQ(job.filename().string().substr(0, 3), "FAX");
  EXPECT_EQ(job.extension(), ".PGJ");
  EXPECT_TRUE(fs::exists(job));
  EXPECT_EQ(fs::file_size(job), 0u);

  HIMJOB j = SvImg_OpenIMJob32(path, nullptr, 0, &status);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(status, 0u);
  // Rows of 64 white pixels; the job argument is not used.
  std::vector<uint8_t> rows(8 * 16, 0xFF);
  const IMPAGEFORMAT f{IMKIND_ROWS, 0, 64, 16, 1, 0, 0};
  ASSERT_EQ(SvImg_OpenIMPage32(nullptr, 1), 0u);
  ASSERT_EQ(SvImg_WriteIMPage32(reinterpret_cast<HIMJOB>(0x1234), 1, rows.data(), uint32_t(rows.size()), &f), 0u);
  ASSERT_EQ(SvImg_WriteIMPage32(nullptr, 1, nullptr, 0, nullptr), 0u);
  SvImg_CloseIMPage32(nullptr, 1);
  SvImg_CloseIMJob32(nullptr);
  TIFF* tif = TIFFOpen(path, "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  EXPECT_EQ(w, 64u);
  TIFFClose(tif);
  EXPECT_EQ(SvImg_DeleteIMJob32(path), 0u);
  EXPECT_FALSE(fs::exists(job));

  SvImg_Unload32();
  EXPECT_EQ(SvImg_DeleteIMJob32(path), 1114u);
}

TEST_F(Cover32Test, CoverExportsMapThePrinterAndDateTheFax) {
  plat::gdi::PrinterInfo p;
  p.name = "Fax Printer";
  p.driver = "svfaxdrv";
  p.dpiX = p.dpiY = 100;
  ASSERT_TRUE(plat::gdi::addPrinter(p));
  const int32_t s = OpenCSE32(0);
  ASSERT_NE(s, 0);
  int32_t columns = 0, rows = 0;
  EXPECT_EQ(GetTemplateMemoSize32(s, "dated", &columns, &rows), 0);
  EXPECT_EQ(columns, 12);
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(LoadTemplate32(s, "Dated"), 0);
  std::vector<uint8_t> fax(COVER_FAX_RECORD_SIZE, 0);
  std::memcpy(fax.data() + COVER_FAX_DATE, "old date", 8);
  ASSERT_EQ(ReplaceFaxFields32(s, "SVFAXDRV", nullptr, nullptr, fax.data()), 0);
  const std::string date(reinterpret_cast<const char*>(fax.data() + COVER_FAX_DATE));
  EXPECT_NE(date, "old date");
  EXPECT_NE(date.find('/'), std::string::npos);

  const fs::path out = root() / "c.emf";
  EXPECT_EQ(EMFRendering32(s, out.c_str(), 1, "svfaxdrv"), 0);  // by driver name
  EXPECT_EQ(EMFRendering32(s, out.c_str(), 1, "fax printer"), 0);
  EXPECT_EQ(EMFRendering32(s, out.c_str(), 1, "Unknown"), SVCOVER_E_FAIL);
  EXPECT_EQ(EMFRendering32(s, out.c_str(), 2, "svfaxdrv"), SVCOVER_E_INVALIDARG);
  int32_t enable = 5;
  char name[16];
  std::vector<uint8_t> sender(COVER_PARTY_RECORD_SIZE, 0);
  EXPECT_EQ(GetTemplateInfo32(&enable, name, sizeof name, sender.data()), 0);
  EXPECT_EQ(enable, 0);
  EXPECT_EQ(thk_ThunkData32[0], 't');
  EXPECT_EQ(CloseSession32(s), 1);
}

}  // namespace
