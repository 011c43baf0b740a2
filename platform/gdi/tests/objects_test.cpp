// Bitmaps loaded from files by handle: their records and rows as GetObject and GetBitmapBits
// give them, directly and through GDI32.DLL loaded by name, and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/win32.h"
#include "svtest/cover_template.h"
#include "svtest/machine_fixture.h"

using namespace plat::gdi;

namespace {

// LoadImage wants both flags together; the refusal cases below pass each one alone.
constexpr uint32_t kFromFileAsDib = lr::kLoadFromFile | lr::kCreateDibSection;

class GdiObjects : public svtest::MachineFixture {
 protected:
  // Writes the bitmap as a ".bmp" file at a Windows path of the machine.
  void writeBmp(const std::string& windowsPath, const Bitmap& b) {
    writeFile(windowsPath, svtest::cover::bmpFile(b.toPackedDib()));
  }
  // Missing parent folders are created first. The stream is a temporary, so it is flushed and
  // closed at the end of the statement and the file is complete before LoadImage reads it.
  void writeFile(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
    const auto path = machine().pathFromWindows(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// Every depth comes back at its own depth and size, with its rows top row first and padded as
// the record says, until the bitmap is deleted.
TEST_F(GdiObjects, ABitmapFileLoadsAsADibSectionOfItsOwnDepth) {
  // Rows are padded to a multiple of 4 bytes: 13 pixels of 1 bit need 2 bytes and take 4, 5 of 8
  // bits take 8, 7 of 24 bits need 21 and take 24, and 3 of 32 bits fill 12 exactly.
  struct {
    int32_t width, height;
    uint32_t bits;
    int32_t widthBytes;
  } cases[] = {{13, 3, 1, 4}, {5, 2, 8, 8}, {7, 4, 24, 24}, {3, 2, 32, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Bitmap b = *Bitmap::create(c.width, c.height, c.bits);
    // Each value is cut to what the depth holds: x = 2, y = 1 gives 86, which stays 86 at 8 bits
    // and becomes 0 at 1 bit. The deep formats use a fixed mask, since shifting a 32-bit one by 32
    // is undefined.
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        b.setValue(x, y, uint32_t(x * 37 + y * 11 + 1) & (c.bits >= 24 ? 0xFFFFFF : (1u << c.bits) - 1));
    writeBmp("C:\\pictures\\page.bmp", b);

    HBITMAP h = LoadImage(nullptr, "C:\\pictures\\page.bmp", kImageBitmap, 0, 0, kFromFileAsDib);
    ASSERT_NE(h, nullptr) << plat::lastError();
    EXPECT_EQ(GetObject(h, 0, nullptr), int(sizeof(BitmapObject)));
    BitmapObject record;
    ASSERT_EQ(GetObject(h, sizeof record, &record), int(sizeof record));
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.width, c.width);
    EXPECT_EQ(record.height, c.height);
    EXPECT_EQ(record.widthBytes, c.widthBytes);
    EXPECT_EQ(record.planes, 1);
    EXPECT_EQ(record.bitsPixel, c.bits);
    // Five bytes more than the rows need, filled with a marker. The first case offers 17 bytes and
    // must get 12 back, with the last marker byte checked below.
    std::vector<uint8_t> rows(size_t(c.widthBytes) * c.height + 5, 0xEE);
    ASSERT_EQ(GetBitmapBits(h, int32_t(rows.size()), rows.data()), c.widthBytes * c.height);
    // Whole rows are compared, padding included, with row y expected at y * widthBytes.
    for (int32_t y = 0; y < c.height; ++y)
      EXPECT_TRUE(std::equal(b.row(y), b.row(y) + c.widthBytes, rows.begin() + y * c.widthBytes)) << y;
    EXPECT_EQ(rows.back(), 0xEE);
    EXPECT_EQ(GetBitmapBits(h, 3, rows.data()), 3);  // a short buffer takes what fits

    EXPECT_TRUE(DeleteObject(h));
    // Cleared so that the error checked below can only come from the call on the deleted handle.
    plat::setLastError(0);
    EXPECT_EQ(GetObject(h, sizeof record, &record), 0);
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  }
}

TEST_F(GdiObjects, WhatCannotBeLoadedOrIsNoObjectIsRefused) {
  Bitmap b = *Bitmap::create(4, 4, 24);
  writeBmp("C:\\b.bmp", b);
  // Starts with the "BM" signature but ends after five bytes, too short even for the 14-byte file
  // header, so reading succeeds and decoding fails.
  writeFile("C:\\not.bmp", {'B', 'M', 1, 2, 3});
  // Each case departs from a loadable call in one respect, so the expected error belongs to that
  // departure alone. The width of 8 is refused because the file is 4 pixels wide.
  struct {
    const char* name;
    uint32_t type, flags;
    int32_t cx;
    uint32_t error;
  } cases[] = {
      {"C:\\missing.bmp", kImageBitmap, kFromFileAsDib, 0, plat::err::kFileNotFound},
      {"C:\\not.bmp", kImageBitmap, kFromFileAsDib, 0, plat::err::kInvalidData},
      {"C:\\b.bmp", 1, kFromFileAsDib, 0, plat::err::kInvalidParameter},
      {"C:\\b.bmp", kImageBitmap, lr::kCreateDibSection, 0, plat::err::kNotSupported},  // a resource
      {"C:\\b.bmp", kImageBitmap, lr::kLoadFromFile, 0, plat::err::kNotSupported},      // the display's format
      {"C:\\b.bmp", kImageBitmap, kFromFileAsDib, 8, plat::err::kNotSupported},         // stretched
      {"", kImageBitmap, kFromFileAsDib, 0, plat::err::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker none of the cases expects, which shows that each refusal sets the error itself.
    plat::setLastError(0xDEADBEEF);
    EXPECT_EQ(LoadImage(nullptr, c.name, c.type, c.cx, 0, c.flags), nullptr);
    EXPECT_EQ(plat::lastError(), c.error);
  }

  // Naming the file's own size is accepted, unlike the width of 8 above.
  HBITMAP h = LoadImage(nullptr, "C:\\b.bmp", kImageBitmap, 4, 4, kFromFileAsDib);
  ASSERT_NE(h, nullptr);
  BitmapObject record;
  // A buffer one byte short is refused outright rather than filled in part.
  EXPECT_EQ(GetObject(h, sizeof record - 1, &record), 0);
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidParameter);
  uint8_t bits[4];
  EXPECT_EQ(GetBitmapBits(h, -1, bits), 0);
  // The address of a local variable serves as a handle that LoadImage never gave out. It is only
  // looked up, never followed as a pointer.
  const auto stranger = reinterpret_cast<HBITMAP>(&record);
  EXPECT_EQ(GetBitmapBits(stranger, 4, bits), 0);
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  EXPECT_FALSE(DeleteObject(stranger));
  EXPECT_TRUE(DeleteObject(h));
  EXPECT_FALSE(DeleteObject(h));
}

// What a caller binds of "GDI32.DLL" by name reaches the same objects.
TEST_F(GdiObjects, Gdi32ByNameAnswersForTheSameObjects) {
  installPrograms();
  Bitmap b = *Bitmap::create(2, 2, 8);
  b.setValue(1, 0, 200);
  writeBmp("C:\\g.bmp", b);
  plat::HMODULE gdi32 = plat::LoadLibrary("GDI32.DLL");
  ASSERT_NE(gdi32, nullptr);
  auto getObject = plat::procAddress<int (*)(HGDIOBJ, int, void*)>(gdi32, "GetObjectA");
  auto getBits = plat::procAddress<int32_t (*)(HBITMAP, int32_t, void*)>(gdi32, "GetBitmapBits");
  // Bound as returning an integer, so the results below are compared with 1 and 0 instead of true
  // and false.
  auto deleteObject = plat::procAddress<int32_t (*)(HGDIOBJ)>(gdi32, "DeleteObject");
  ASSERT_TRUE(getObject && getBits && deleteObject);

  // Loaded by the direct call but read and deleted through the bound pointers, which works only if
  // both sides share one table.
  HBITMAP h = LoadImage(nullptr, "C:\\g.bmp", kImageBitmap, 0, 0, kFromFileAsDib);
  ASSERT_NE(h, nullptr);
  BitmapObject record;
  ASSERT_EQ(getObject(h, sizeof record, &record), int(sizeof record));
  EXPECT_EQ(record.bitsPixel, 8);
  // Two 8-bit pixels pad to a 4-byte row, so two rows fill the 8 bytes. Pixel (1, 0) is in the top
  // row, which comes first, so its 200 lands at index 1.
  uint8_t rows[8] = {};
  ASSERT_EQ(getBits(h, sizeof rows, rows), 8);
  EXPECT_EQ(rows[1], 200);
  EXPECT_EQ(deleteObject(h), 1);
  EXPECT_EQ(deleteObject(h), 0);
  // The error set by a call through the library is visible to the direct lastError as well.
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  EXPECT_TRUE(plat::FreeLibrary(gdi32));
}

}  // namespace
