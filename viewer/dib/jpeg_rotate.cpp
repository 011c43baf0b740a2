// JPEG files turned by quarter turns without decoding, through the JPEG library's lossless
// transform; the file is replaced only by a complete turned copy.
#include <plat/files.h>
#include <plat/scope_exit.h>
#include <plat/ui.h>
#include <plat/ui_model.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "viewer/progress_dialog.h"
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

// What the transform's per-band callback needs: the progress window and the component count.
struct TurnProgress {
  ProgressDialog* dialog = nullptr;
  int components = 3;
};

// Called with each band of coefficients once the library has turned it.
int onTurnedBand(short*, tjregion arrayRegion, tjregion planeRegion, int componentIndex, int, tjtransform* xf) {
  const auto* p = static_cast<const TurnProgress*>(xf->data);
  if (p && p->dialog)
    ProgressDialog::ProgressCallback(
        p->dialog, JpegTransformProgress(componentIndex, p->components, arrayRegion.y + arrayRegion.h, planeRegion.h),
        100);
  return 0;
}

int componentsOf(int colorspace) {
  switch (colorspace) {
    case TJCS_GRAY:
      return 1;
    case TJCS_CMYK:
    case TJCS_YCCK:
      return 4;
    default:
      return 3;
  }
}

}  // namespace

int JpegTransformProgress(int componentIndex, int components, int rowsDone, int planeRows) {
  if (components < 1 || planeRows < 1)
    return 50;
  const int64_t done =
      int64_t(std::clamp(componentIndex, 0, components - 1)) * planeRows + std::clamp(rowsDone, 0, planeRows);
  return 50 + int(done * 50 / (int64_t(components) * planeRows));
}

int RotateJpegLossless(const std::filesystem::path& path, int transform, const char* instance, plat::HWND owner) {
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
  // The progress window goes on every way out, and the arrow comes back.
  ProgressDialog progress;
  const bool showing = instance && progress.Create(instance, owner, 0);
  if (showing) {
    progress.SetCaption("Rotate");
    progress.EnableCancel(false);
  }
  plat::ui::setCursor(plat::ui::kIdcWait);
  auto arrow = plat::onScopeExit([] { plat::ui::setCursor(plat::ui::kIdcArrow); });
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
  if (showing) {
    progress.SetMessage(path.filename().string().c_str());
    ProgressDialog::ProgressCallback(&progress, 0, 100);
  }
  // The transform itself: trimmed to whole blocks, every marker copied.
  TjHandle tj;
  tj.h = tjInitTransform();
  if (!tj.h)
    return 0;
  TurnProgress turnProgress;
  tjtransform xf{};
  xf.op = op;
  xf.options = TJXOPT_TRIM;
  if (showing) {
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace) != 0)
      return 0;
    turnProgress = {&progress, componentsOf(colorspace)};
    xf.data = &turnProgress;
    xf.customFilter = onTurnedBand;
  }
  TjBuffer out;
  if (tjTransform(tj.h, jpeg.data(), jpeg.size(), 1, &out.p, &out.size, &xf, 0) != 0)
    return 0;
  if (showing)
    ProgressDialog::ProgressCallback(&progress, 100, 100);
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
    if (showing)
      progress.Hide();
    plat::MessageBox(0, kFailed, kCaption, plat::mb::kOk);
    if (showing)
      progress.Show();
    return 0;
  }
  if (auto f = files::open(path, files::Access::Write, files::Share::Read, files::Disposition::OpenExisting))
    (void)f->setTimes(std::nullopt, times.lastWrite);
  return 1;
}

}  // namespace viewer
