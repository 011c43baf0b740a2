// The viewer's data transfer of entries: the data object of dragged entries with its format
// enumerator (CF_HDROP, and the "InShellDragLoop" value a drop source sets), the drop source,
// and the clipboard copy of the current image (CF_DIB, CF_ENHMETAFILE, CF_HDROP and
// "Preferred DropEffect").
#pragma once

#include <plat/ole.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/folder.h"
#include "viewer/shell_util.h"

namespace viewer {

inline constexpr uint16_t kCfEnhMetafile = 14;
inline constexpr plat::com::HRESULT STG_E_MEDIUMFULL = plat::com::hr(0x80030070);
inline constexpr plat::com::HRESULT DATA_S_SAMEFORMATETC = 0x00040130;

class DirEntriesDataObject final : public plat::ole::IDataObject {
 public:
  // A new object with one reference.
  static DirEntriesDataObject* Create();

  plat::com::HRESULT QueryInterface(const plat::com::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  plat::com::HRESULT GetData(const plat::ole::FORMATETC* format, plat::ole::STGMEDIUM* medium) override;
  plat::com::HRESULT GetDataHere(const plat::ole::FORMATETC* format, plat::ole::STGMEDIUM* medium) override;
  plat::com::HRESULT QueryGetData(const plat::ole::FORMATETC* format) override;
  plat::com::HRESULT GetCanonicalFormatEtc(const plat::ole::FORMATETC* in, plat::ole::FORMATETC* out) override;
  plat::com::HRESULT SetData(const plat::ole::FORMATETC* format, plat::ole::STGMEDIUM* medium,
                             plat::BOOL release) override;
  plat::com::HRESULT EnumFormatEtc(uint32_t direction, plat::ole::IEnumFORMATETC** out) override;
  plat::com::HRESULT DAdvise(plat::ole::FORMATETC*, uint32_t, plat::com::IUnknown*, uint32_t*) override;
  plat::com::HRESULT DUnadvise(uint32_t) override;
  plat::com::HRESULT EnumDAdvise(plat::com::IUnknown**) override;

  // The entries (borrowed: the caller keeps them while the drag lasts); false for none.
  bool Init(DirTable* entries);
  uint32_t AllowedEffects() const { return m_allowedEffects; }
  int32_t inShellDragLoop() const { return m_inShellDragLoop; }
  bool hasShellDataObject() const { return m_shell != nullptr; }

 private:
  DirEntriesDataObject() = default;
  ~DirEntriesDataObject();

  std::atomic<int32_t> m_references{1};
  DirTable* m_entries = nullptr;
  plat::ole::IDataObject* m_shell = nullptr;
  uint32_t m_allowedEffects = 0;
  int32_t m_inShellDragLoop = 1;
  bool m_cancelled = false;
};

// The one format of a data object without the shell's: CF_HDROP in global memory.
class DirEntriesEnumFORMATETC final : public plat::ole::IEnumFORMATETC {
 public:
  static DirEntriesEnumFORMATETC* Create(uint32_t position = 0);
  plat::com::HRESULT QueryInterface(const plat::com::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  plat::com::HRESULT Next(uint32_t count, plat::ole::FORMATETC* out, uint32_t* fetched) override;
  plat::com::HRESULT Skip(uint32_t count) override;
  plat::com::HRESULT Reset() override;
  plat::com::HRESULT Clone(plat::ole::IEnumFORMATETC** out) override;

 private:
  explicit DirEntriesEnumFORMATETC(uint32_t position) : m_position(position) {}
  ~DirEntriesEnumFORMATETC() = default;
  std::atomic<int32_t> m_references{1};
  uint32_t m_position = 0;
};

class CDropSource final : public plat::ole::IDropSource {
 public:
  plat::com::HRESULT QueryInterface(const plat::com::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Escape cancels; a held button goes on; released, the data object hears that the drop is
  // about to happen ("InShellDragLoop" 0) and the drop follows.
  plat::com::HRESULT QueryContinueDrag(plat::BOOL escapePressed, uint32_t keyState) override;
  plat::com::HRESULT GiveFeedback(uint32_t effect) override;

 private:
  friend CDropSource* CreateDropSource(plat::ole::IDataObject* data);
  explicit CDropSource(plat::ole::IDataObject* data) : m_data(data) {}
  ~CDropSource() = default;
  std::atomic<int32_t> m_references{1};
  plat::ole::IDataObject* m_data;  // not counted
};

// A drop source with one reference for the data object.
CDropSource* CreateDropSource(plat::ole::IDataObject* data);

// The registered format of the drop source's notice.
plat::UINT InShellDragLoopFormat();

// Rotation flags of a copy and of the wallpaper.
namespace rotate_flag {
inline constexpr uint32_t kLeft = 2, kRight = 4, kHalf = 8;
}

// Puts the image's page (the selection of it, inclusive image coordinates, when given; decoded
// into the box when given) on the clipboard with its file; false when nothing was placed.
bool CopyImageToClipboard(Image* image, int32_t page, const ViewerRect* selection, const ViewerPoint* box,
                          const char* instance, plat::HWND window, uint32_t rotation);

// The shell's context menu of the files (one folder's entries, or drive roots) at the screen
// point; the chosen command is carried out. False when the menu could not be had or the last
// shell call failed.
bool ShowShellContextMenu(plat::HWND window, const std::vector<std::string>& paths, int32_t x, int32_t y);

// Adds the strings the folder model, the copy, the open dialog and the wallpaper show, and the
// open dialog's template (500), to a program's resources.
void addFolderResources(plat::ui::ResourceTable* table);

}  // namespace viewer
