// The frame's commands that hand images to others or take files in: Open with its preview, Copy,
// the wallpaper commands and the drag of the current image out of the view.
#include <plat/ole.h>
#include <plat/ui_model.h>
#include <plat/ui_paint.h>

#include <algorithm>

#include "viewer/data_object.h"
#include "viewer/folder.h"
#include "viewer/open_dialog.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

// The high bit tells that the key is down; the low bit is its toggle state and is masked off.
bool held(uint32_t key) { return (ui::getKeyState(key) & 0x8000) != 0; }

FolderOptions folderOptions(const ViewerOptions& o) {
  // The values go in by position, so their order must follow the fields of FolderOptions.
  return FolderOptions{o.OemConvertDesc != 0,   o.HiddenDesc != 0,   int32_t(o.ThumbSize[0]),
                       int32_t(o.ThumbSize[1]), o.Dither8Thumbnails, o.Dither16Thumbnails};
}

}  // namespace

void Viewer::openCommand() {
  if (m_options.DisableOpen)
    return;
  OpenImageDialog dialog(m_plugins);
  dialog.instance = kPicdeskResources;
  dialog.owner = m_hwnd;
  dialog.multiple = true;
  dialog.showPreview = m_options.ShowOpenPreview != 0;
  dialog.filterIndex = int32_t(m_options.OpenDefFilter);
  dialog.gamma = m_options.GammaCorrect ? m_options.GammaValue : 1.0;
  dialog.title = text(ids::kOpenTitle);
  dialog.initialFolder = m_options.OpenFolder;
  const bool chosen = dialog.Run();
  // Saved before the cancel test, so the preview switch is remembered even when no file was
  // chosen; the filter and the folder change only after a choice.
  m_options.ShowOpenPreview = dialog.showPreview ? 1 : 0;
  if (!chosen)
    return;
  // A negative index would wrap to a huge unsigned value, so it is stored as 0.
  m_options.OpenDefFilter = uint32_t(std::max(dialog.filterIndex, 0));
  if (auto folder = FolderOfPath(dialog.files.front()))
    m_options.OpenFolder = folder->substr(0, 259);
  (void)ViewerOpenFiles(dialog.files, 0, Placement::InsertAfter, 0);
}

void Viewer::copyCommand() {
  Image* image = CurrentImage();
  if (!image)
    return;
  (void)CopyImageToClipboard(image, view() ? view()->page() : 0, nullptr, nullptr, kPicdeskResources, m_hwnd, 0);
}

void Viewer::wallpaperCommand(int id) {
  if (m_options.DisableWallpaper)
    return;
  // The plain command turns into one of three others by the keys held. Alt is tested first, so Alt
  // together with Shift restores.
  if (id == cmd::kWallpaper)
    id = held(ui::vk::kMenu)    ? cmd::kWallpaperRestore
         : held(ui::vk::kShift) ? cmd::kWallpaperTiled
                                : cmd::kWallpaperCentred;
  const SequenceEntry* entry = m_seq.entry(m_seq.current());
  // Restoring needs no current entry, because it passes a null file name below.
  if (id != cmd::kWallpaperRestore && !entry)
    return;
  const std::string path = entry ? entry->path().string() : "";
  // Stretching is added to tiling rather than replacing it, so both flags can be set together.
  uint32_t flags = id == cmd::kWallpaperTiled ? wallpaper_flag::kTiled : 0;
  if (m_options.StretchWallpaper)
    flags |= wallpaper_flag::kStretch;
  (void)SetWallpaper(m_plugins, kPicdeskResources, m_hwnd, text(ids::kCaption).c_str(),
                     id == cmd::kWallpaperRestore ? nullptr : path.c_str(), flags,
                     m_options.GammaCorrect ? m_options.GammaValue : 1.0, nullptr);
}

void Viewer::StartDragOut() {
  const SequenceEntry* entry = m_seq.entry(m_seq.current());
  if (!entry)
    return;
  SetFolderOptions(folderOptions(m_options));
  Ref<VFolder> folder = OpenFolderPath(WindowsPathOf(entry->folder), false, m_plugins);
  if (!folder)
    return;
  DirTable entries(1, true);
  entries.Add(new DirEntry(folder.get(), entry->name, m_plugins));
  DirEntriesDataObject* data = DirEntriesDataObject::Create();
  // Stays null when Init fails, hence the test before its release; the data object exists in both
  // cases and is released after the drag has ended.
  CDropSource* source = nullptr;
  uint32_t effect = plat::ole::DROPEFFECT_NONE;
  if (data->Init(&entries)) {
    source = CreateDropSource(data);
    // A cancelled or failed drag counts as no effect, whatever DoDragDrop wrote, so that the entry
    // is not removed below as if its file had been moved.
    if (plat::ole::DoDragDrop(data, source, data->AllowedEffects(), &effect) != plat::ole::DRAGDROP_S_DROP)
      effect = plat::ole::DROPEFFECT_NONE;
  }
  if (source)
    (void)source->Release();
  (void)data->Release();
  // The removal below takes the entry out of the sequence; its false argument leaves the window
  // size and the full-screen state alone if that was the last one.
  m_lastDropEffect = effect;
  // Moved elsewhere: the file has left this folder.
  if (effect == plat::ole::DROPEFFECT_MOVE)
    RemoveCurrent(false);
}

}  // namespace viewer
