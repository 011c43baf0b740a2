// The pieces of the scan flow that need no source: the image output writer over the page-job
// library, the mail attachment list, program command lines, FIX32 layouts, the disk-space check
// and the scanner driver's presets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/registry.h"
#include "scan_flow.h"
#include "scan_jobs.h"
#include "svpages.h"
#include "svtest/fax_page_job.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace scanbar;

// A bottom-up bitmap file of grey (8 bits, grey palette) or colour (24 bits) rows.
void writeBitmap(const fs::path& path, uint32_t width, uint32_t height, uint16_t bits) {
  const uint32_t stride = (width * bits + 31) / 32 * 4, colours = bits == 8 ? 256 : 0;
  const uint32_t offset = 54 + 4 * colours, size = offset + stride * height;
  std::vector<uint8_t> b(size);
  b[0] = 'B';
  b[1] = 'M';
  plat::storeLe32(b.data() + 2, size);
  plat::storeLe32(b.data() + 10, offset);
  plat::storeLe32(b.data() + 14, 40);
  plat::storeLe32(b.data() + 18, width);
  plat::storeLe32(b.data() + 22, height);
  plat::storeLe16(b.data() + 26, 1);
  plat::storeLe16(b.data() + 28, bits);
  plat::storeLe32(b.data() + 34, stride * height);
  plat::storeLe32(b.data() + 46, colours);
  for (uint32_t i = 0; i < colours; ++i)
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
  for (uint32_t i = offset; i < size; ++i)
    b[i] = uint8_t(i * 7);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string head(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  s.resize(size_t(in.gcount()));
  return s;
}

uint32_t tiffPages(const fs::path& p) { return svtest::pageJobPageCount(p.string()); }

class ScanOutput : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
  }
  fs::path file(const std::string& name) { return root() / name; }
};

TEST_F(ScanOutput, TheWriterRenamesConvertsAndAppends) {
  struct Case {
    const char* what;
    uint32_t type;
    uint16_t bits;
    std::string magic;
  } cases[] = {
      {"bitmap by rename", ImageOutputWriter::kBmp, 24, "BM"},
      {"JPEG from grey", ImageOutputWriter::kJpeg, 8, "\xFF\xD8"},
      {"JPEG from colour", ImageOutputWriter::kJpeg, 24, "\xFF\xD8"},
      {"TIFF", ImageOutputWriter::kTiff, 8, "II"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path in = file("in.bmp"), out = file(std::string("out.") + std::to_string(c.type));
    writeBitmap(in, 120, 90, c.bits);
    ImageOutputWriter w;
    ASSERT_TRUE(w.SetInput(in.string(), ImageOutputWriter::kBmp));
    ASSERT_TRUE(w.SetOutput(out.string(), c.type));
    EXPECT_EQ(w.Run(c.type), 0u);
    EXPECT_EQ(head(out, c.magic.size()), c.magic);
    EXPECT_FALSE(fs::exists(in));
  }
  // The pages of one scan collect in one TIFF file.
  ImageOutputWriter w;
  const fs::path tiff = file("scan.tif");
  for (int page = 0; page < 3; ++page) {
    const fs::path in = file("page" + std::to_string(page) + ".bmp");
    writeBitmap(in, 120, 90, 8);
    ASSERT_TRUE(w.SetInput(in.string(), ImageOutputWriter::kBmp));
    if (page > 0) {  // an output already holding pages stays the output
      ASSERT_TRUE(w.SetOutput(file("ignored.tif").string(), ImageOutputWriter::kTiff));
    }
    if (page == 0) {
      ASSERT_TRUE(w.SetOutput(tiff.string(), ImageOutputWriter::kTiff));
    }
    ASSERT_EQ(w.Run(ImageOutputWriter::kTiff), 0u);
  }
  EXPECT_EQ(tiffPages(tiff), 3u);
  EXPECT_FALSE(fs::exists(file("ignored.tif")));
  // Nothing is converted without an input; an invalid type is refused.
  ImageOutputWriter empty;
  EXPECT_EQ(empty.Run(ImageOutputWriter::kJpeg), 87u);
  EXPECT_EQ(empty.Run(8), 87u);
  EXPECT_FALSE(empty.SetInput(file("missing.bmp").string(), ImageOutputWriter::kBmp));
}

TEST_F(ScanOutput, TheAttachmentListOwnsItsFiles) {
  MailAttachmentList list;
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(file("a" + std::to_string(i) + ".bmp"));
    std::ofstream(paths.back()) << i;
    ASSERT_TRUE(list.Add(paths.back().string()));
  }
  std::string upper = paths[1].string();
  upper.back() = 'P';  // ".bmP"
  EXPECT_TRUE(list.Contains(upper));
  EXPECT_FALSE(list.Contains(file("other.bmp").string(), true));
  ASSERT_TRUE(list.Remove(0));
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(list.path(0), paths[1].string());
  EXPECT_FALSE(list.Remove(5));
  list.Clear();
  EXPECT_FALSE(fs::exists(paths[1]));
  EXPECT_FALSE(fs::exists(paths[2]));
  // The 101st page does not fit.
  for (size_t i = 0; i < MailAttachmentList::kMaxFiles; ++i)
    ASSERT_TRUE(list.Add(file("n" + std::to_string(i)).string()));
  EXPECT_FALSE(list.Add(file("one-too-many").string()));
  EXPECT_FALSE(list.Add(""));
}

