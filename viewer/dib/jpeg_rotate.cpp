// JPEG files turned by quarter turns without decoding, through the JPEG library's lossless
// transform; the file is replaced only by a complete turned copy.
#include <plat/files.h>
#include <plat/ui.h>
#include <turbojpeg.h>

#include <memory>

#include "viewer/rotate.h"

namespace viewer {

namespace {

constexpr const char* kFailed = "The rotate failed";
constexpr const char* kCaption = "Rotate";

struct TjHandle {
  tjhandle h = nullptr;
  ~TjHandle() {
    if (h)
      tjDestroy(h);
  }
};

struct TjBuffer {
  unsigned char* p = nullptr;
  unsigned long size = 0;
  ~TjBuffer() {
    if (p)
      tjFree(p);
  }
};

}  // namespace

int RotateJpegLossless(const std::filesystem::path& path, int transform) {
  namespace files = plat::files;
  int op;
  switch (transform) {
    case kJxformRot90:
      op = TJXOP_ROT90;
      break;
    case kJxformRot180:
      op = TJXOP_ROT180;
      break;
    case kJxformRot270:
      op = TJXOP_ROT270;
      break;
    default:
      return 0;
  }
  std::vector<uint8_t> jpeg;
  files::FileTimes times;
  {
    auto f = files::open(path, files::Access::ReadWrite, files::Share::Read, files::Disposition::OpenExisting);
    if (!f) {
      plat::MessageBox(0, kFailed, kCaption, plat::mb::kOk);
      return 0;
    }
    auto t = f->times();
    auto size = f->size();
    if (!t || !size)
      return 0;
    times = *t;
    jpeg.resize(size_t(*size));
    auto got = f->read(jpeg);
    if (!got || *got != jpeg.size())
      return 0;
  }
  // The transform itself: trimmed to whole blocks, every marker copied.
  TjHandle tj;
  tj.h = tjInitTransform();
  if (!tj.h)
    return 0;
  tjtransform xf{};
  xf.op = op;
  xf.options = TJXOPT_TRIM;
  TjBuffer out;
  if (tjTransform(tj.h, jpeg.data(), jpeg.size(), 1, &out.p, &out.size, &xf, 0) != 0)
    return 0;
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    auto f = files::open(temp, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    if (!f) {
      plat::MessageBox(0, kFailed, kCaption, plat::mb::kOk);
      return 0;
    }
    auto wrote = f->writeAll({out.p, size_t(out.size)});
    auto flushed = f->flush();
    if (!wrote || !flushed) {
      f->close();
      (void)files::remove(temp);
      return 0;
    }
  }
  // The complete copy takes the file's place in one step, so that no failure can leave the
  // picture half written or gone.
  if (!files::move(temp, path, files::Replace::Yes)) {
    (void)files::remove(temp);
    plat::MessageBox(0, kFailed, kCaption, plat::mb::kOk);
    return 0;
  }
  if (auto f = files::open(path, files::Access::Write, files::Share::Read, files::Disposition::OpenExisting))
    (void)f->setTimes(std::nullopt, times.lastWrite);
  return 1;
}

}  // namespace viewer
