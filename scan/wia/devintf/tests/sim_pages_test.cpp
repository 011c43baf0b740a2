// The simulator's pages from the device's bitmap files: what a file of the window's depth and
// size becomes, and the message boxes and generated pages of the files it cannot take.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devintf.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "svtest/cover_template.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace devintf;
using plat::gdi::Bitmap;

constexpr char kScanFile[] = "C:\\pages\\scan.bmp";
constexpr char kPreviewFile[] = "C:\\pages\\preview.bmp";
constexpr char kRequested[] =
    "    Bitmap does not match requested image.\n    Requested\t:   24 bpp,    10 Width,     3 Height\n";

class SimulatorPages : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_EQ(m_device.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\0007"), 0u);
    ASSERT_EQ(m_data.create(m_device.get(), "DeviceData"), 0u);
    ASSERT_EQ(m_data.writeString("ScanBmpPath", kScanFile), 0u);
    ASSERT_EQ(m_data.writeString("PreviewBmpPath", kPreviewFile), 0u);
    plat::resetMessageBoxes();
  }
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }

  void writeBmp(const char* windowsPath, const Bitmap& b) {
    const std::vector<uint8_t> file = svtest::cover::bmpFile(b.toPackedDib());
    const auto path = machine().pathFromWindows(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }

  // One page through the simulator opened for the product: SET WINDOW (origin 0, the window's
  // own resolution as the base), SCAN and READs of 7 bytes until the page is done.
  std::vector<uint8_t> scanPage(const char* product, uint8_t composition, uint8_t bits, uint16_t dpi, uint32_t pixels,
                                uint32_t lines) {
    std::unique_ptr<DeviceInterface> t;
    EXPECT_EQ(CreateDeviceInterface(nullptr, m_device.get(), "SIM", &t), 0u);
    EXPECT_EQ(t->Open(product), 0u);
    std::array<uint8_t, window::kSize> w{};
    plat::storeBe16(&w[window::kResolutionX], dpi);
    plat::storeBe16(&w[window::kResolutionY], dpi);
    plat::storeBe32(&w[window::kWidth], pixels);
    plat::storeBe32(&w[window::kLength], lines);
    w[window::kComposition] = composition;
    w[window::kBitsPerPixel] = bits;
    std::vector<uint8_t> status(kBufferStatusSize);
    const auto command = [&](std::initializer_list<uint8_t> cdb, uint8_t* data, uint32_t length, uint32_t* n) {
      ScsiCommandBlock c;
      std::copy(cdb.begin(), cdb.end(), c.cdb.begin());
      c.data = data;
      c.transferLength = length;
      return t->IoControl(&c, kCommandBlockSize, n);
    };
    uint32_t n = 0;
    EXPECT_EQ(command({op::kSetWindow}, w.data(), uint32_t(w.size()), &n), 0u);
    EXPECT_EQ(command({op::kBufferStatus}, status.data(), uint32_t(status.size()), &n), 0u);
    std::vector<uint8_t> page(plat::loadBe32(&status[20]));
    EXPECT_EQ(command({op::kScan}, nullptr, 0, &n), 0u);
    for (size_t at = 0; at < page.size(); at += n) {
      const uint32_t ask = uint32_t(std::min<size_t>(7, page.size() - at));
      EXPECT_EQ(command({op::kRead}, page.data() + at, ask, &n), 0u);
      if (n == 0)
        break;
    }
    return page;
  }

  plat::RegKey m_device, m_data;
};

// A 3-line bitmap of `width` pixels whose every pixel has a value of its own.
Bitmap filePicture(int32_t width, uint32_t bits) {
  Bitmap b = *Bitmap::create(width, 3, bits);
  const uint32_t mask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < width; ++x)
      b.setValue(x, y, (0x10305 * uint32_t(x + 1) + 0x0B0007 * uint32_t(y)) & mask);
  return b;
}