// The job's page steps without a source: the test writes the transfer file the source would.
class PageSteps : public SaveScanJob {
 public:
  using SaveScanJob::SaveScanJob;
  uint32_t prepare() { return PrepareNextFile(); }
  uint32_t end(bool cancelled) { return PageEnd(cancelled); }
  std::string transfer() const { return fileSetup().FileName; }
};

// A page that fails or is cancelled leaves nothing under its page file's name, and a TIFF file
// keeps the pages done before.
TEST_F(ScanOutput, ACancelledPageLeavesNoPageFile) {
  for (uint32_t format : {0u, 1u, 2u}) {
    SCOPED_TRACE(format);
    const fs::path folder = root() / ("scans" + std::to_string(format));
    fs::create_directories(folder);
    ToolbarSettings s;
    DestinationBlock b = s.defaultBlock(kSaveBlock);
    b.setText(block::kFolder, block::kTextSize, folder.string() + "/");
    b.setText(block::kBaseName, block::kTextSize, "page");
    b.setU32(block::kNamedFiles, 1);
    b.setU32(block::kNextNumber, 0);
    b.setU32(block::kFileFormat, format);
    JobContext context;
    PageSteps job(0, b, true, context);
    // One good page first.
    ASSERT_EQ(job.prepare(), 0u);
    writeBitmap(job.transfer(), 64, 48, 8);
    ASSERT_EQ(job.end(false), 0u);
    ASSERT_EQ(job.pagesDone(), 1u);
    const std::string first = job.pageFiles().back();
    // The second page is under way when the scan stops.
    ASSERT_EQ(job.prepare(), 0u);
    std::ofstream(job.transfer()) << "BM half";
    const std::string second = job.pageFiles().back();
    EXPECT_EQ(job.end(true), 8022u);
    EXPECT_FALSE(fs::exists(job.transfer()));
    EXPECT_TRUE(fs::exists(first));
    if (format == 2) {
      EXPECT_EQ(second, first);  // one file for the scan
      EXPECT_EQ(tiffPages(first), 1u);
    } else {
      EXPECT_NE(second, first);
      EXPECT_FALSE(fs::exists(second));
      EXPECT_EQ(job.pageFiles().size(), 1u);
    }
    EXPECT_EQ(job.pagesDone(), 1u);
  }
}

TEST(ScanCommandLine, BlanksAreQuotedAndLongLinesRefused) {
  EXPECT_EQ(ScanJob::commandLine("C:\\viewer.exe", "/delete", {"C:\\a.bmp", "C:\\My Scans\\b.bmp"}),
            "C:\\viewer.exe /delete  C:\\a.bmp \"C:\\My Scans\\b.bmp\"");
  EXPECT_EQ(ScanJob::commandLine("prog", "", {"x.tif"}), "prog  x.tif");
  EXPECT_FALSE(ScanJob::commandLine("prog", "", {std::string(515, 'x')}).has_value());
}

