// The Open dialog with its preview, and the desktop wallpaper.
#include "viewer/open_dialog.h"

#include <plat/ascii.h>
#include <plat/machine.h>
#include <plat/ui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "viewer/dib.h"
#include "viewer/dib_gdi.h"
#include "viewer/page_writer.h"
#include "viewer/progress_dialog.h"
#include "viewer/resample.h"

namespace viewer {

namespace ui = plat::ui;
using namespace open_ctl;

namespace {

// A null instance is looked up as the empty name, and a string missing from the table gives the
// fallback, so the dialogs keep readable labels without resources.
std::string text(const char* instance, int id, const char* fallback) {
  return ui::loadString(instance ? instance : "", id).value_or(fallback);
}

// Guards g_lastFolder, which all dialogs of the process share. The mutex is not recursive, so
// LastFolder() must not be called while it is held.
std::mutex g_lastLock;
std::string g_lastFolder;

// Dialog units of the template's font in pixels (4 by 8 units to 6 by 13 pixels).
int pxX(int du) { return du * 3 / 2; }
// The divisions here and in the two inverses round down, so a round trip can lose a unit: 5 units
// give 8 pixels, and 8 pixels give 4 units back.
int pxY(int du) { return du * 13 / 8; }
int duX(int px) { return px * 2 / 3; }
int duY(int px) { return px * 8 / 13; }

// Pairs of control id and help topic, ended by a pair of zeros. Two controls can share a topic, as
// 539 and 592 do with 661.
constexpr uint32_t kHelpPairs[] = {539, 661, 592, 661, 535, 662, 593, 662, 537, 663, 594,
                                   663, 538, 664, 595, 664, 509, 735, 536, 736, 0,   0};

// The dialog answers with Windows paths, while Image opens files of the host, so each path is
// mapped before it is opened.
std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

}  // namespace

OpenImageDialog::~OpenImageDialog() = default;

// Resets the options only: the initial file and folder, the owner, the instance and showPreview
// keep their values. An empty title makes Run() take the one from the string table.
void OpenImageDialog::Init() {
  multiple = false;
  allFiles = true;
  filterIndex = 0;
  gamma = 1.0;
  title.clear();
}

std::string OpenImageDialog::LastFolder() {
  std::lock_guard lock(g_lastLock);
  return g_lastFolder;
}

// Shows the dialog, then filters its answer into files. True means at least one file was taken;
// false covers both a cancelled dialog and an answer in which no file could be read, and rejected
// tells the second case.
bool OpenImageDialog::Run() {
  files.clear();
  rejected = false;
  // The folder of the initial file wins over initialFolder, and the folder remembered from the
  // last successful run comes last.
  std::string start = !initialFile.empty()     ? FolderOfPath(initialFile).value_or("")
                      : !initialFolder.empty() ? initialFolder
                                               : LastFolder();
  ui::FileRequest request;
  request.owner = owner;
  request.title = title.empty() ? text(instance, 1107, "Open image") : title;
  request.fileName = initialFile.empty() ? "" : std::string(FilePart(initialFile));
  request.initialDir = start;
  std::string filter;
  (void)m_plugins.BuildOpenFilter(instance, filter, false);
  (void)m_plugins.BuildOpenFilter(instance, filter, true);
  // The filter arrives with its parts separated by NUL characters, while the request takes bars.
  // The closing bar is added only when missing, so that the "all files" pair below starts a new
  // entry.
  std::replace(filter.begin(), filter.end(), '\0', '|');
  if (!filter.empty() && filter.back() != '|')
    filter += '|';
  if (allFiles)
    filter += text(instance, 1106, "All files (*.*)") + "|*.*|";
  request.filter = filter;
  request.filterIndex = filterIndex;
  request.multiple = multiple;
  const bool newShell = NewShell();
  if (newShell) {
    if (const ui::ResourceTable* r = ui::resourcesOf(instance); r && r->dialogs.count(kOpenTemplate))
      request.extension = r->dialogs.at(kOpenTemplate);
    // Both handlers capture this, and they work on m_image and the frame fields while the dialog
    // runs, so the object must stay in place until runFileDialog returns.
    request.extensionHandler = [this](ui::Dialog& d, const ui::Notification& n) { return onExtension(d, n); };
    request.hook = [this](ui::FileDialog& d, ui::FileEvent e) { return onHook(d, e); };
  }
  const auto answer = ui::runFileDialog(ui::CommonDialog::kOpen, request);
  // The preview's image is dropped even after a cancel. The name goes with it, or the next run
  // would take a first selection of the same name as unchanged and show nothing.
  m_image.reset();
  m_shownName.clear();
  if (!answer || answer->paths.empty())
    return false;
  filterIndex = answer->filterIndex;
  // The cursor is put back at the end. If it was already the wait cursor, the arrow is set
  // instead, so that an hourglass does not stay behind.
  const ui::HCURSOR previous = ui::setCursor(ui::kIdcWait);
  bool passed = false;
  // Files are probed only until one can be read. Unreadable ones before it are dropped and set
  // rejected; those after it are taken unprobed, which saves opening every file of a large
  // selection. With a unreadable, b readable and c unreadable, files holds b and c.
  for (const std::string& path : answer->paths) {
    if (files.size() >= kMaxOpenFiles)
      break;
    if (!passed) {
      Image probe(m_plugins, hostPath(path).string().c_str());
      if (!probe.LoadInfo() || probe.GetFormatTag() == 0) {
        rejected = true;
        continue;
      }
      passed = true;
    }
    files.push_back(path.substr(0, 260));
  }
  // Done after the probing, so the probe follows the dialog's order and the result is its reverse:
  // a, b, c becomes c, b, a.
  if (newShell)
    std::reverse(files.begin(), files.end());
  if (!files.empty()) {
    std::lock_guard lock(g_lastLock);
    // Taken from the list as it stands after the reversal. A path without a folder leaves the
    // remembered one as it was.
    g_lastFolder = FolderOfPath(files.front()).value_or(g_lastFolder);
  }
  (void)ui::setCursor(previous == ui::kIdcWait ? ui::kIdcArrow : previous);
  return !files.empty();
}

// Keeps the extension's controls in step with the file dialog: labels and frame once at the start,
// then image data and preview at each change of selection. Without an extension there is nothing
// to fill.
bool OpenImageDialog::onHook(ui::FileDialog& dialog, ui::FileEvent event) {
  ui::Dialog* ext = dialog.extension();
  if (!ext)
    return true;
  if (event == ui::FileEvent::kInitDone) {
    (void)ext->setCheck(kShowPreview, showPreview ? 1 : 0);
    (void)ext->setText(kFormatLabel, text(instance, 41735, "Format"));
    (void)ext->setText(kWidthLabel, text(instance, 41737, "Width"));
    (void)ext->setText(kHeightLabel, text(instance, 41736, "Height"));
    (void)ext->setText(kColoursLabel, text(instance, 41738, "# Colours"));
    if (const ui::Control* frame = ext->control(kPreviewFrame)) {
      // The template's frame size and centre are kept because layoutPreview() resizes and moves
      // the control itself. Measured again later, the box would shrink to the last picture shown.
      m_frameCx = frame->cx, m_frameCy = frame->cy;
      m_centreX = frame->x + frame->cx / 2, m_centreY = frame->y + frame->cy / 2;
    }
    layoutPreview(*ext);
  } else if (event == ui::FileEvent::kSelChange) {
    // With several files selected the specification is a row of quoted names, and the first is
    // previewed: from "a.bmp" "b.bmp" the closing quote is at 6, so five characters from 1 are
    // taken. Without a closing quote the rest of the text is the name.
    std::string name = dialog.spec().substr(0, 260);
    if (!name.empty() && name[0] == '"') {
      const size_t close = name.find('"', 1);
      name = name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // The same name again would only repeat the load and the decode.
    if (name == m_shownName)
      return true;
    m_shownName = name;
    m_image.reset();
    const std::string path = JoinPath(dialog.folder(), name);
    if (!name.empty())
      m_image = std::make_unique<Image>(m_plugins, hostPath(path).string().c_str());
    // A file that fails here still leaves m_image set, which is why layoutPreview() tests the
    // format tag and the width again.
    if (m_image && m_image->LoadInfo() && m_image->GetFormatTag() != 0) {
      (void)ext->setText(kFormat, m_image->GetFormatName());
      (void)ext->setText(kWidth, std::to_string(m_image->GetImageWidth(0)));
      (void)ext->setText(kHeight, std::to_string(m_image->GetImageHeight(0)));
      (void)ext->setText(kColours, m_image->GetColorDescription());
    } else {
      // Reached for an empty name too, so the details of the previous file do not stay beside a
      // blank preview.
      for (int id : {kFormat, kWidth, kHeight, kColours})
        (void)ext->setText(id, "");
    }
    layoutPreview(*ext);
  }
  return true;
}

bool OpenImageDialog::onExtension(ui::Dialog& dialog, const ui::Notification& n) {
  if (n.code == ui::Notify::kClicked && n.id == kShowPreview) {
    // The choice is kept in the object, from where the next run sets the check box again. Laying
    // out anew decodes the current image when the preview is switched on and clears the picture
    // when it is switched off.
    showPreview = dialog.checked(kShowPreview) != 0;
    (void)dialog.show(kPreviewFrame, showPreview);
    layoutPreview(dialog);
    return true;
  }
  if (n.code == ui::Notify::kHelp) {
    (void)ui::winHelp(dialog.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpPairs);
    return true;
  }
  return false;
}

// Decodes m_image into the remembered frame and fits the control around the result, or hides the
// control when the preview is off or there is no usable image. It can be called at any time after
// the frame was measured.
void OpenImageDialog::layoutPreview(ui::Dialog& extension) {
  const bool on = showPreview && m_image && m_image->GetFormatTag() != 0 && m_image->GetImageWidth(0) > 0;
  if (!on) {
    (void)extension.show(kPreviewFrame, false);
    if (auto e = extension.edit(kPreviewFrame))
      e->picture = nullptr;
    m_preview = nullptr;
    return;
  }
  // The preview is decoded fitted into the frame as the dialog made it.
  const int32_t boxW = std::max(1, pxX(m_frameCx) - 2), boxH = std::max(1, pxY(m_frameCy) - 2);
  DecodeRequest r;
  const FittedSize fit = FitSize(boxW, boxH, m_image->GetImageWidth(0), m_image->GetImageHeight(0));
  r.maxWidth = fit.width;
  r.maxHeight = fit.height;
  r.gamma = gamma;
  std::shared_ptr<const plat::gdi::Bitmap> shown;
  if (m_image->Decode(r)) {
    if (BitmapHandle b = m_image->GetBitmap(-1)) {
      // One pixel of frame on each side.
      auto framed = plat::gdi::Bitmap::create(b->width() + 2, b->height() + 2, 24);
      if (framed) {
        // The whole bitmap is filled first and the picture copied to (1, 1), so the fill remains
        // visible as the border: a 100 by 80 picture gives 102 by 82. The box was made 2 pixels
        // smaller to leave room for it.
        auto dc = plat::gdi::Dc::onBitmap(*framed);
        (void)dc->fillRect({0, 0, framed->width(), framed->height()}, {plat::gdi::bs::kSolid, 0, 0});
        auto source = plat::gdi::Dc::onBitmap(*b);
        (void)dc->bitBlt(1, 1, b->width(), b->height(), source.get(), 0, 0, plat::gdi::rop::kSrcCopy);
        shown = std::make_shared<const plat::gdi::Bitmap>(std::move(*framed));
      }
    }
  }
  // The control and m_preview share one bitmap. When the decode failed it is null, and the control
  // is hidden below.
  m_preview = shown;
  if (auto e = extension.edit(kPreviewFrame)) {
    e->picture = shown;
    if (shown) {
      // duX and duY round down, so one unit is added to keep the picture from being cut: 100
      // pixels give 66 + 1 = 67 units, which are 100 pixels again.
      e->cx = duX(shown->width()) + 1;
      e->cy = duY(shown->height()) + 1;
      // Placed around the template's centre, not its corner. With a centre at 240 and 67 units of
      // width, x is 240 - 33 = 207.
      e->x = m_centreX - e->cx / 2;
      e->y = m_centreY - e->cy / 2;
    }
    e->visible = shown != nullptr;
  }
}

// ---- wallpaper ----

std::string WallpaperPath() {
  char name[64];
  std::snprintf(name, sizeof name, "%s Wallpaper.bmp", "ZEB");
  return JoinPath("C:\\WINDOWS", name);
}

namespace {

constexpr const char* kDesktopKey = "Control Panel\\desktop";

// Reads a string value of up to max bytes including its terminator; a missing or longer value
// reads as empty. The terminator is set here because a registry string may be stored without one:
// with max 10 it goes to index 9 at the latest.
std::string readValue(RegistryKey& key, const char* name, size_t max) {
  uint8_t buffer[300] = {};
  uint32_t size = uint32_t(std::min<size_t>(max, sizeof buffer - 1));
  if (key.QueryValue(name, buffer, &size) != plat::err::kSuccess)
    return {};
  buffer[std::min<uint32_t>(size, uint32_t(max - 1))] = 0;
  return reinterpret_cast<const char*>(buffer);
}

// A size query with no buffer, which tells a value that is stored empty from one that is missing.
// readValue() returns an empty string for both.
bool valuePresent(RegistryKey& key, const char* name) {
  uint32_t size = 0;
  return key.QueryValue(name, nullptr, &size) == plat::err::kSuccess;
}

}  // namespace

// With an image file: decode, turn, crop, stretch, write the bitmap, then store the desktop values
// and back up the old ones. With a null file the work on pixels is skipped and the backed-up
// values are restored.
bool SetWallpaper(PlugInManager& plugins, const char* instance, plat::HWND owner, const char* caption,
                  const char* imageFile, uint32_t flags, double gamma, const ViewerRect* selection) {
  (void)caption;
  const std::string setCaption = text(instance, 1126, "Set wallpaper");
  const ui::HCURSOR previous = ui::setCursor(ui::kIdcWait);
  ProgressDialog dialog;
  const bool haveDialog = dialog.Create(instance, owner, 0);
  if (haveDialog) {
    dialog.SetCaption(setCaption.c_str());
    (void)dialog.PumpMessages();
  }
  // Each return from here on goes through this, because Create() disabled the owner and Close()
  // enables it again.
  auto end = [&](bool result) {
    (void)ui::setCursor(previous == ui::kIdcWait ? ui::kIdcArrow : previous);
    dialog.Close();
    return result;
  };
  const std::string bitmapPath = WallpaperPath();
  // The right and bottom edges belong to the selection, so equal corners mean a single point,
  // which counts as no selection. One pixel of width with more height is kept.
  if (selection && (selection->right < selection->left || selection->bottom < selection->top ||
                    (selection->right == selection->left && selection->bottom == selection->top)))
    selection = nullptr;  // an empty selection is none

  if (imageFile) {
    if (haveDialog)
      dialog.SetMessage((text(instance, 1123, "Decoding ") + std::string(FilePart(imageFile))).c_str());
    Image image(plugins, imageFile);
    const ui::Screen screen = ui::screen();
    // A quarter turn swaps the sides, so the decode box is the screen on its side: for 1024 by 768
    // the image is decoded into 768 by 1024 and fits after the turn.
    const bool quarter = (flags & (wallpaper_flag::kLeft | wallpaper_flag::kRight)) != 0;
    int32_t boxW = quarter ? screen.height : screen.width, boxH = quarter ? screen.width : screen.height;
    const bool info = image.LoadInfo();
    int32_t W = info ? image.GetImageWidth(0) : 0, H = info ? image.GetImageHeight(0) : 0;
    if (quarter)
      std::swap(W, H);
    if (selection && info) {
      const int32_t SW = selection->right - selection->left + 1, SH = selection->bottom - selection->top + 1;
      // The width limit grows so that the selected part alone can fill the screen. With 250 of
      // 1000 columns selected and a screen of 1024, the limit is 4096, a quarter of which is 1024.
      boxW = MulDiv(screen.width, W, SW);
      boxH = MulDiv(boxW, H, SH);
    }
    DecodeRequest r;
    r.maxWidth = boxW;
    r.maxHeight = boxH;
    r.bitsPerPixel = int32_t(screen.bitsPerPixel);
    r.ditherMode = screen.bitsPerPixel == 8 ? 3 : 1;
    r.gamma = gamma;
    r.metafileToBitmap = true;
    // The same callback and context serve SaveDib below. Through them the bar moves and a click on
    // Cancel stops the work.
    r.progress = haveDialog ? &ProgressDialog::ProgressCallback : nullptr;
    r.context = haveDialog ? &dialog : nullptr;
    if (!info || !image.Decode(r)) {
      // Hidden first, which also enables the owner again for the message box. After a cancel no
      // message appears, since the user asked for the stop.
      dialog.Hide();
      if (!(haveDialog && dialog.cancelled()))
        (void)plat::MessageBox(owner, image.GetErrorText(instance).c_str(), setCaption.c_str(), 0);
      return end(false);
    }
    BitmapHandle bitmap = image.GetBitmap(-1);
    if (!bitmap)
      return end(false);
    // The flags are tested in this order, so a half turn wins over left, and left over right.
    const int angle = flags & wallpaper_flag::kHalf    ? 180
                      : flags & wallpaper_flag::kLeft  ? 270
                      : flags & wallpaper_flag::kRight ? 90
                                                       : 0;
    std::unique_ptr<Dib> dib;
    if (angle) {
      if (auto turned = RotateDibSection(*bitmap, angle))
        dib = CreateDibFromSection(*turned);
    } else {
      dib = CreateDibFromSection(*bitmap);
    }
    image.Reset(false);
    // This also catches a failed turn, which leaves dib null.
    if (!dib || dib->empty())
      return end(false);
    if (selection && W > 0 && H > 0) {
      const int32_t dw = dib->width(), dh = dib->height();
      // The selection is in pixels of the full image after the turn, so it is scaled to the
      // decoded size. With W 1000 and dw 500, columns 100 to 299 become 50 to 150; the + 1 makes
      // the inclusive right edge an exclusive one. If the crop fails, the whole picture is used.
      const DibRect crop{MulDiv(selection->left, dw, W), MulDiv(selection->top, dh, H),
                         MulDiv(selection->right + 1, dw, W), MulDiv(selection->bottom + 1, dh, H)};
      if (auto part = CropDib(*dib, crop))
        dib = std::move(part);
    }
    if (flags & wallpaper_flag::kStretch) {
      if (haveDialog)
        dialog.SetMessage(text(instance, 1134, "Resizing wallpaper...").c_str());
      const int32_t tw = screen.width ? screen.width : 1024, th = screen.height ? screen.height : 768;
      // When one side already equals the screen's, a resize that keeps the proportions has nothing
      // to gain.
      if (dib->width() != tw && dib->height() != th) {
        // The smaller ratio keeps the whole picture visible: 640 by 400 on 1024 by 768 gives
        // min(1.6, 1.92) = 1.6, so 1024 by 640. The 0.5 rounds to the nearest pixel.
        const float scale = std::min(float(tw) / float(dib->width()), float(th) / float(dib->height()));
        const auto w = int32_t(float(dib->width()) * scale + 0.5f), h = int32_t(float(dib->height()) * scale + 0.5f);
        if (auto resized = ResampleDib(*dib, std::max(1, w), std::max(1, h), kFilterLanczos3))
          dib = std::move(resized);
      }
    }
    if (haveDialog) {
      dialog.SetMessage(text(instance, 1127, "Writing BMP...").c_str());
      dialog.SetProgress(0, 100);
    }
    // The tag holds its letters from the lowest byte up, here 0x504D42.
    constexpr PlugInFormatTag kBmp = 'B' | 'M' << 8 | 'P' << 16;
    // The file is written through the host's path, while the registry below gets the Windows path.
    const std::string hostBitmap = plat::Machine::current().pathFromWindows(bitmapPath).string();
    if (SaveDib(plugins, *dib, kBmp, nullptr, hostBitmap.c_str(), r.progress, r.context) != 0) {
      dialog.Hide();
      if (!(haveDialog && dialog.cancelled())) {
        const std::string message = "The wallpaper could not be written to " + bitmapPath + ".";
        (void)plat::MessageBox(owner, message.c_str(), setCaption.c_str(), 0);
      }
      return end(false);
    }
  }

  if (haveDialog) {
    // The steps below no longer look at cancelled(), so the button is taken away before the first
    // value is written.
    dialog.EnableCancel(false);
    dialog.SetMessage(text(instance, 1128, "Setting wallpaper...").c_str());
    dialog.SetProgress(0, 100);
  }
  RegistryKey key;
  key.Open(plat::HKEY_CURRENT_USER, kDesktopKey);
  std::string wallpaper = imageFile ? bitmapPath : "(none)";
  std::string tile = (flags & wallpaper_flag::kTiled) ? "1" : "0", style = "0";
  if (imageFile) {
    // The old values are backed up only when the current wallpaper is not this program's own file.
    // Without the test a second call would overwrite the backup with that file's path, and the
    // user's wallpaper could not be restored.
    const std::string current = readValue(key, "Wallpaper", 261);
    if (!plat::equalNoCase(current, wallpaper)) {
      (void)key.SetString("PrevWallpaper", current.c_str());
      (void)key.SetString("PrevTileWallpaper", readValue(key, "TileWallpaper", 10).c_str());
      (void)key.SetString("PrevWallpaperStyle", readValue(key, "WallpaperStyle", 10).c_str());
    }
  } else {
    // Presence is tested, not content: a backup that is empty is restored as empty, and "(none)"
    // stays only when there is no backup. Tile and style are treated the same way, each on its
    // own.
    if (valuePresent(key, "PrevWallpaper"))
      wallpaper = readValue(key, "PrevWallpaper", 261);
    if (valuePresent(key, "PrevTileWallpaper"))
      tile = readValue(key, "PrevTileWallpaper", 10);
    if (valuePresent(key, "PrevWallpaperStyle"))
      style = readValue(key, "PrevWallpaperStyle", 10);
  }
  (void)key.SetString("Wallpaper", wallpaper.c_str());
  (void)key.SetString("TileWallpaper", tile.c_str());
  (void)key.SetString("WallpaperStyle", style.c_str());
  // SystemParametersInfo(SPI_SETDESKWALLPAPER) of the machine: the desktop reads the values.
  if (haveDialog) {
    dialog.SetProgress(100, 100);
    (void)dialog.PumpMessages();
  }
  return end(true);
}

}  // namespace viewer
