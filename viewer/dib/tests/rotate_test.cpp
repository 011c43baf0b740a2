#include <gtest/gtest.h>
#include <plat/files.h>
#include <plat/ui.h>
#include <plat/ui_model.h>
#include <svtest/machine_fixture.h>
#include <turbojpeg.h>

#include <algorithm>
#include <random>

#include "viewer/progress_dialog.h"
#include "viewer/rotate.h"

namespace {

using namespace viewer;

// The pixel at memory column x, row y as a number, for any depth.
uint32_t pixelAt(const Dib& d, int32_t x, int32_t y) {
  const uint8_t* r = d.row(y);
  switch (d.bitCount()) {
    case 1:
      return (r[x / 8] >> (7 - x % 8)) & 1;
    case 4:
      return (x & 1) ? (r[x / 2] & 15) : (r[x / 2] >> 4);
    case 8:
      return r[x];
    case 16:
      return uint32_t(r[2 * x] | r[2 * x + 1] << 8);
    default:
      return uint32_t(r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16);
  }
}

std::unique_ptr<Dib> randomDib(int32_t w, int32_t h, int bits, uint32_t seed) {
  auto d = Dib::Create(w, h, bits, bits <= 8 ? 1 << bits : 0);
  std::mt19937 rng(seed);
  for (auto& b : d->bitsSpan())
    b = uint8_t(rng());
  return d;
}

TEST(Rotate, EveryAngleMovesEveryPixelByTheTableAtEveryDepth) {
  for (int bits : {1, 4, 8, 16, 24})
    for (int angle : {0, 90, 180, 270, -90, 45}) {
      const int32_t W = 11, H = 5;
      auto d = randomDib(W, H, bits, uint32_t(bits * 1000 + angle));
      auto r = RotateDib(*d, angle);
      const int a = (angle + 360) % 360;
      if (angle == 45) {
        EXPECT_FALSE(r);
        continue;
      }
      ASSERT_TRUE(r) << bits << " " << angle;
      const bool quarter = a == 90 || a == 270;
      ASSERT_EQ(r->width(), quarter ? H : W);
      ASSERT_EQ(r->height(), quarter ? W : H);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          int32_t cx = x, cy = y;
          if (a == 90)
            cx = y, cy = W - 1 - x;
          else if (a == 180)
            cx = W - 1 - x, cy = H - 1 - y;
          else if (a == 270)
            cx = H - 1 - y, cy = x;
          ASSERT_EQ(pixelAt(*r, cx, cy), pixelAt(*d, x, y)) << bits << " bits, " << angle << " at " << x << "," << y;
        }
      // The padding bits of packed rows stay clear.
      if (bits < 8 && a != 0) {
        for (int32_t y = 0; y < r->height(); ++y)
          for (int32_t x = r->width(); x < int32_t(r->stride() * 8 / size_t(bits)); ++x)
            ASSERT_EQ(pixelAt(*r, x, y), 0u);
      }
    }
}

TEST(Rotate, SeenFromTheScreen) {
  // 3 x 2: the top-left pixel as seen is memory row 1, column 0.
  auto d = Dib::Create(3, 2, 8, 0);
  d->row(1)[0] = 7;
  auto r = RotateDib(*d, 90);
  ASSERT_EQ(r->width(), 2);
  ASSERT_EQ(r->height(), 3);
  EXPECT_EQ(r->row(2)[1], 7);  // top-right as seen

  // Ten 1-bit pixels turned half round: the first ends at bit 0x40 of the second byte.
  auto b = Dib::Create(10, 1, 1, 2);
  b->bits()[0] = 0x80;
  auto h = RotateDib(*b, 180);
  EXPECT_EQ(h->bits()[0], 0);
  EXPECT_EQ(h->bits()[1], 0x40);
}

TEST(Rotate, PreparedDestinationsAndStopsAreChecked) {
  auto d = Dib::Create(4, 2, 8, 0);
  auto wrong = Dib::Create(4, 2, 8, 0);
  EXPECT_EQ(RotateBits(*d->header(), d->bitsSpan(), *wrong->header(), wrong->bitsSpan(), 90), 0);
  auto right = Dib::Create(2, 4, 8, 0);
  EXPECT_EQ(RotateBits(*d->header(), d->bitsSpan(), *right->header(), right->bitsSpan().first(3), 90), 0);
  EXPECT_EQ(RotateBits(*d->header(), d->bitsSpan(), *right->header(), right->bitsSpan(), 90), 1);
  auto d32 = Dib::Create(2, 2, 32, 0);
  EXPECT_FALSE(RotateDib(*d32, 90));
  auto stop = [](void*, int32_t, int32_t) { return 0; };
  EXPECT_FALSE(RotateDib(*d, 90, stop, nullptr));
}

class JpegRotate : public svtest::MachineFixture {
 protected:
  // A 32 x 16 JPEG with a comment marker after its start.
  std::vector<uint8_t> makeJpeg() {
    std::vector<uint8_t> rgb(32 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = uint8_t(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, rgb.data(), 32, 0, 16, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0), 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x07, 'k', 'e', 'e', 'p', '!'};
    jpeg.insert(jpeg.begin() + 2, std::begin(comment), std::end(comment));
    return jpeg;
  }
  static std::vector<uint8_t> decode(const std::vector<uint8_t>& jpeg, int& w, int& h) {
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), px.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    return px;
  }
  // The entropy-coded image data: from the start-of-scan marker to the end.
  static std::vector<uint8_t> scanData(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
        return std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(i), jpeg.end());
    return {};
  }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto p = root() / name;
    auto f = plat::files::open(p, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    EXPECT_TRUE(f);
    EXPECT_TRUE(f->write(bytes));
    return p;
  }
  static int64_t lastWrite(const std::filesystem::path& p) {
    auto f = plat::files::open(p, plat::files::Access::Read, plat::files::Share::All,
                               plat::files::Disposition::OpenExisting);
    return f ? f->times()->lastWrite : -1;
  }
};