// The page the scanner sends for a bitmap file it takes: red, green and blue per pixel (in
// three planes for a plane product), line art with black as 1, lines padded as the product pads.
std::vector<uint8_t> expectedPage(const Bitmap& b, bool planar, uint32_t bytesPerLine) {
  std::vector<uint8_t> page(size_t(bytesPerLine) * b.height(), 0);
  for (int32_t y = 0; y < b.height(); ++y) {
    uint8_t* row = page.data() + size_t(y) * bytesPerLine;
    for (int32_t x = 0; x < b.width(); ++x) {
      const uint32_t v = b.value(x, y);
      if (b.bits() == 24) {
        const uint8_t rgb[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (int ch = 0; ch < 3; ++ch)
          row[planar ? ch * b.width() + x : 3 * x + ch] = rgb[ch];
      } else if (b.bits() == 8) {
        row[x] = uint8_t(v);
      }
    }
    if (b.bits() == 1)
      for (uint32_t i = 0; i < bytesPerLine; ++i)
        row[i] = uint8_t(~b.row(y)[i]);
  }
  return page;
}

TEST_F(SimulatorPages, AFileOfTheWindowsDepthAndSizeIsThePage) {
  struct {
    const char* product;
    uint8_t composition, bits;  // of the window
    int32_t width;
    uint32_t fileBits, bytesPerLine;
    bool planar;
  } cases[] = {
      {"QJ-52175B", window::kColour, 8, 10, 24, 32, false},  // rows padded to 4 bytes
      {"QJ-57395E", window::kColour, 8, 10, 24, 30, true},   // a plane product, lines unpadded
      {"QJ-52175B", window::kGrey, 8, 10, 8, 12, false},
      {"QJ-52175B", window::kLineArt, 1, 40, 1, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " " << c.fileBits << " bits");
    const Bitmap b = filePicture(c.width, c.fileBits);
    writeBmp(kScanFile, b);
    const std::vector<uint8_t> page = scanPage(c.product, c.composition, c.bits, 300, uint32_t(c.width), 3);
    EXPECT_EQ(page, expectedPage(b, c.planar, c.bytesPerLine));
    EXPECT_TRUE(plat::messageBoxLog().empty());
  }
  // A preview (75 dpi both ways) takes the preview file.
  const Bitmap preview = filePicture(10, 24);
  writeBmp(kPreviewFile, preview);
  writeBmp(kScanFile, filePicture(10, 8));  // not taken
  EXPECT_EQ(scanPage("QJ-52175B", window::kColour, 8, 75, 10, 3), expectedPage(preview, false, 32));
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

// A file the page cannot be taken from says why in a message box, and the page is the
// generator's (its first pixel the first colour cell's 192, 96, 0).
TEST_F(SimulatorPages, AFileThatCannotServeLeavesThePageToTheGenerator) {
  struct {
    const char* why;
    int32_t width;
    uint32_t fileBits;
    std::function<void()> arrange;
    std::string text;
  } cases[] = {
      {"8 bits for 24", 10, 8, [] {}, std::string(kRequested) + "    Bitmap\t\t:    8 bpp,    10 Width,     3 Height"},
      {"one pixel short", 9, 24, [] {},
       std::string(kRequested) + "    Bitmap\t\t:   24 bpp,     9 Width,     3 Height"},
      {"no file", 0, 0, [] {}, "Failed to load bitmap from file\n<C:\\pages\\scan.bmp>"},
      {"no GDI32", 10, 24, [] { plat::hideModule("GDI32.DLL"); }, "Cannot load GDI32.DLL"},
      {"no GetBitmapBits", 10, 24, [] { plat::hideProcedure("GDI32.DLL", "GetBitmapBits"); },
       "Cannot locate GDI functions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    plat::resetMessageBoxes();
    plat::resetModuleSeams();
    std::filesystem::remove(machine().pathFromWindows(kScanFile));
    if (c.width)
      writeBmp(kScanFile, filePicture(c.width, c.fileBits));
    c.arrange();
    const std::vector<uint8_t> page = scanPage("QJ-52175B", window::kColour, 8, 300, 10, 3);
    ASSERT_EQ(page.size(), 96u);
    EXPECT_EQ(page[0], 192);
    EXPECT_EQ(page[1], 96);
    EXPECT_EQ(page[2], 0);
    const auto log = plat::messageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].caption, "Simulator");
    EXPECT_EQ(log[0].text, c.text);
  }
}

}  // namespace