TEST(ScanLayout, Fix32RoundsAndTheLinkSendsThirteenPointEightShort) {
  struct Case {
    double value;
    int16_t whole;
    uint16_t frac;
  } cases[] = {{8.5, 8, 0x8000}, {13.8, 13, 0xCCCD}, {-1.25, -2, 0xC000}, {0, 0, 0}};
  for (const Case& c : cases) {
    const TW_FIX32 f = toFix32(c.value);
    EXPECT_EQ(f.Whole, c.whole) << c.value;
    EXPECT_EQ(f.Frac, c.frac) << c.value;
    EXPECT_NEAR(fromFix32(f), c.value, 1e-4);
  }
}

TEST(ScanDiskSpace, OnePageMustFitWithRoomToSpare) {
  DestinationBlock b;
  b.setU32(block::kResolution, 4);  // 300 dpi
  b.setU32(block::kImageType, 0);   // colour
  b.setU32(block::kWidth, 8500);
  b.setU32(block::kHeight, 11000);
  EXPECT_EQ(BytesForPage(b), 25245000u);
  static uint64_t free = 0;
  freeBytesOf = [](const std::string&) -> std::optional<uint64_t> { return free; };
  free = 25245000;
  EXPECT_FALSE(HasDiskSpaceFor(b, "C:\\"));
  free = 25245001;
  EXPECT_TRUE(HasDiskSpaceFor(b, "C:\\"));
  b.setU32(block::kImageType, 2);  // black and white: one bit
  EXPECT_EQ(BytesForPage(b), 25245000u / 24);
}

TEST_F(ScanOutput, DriverPresetsFollowTheBlock) {
  plat::RegKey device;
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\T1"), 0u);
  ASSERT_EQ(device.writeString("ScanDriver", "Ravelin QX-KB"), 0u);
  ASSERT_EQ(device.writeString("RVID", "KB01"), 0u);
  ToolbarSettings s;
  s.dataSource = "Ravelin QX-KB-Twain";
  DestinationBlock text = s.defaultBlock(kTextBlock);
  text.setU32(block::kImageType, 2);
  text.setU32(block::kPaper, 0);  // Letter
  text.setU32(block::kResolution, 4);
  const std::string key = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Devices\\KB01";
  // A device the driver never set up: nothing after the source side is written.
  EXPECT_FALSE(PresetScannerDriver(s, text));
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_CURRENT_USER, key, plat::access::kKeyAllAccess), 0u);
  EXPECT_EQ(k.readDword("Mode"), 3u);  // black and white with text enhancement
  EXPECT_FALSE(k.readString("Resolution").has_value());
  // Letter to A4: the new code, the cache file deleted and its value emptied.
  const fs::path cache = root() / "cache.bin";
  std::ofstream(cache) << "x";
  ASSERT_EQ(k.writeDword("PaperSize FB", 6), 0u);
  ASSERT_EQ(k.writeString("CacheFileName", cache.string()), 0u);
  plat::RegKey pref;
  ASSERT_EQ(pref.create(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Profile\\Preference"), 0u);
  EXPECT_TRUE(PresetScannerDriver(s, text));
  EXPECT_EQ(k.readDword("PaperSize FB"), 4u);
  EXPECT_EQ(k.readDword("PaperSize FB"), 4u);
  EXPECT_EQ(k.readString("Resolution"), "300");
  EXPECT_EQ(k.readString("CacheFileName"), "");
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(pref.readDword("Units"), 0u);
  // The fax block always asks for 200 dots per inch.
  DestinationBlock fax = s.defaultBlock(kFaxBlock);
  fax.setU32(block::kResolution, 6);
  EXPECT_TRUE(PresetScannerDriver(s, fax));
  EXPECT_EQ(k.readString("Resolution"), "200");
  struct Paper {
    uint32_t block;
    int32_t from;
    uint32_t code;
  } papers[] = {{0, 0, 4}, {2, 0, 3}, {4, 0, 7}, {4, 1, 8}, {7, 1, 1}, {12, 0, 6}};
  for (const Paper& p : papers)
    EXPECT_EQ(DriverPaperCode(p.block, p.from), p.code) << p.block;
}

}  // namespace