TEST_F(JpegRotate, FourQuarterTurnsGiveTheSamePictureAndKeepMarkersAndTimes) {
  const auto original = makeJpeg();
  const auto path = write("photo.jpg", original);
  {
    auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::All,
                               plat::files::Disposition::OpenExisting);
    ASSERT_TRUE(f->setTimes(std::nullopt, int64_t(130000000000000000)));
  }
  int w0, h0;
  const auto before = decode(original, w0, h0);
  ASSERT_EQ(RotateJpegLossless(path, kJxformRot90), 1);
  auto turned = plat::files::readAll(path);
  int w, h;
  decode(*turned, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 32);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(RotateJpegLossless(path, kJxformRot90), 1);
  auto back = plat::files::readAll(path);
  EXPECT_EQ(decode(*back, w, h), before);
  EXPECT_EQ(scanData(*back), scanData(original));
  const std::string text(back->begin(), back->end());
  EXPECT_NE(text.find("keep!"), std::string::npos);
  EXPECT_EQ(lastWrite(path), int64_t(130000000000000000));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  // Half a turn twice is the picture again too.
  ASSERT_EQ(RotateJpegLossless(path, kJxformRot180), 1);
  ASSERT_EQ(RotateJpegLossless(path, kJxformRot180), 1);
  EXPECT_EQ(decode(*plat::files::readAll(path), w, h), before);
}

TEST_F(JpegRotate, FailuresLeaveTheFileAsItWas) {
  plat::resetMessageBoxes();
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 1, 2, 3, 4, 5};
  const auto path = write("broken.jpg", junk);
  EXPECT_EQ(RotateJpegLossless(path, kJxformRot90), 0);
  EXPECT_EQ(*plat::files::readAll(path), junk);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_TRUE(plat::messageBoxLog().empty());  // a library error says nothing
  EXPECT_EQ(RotateJpegLossless(path, 4), 0);   // not a turn
  EXPECT_EQ(RotateJpegLossless(root() / "missing.jpg", kJxformRot90), 0);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].text, "The rotate failed");
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Rotate");
}

// What a window of the program sees of the progress window when the turn first dispatches the
// messages that wait.
struct ProgressWatch {
  std::vector<int> positions;
  std::string caption, message;
  bool cancelShown = true;
  plat::ui::HCURSOR cursor = 0;
};
ProgressWatch* gWatch = nullptr;

plat::LRESULT watchProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m != plat::wm::kUser || !gWatch)
    return plat::DefWindowProc(h, m, w, l);
  if (plat::ui::Dialog* d = plat::ui::Dialog::fromHandle(plat::FindWindow("#32770", "Rotate"))) {
    gWatch->positions.push_back(d->control(IDC_PROGRESS_BAR)->position);
    gWatch->caption = d->caption();
    gWatch->message = d->text(IDC_PROGRESS_MESSAGE);
    gWatch->cancelShown = d->control(plat::ui::kIdCancel)->visible;
    gWatch->cursor = plat::ui::currentCursor();
  }
  return 0;
}

TEST_F(JpegRotate, TheProgressWindowFillsWhileTheFileTurns) {
  plat::ui::resetModel();
  plat::ui::ResourceTable table;
  addProgressResources(&table);
  plat::ui::registerResources("rotatetest", table);
  ASSERT_NE(plat::RegisterClass(plat::WndClass{0, watchProc, "RotateWatch"}), 0);
  const plat::HWND owner = plat::CreateWindowEx(0, "RotateWatch", "owner", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(owner, 0u);
  ProgressWatch watch;
  gWatch = &watch;
  ASSERT_TRUE(plat::PostMessage(owner, plat::wm::kUser, 0, 0));

  const auto path = write("photo.jpg", makeJpeg());
  ASSERT_EQ(RotateJpegLossless(path, kJxformRot270, "rotatetest", owner), 1);
  gWatch = nullptr;

  EXPECT_EQ(watch.positions, std::vector<int>{0});
  EXPECT_EQ(watch.caption, "Rotate");
  EXPECT_EQ(watch.message, "photo.jpg");
  EXPECT_FALSE(watch.cancelShown);
  EXPECT_EQ(watch.cursor, plat::ui::kIdcWait);
  // The window is gone, the owner takes input again and the arrow is back.
  EXPECT_EQ(plat::FindWindow("#32770", "Rotate"), 0u);
  EXPECT_TRUE(plat::ui::isWindowEnabled(owner));
  EXPECT_EQ(plat::ui::currentCursor(), plat::ui::kIdcArrow);
  plat::DestroyWindow(owner);

  // Three components of 16 rows: each adds a third of the second half.
  struct {
    int component, components, rows, planeRows, shown;
  } cases[] = {{0, 3, 0, 16, 50}, {0, 3, 16, 16, 66},  {1, 3, 8, 16, 75}, {2, 3, 16, 16, 100},
               {0, 1, 8, 16, 75}, {5, 3, 99, 16, 100}, {0, 0, 1, 1, 50},  {0, 3, 1, 0, 50}};
  for (const auto& c : cases)
    EXPECT_EQ(JpegTransformProgress(c.component, c.components, c.rows, c.planeRows), c.shown) << c.component;
}

}  // namespace
