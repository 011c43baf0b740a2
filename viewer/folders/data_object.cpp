// The data object of dragged entries, its enumerator, the drop source and the clipboard copy.
#include "viewer/data_object.h"

#include <plat/ascii.h>
#include <plat/bytes.h>
#include <plat/files.h>
#include <plat/gdi.h>
#include <plat/shell_namespace.h>
#include <plat/ui.h>
#include <plat/ui_model.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "viewer/dib_gdi.h"
#include "viewer/progress_dialog.h"
#include "viewer/shell_items.h"

namespace viewer {

namespace ole = plat::ole;
namespace com = plat::com;
using com::HRESULT;

namespace {

// The index -1 stands for the whole content. The enumerator hands out this one entry, and GetData
// matches it by format and storage type.
constexpr ole::FORMATETC kHdropFormat{ole::CF_HDROP, nullptr, ole::DVASPECT_CONTENT, -1, ole::TYMED_HGLOBAL};

// The fallback is used when the string cannot be loaded, so callers get usable text even with a
// null instance.
std::string text(const char* instance, int id, const char* fallback) {
  return plat::ui::loadString(instance ? instance : "", id).value_or(fallback);
}

// A DROPFILES block of 8-bit names: the 20-byte header, each name with its zero, one more zero.
ole::HGLOBAL dropFilesBlock(uint32_t flags, const std::vector<std::string>& paths) {
  // The extra byte is the zero that ends the list. For names of 4 and 5 characters the size is 20
  // + 1 + 5 + 6 = 32.
  size_t size = ole::kDropFilesHeaderBytes + 1;
  for (const auto& p : paths)
    size += p.size() + 1;
  // Zeroed memory is required: the loop below copies only the characters, so the zero after each
  // name and the final one come from this allocation.
  const ole::HGLOBAL block = ole::GlobalAlloc(flags | ole::GMEM_ZEROINIT, size);
  auto* bytes = static_cast<uint8_t*>(ole::GlobalLock(block));
  if (!bytes)
    return 0;
  plat::storeLe32(bytes, uint32_t(ole::kDropFilesHeaderBytes));  // the point, fNC and fWide stay 0
  size_t at = ole::kDropFilesHeaderBytes;
  for (const auto& p : paths) {
    std::memcpy(bytes + at, p.data(), p.size());
    // Stepping one past the name leaves its terminating zero in place.
    at += p.size() + 1;
  }
  (void)ole::GlobalUnlock(block);
  return block;
}

// QueryInterface of an object that gives out one interface besides IUnknown.
template <class Interface, class Object>
HRESULT queryOne(Object& object, const com::IID& iid, const com::IID& own, void** out) {
  if (!out)
    return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == own) {
    *out = static_cast<Interface*>(&object);
    // The caller receives a counted reference and must release it. For an interface that is not
    // supported, *out is set to null and no reference is taken.
    object.AddRef();
    return com::S_OK;
  }
  *out = nullptr;
  return com::E_NOINTERFACE;
}

}  // namespace

// The name is registered on the first call and the id kept, so the drop source and the data object
// compare the same value.
plat::UINT InShellDragLoopFormat() {
  static const plat::UINT format = ole::RegisterClipboardFormat("InShellDragLoop");
  return format;
}

// ---- DirEntriesDataObject ----

DirEntriesDataObject* DirEntriesDataObject::Create() { return new DirEntriesDataObject(); }

// The shell's data object was obtained with a reference in Init, and this gives it back. Without a
// shell object there is nothing to release.
DirEntriesDataObject::~DirEntriesDataObject() {
  if (m_shell)
    m_shell->Release();
}

HRESULT DirEntriesDataObject::QueryInterface(const com::IID& iid, void** out) {
  return queryOne<ole::IDataObject>(*this, iid, ole::IID_IDataObject, out);
}

uint32_t DirEntriesDataObject::AddRef() { return uint32_t(++m_references); }

uint32_t DirEntriesDataObject::Release() {
  // The object deletes itself through the lambda, so it must live on the heap, as Create makes it,
  // and must not be used after its last release.
  return com::releaseReference(m_references, [this] { delete this; });
}

// Chooses between two ways of serving the data. If all entries lie in one real folder and the
// shell can parse each name, the shell's own data object is kept and answers most calls. Otherwise
// m_shell stays unset and this object offers a CF_HDROP list built from the entries. Either way
// the result is true; only a null or empty table is refused.
bool DirEntriesDataObject::Init(DirTable* entries) {
  if (!entries || entries->count() == 0)
    return false;
  m_entries = entries;
  // Starts with all three effects and only narrows them: a single entry whose folder cannot be
  // modified removes the move for the whole drag.
  m_allowedEffects = ole::DROPEFFECT_COPY | ole::DROPEFFECT_MOVE | ole::DROPEFFECT_LINK;
  bool oneFolder = true, makeShell = true;
  std::string first;
  for (int32_t i = 0; i < entries->count(); ++i) {
    DirEntry* e = entries->Get(i);
    std::string folder;
    if (VFolder* f = e->folder()) {
      if (!f->CanModify())
        m_allowedEffects &= ~ole::DROPEFFECT_MOVE;
      if (f->IsVirtual()) {
        m_allowedEffects &= ~ole::DROPEFFECT_LINK;
        makeShell = false;
        // Skipping the folder comparison does no harm here, because makeShell is already false and
        // rules out the shell object whatever oneFolder says.
        continue;
      }
      folder = f->path();
    } else {
      // An entry without a folder carries its full path in its name, so the folder is cut from
      // that.
      folder = FolderOfPath(e->name).value_or("");
    }
    if (i == 0)
      first = folder;
    else if (!plat::equalNoCase(folder, first))
      oneFolder = false;
  }
  if (oneFolder && makeShell) {
    // Every name must parse in the folder for the shell to hand out its data object of them.
    if (auto shellFolder = ShellFolderOfPath(first)) {
      std::vector<ItemIdList> items;
      for (int32_t i = 0; i < entries->count(); ++i) {
        DirEntry* e = entries->Get(i);
        // The name must be relative to the folder being parsed in: an entry with a folder already
        // has such a name, the others are reduced to their file part.
        auto item = ParseInFolder(*shellFolder, e->folder() ? e->name : std::string(FilePart(e->name)));
        if (!item)
          break;
        items.push_back(std::move(*item));
      }
      void* shell = nullptr;
      // The loop stops at the first name that does not parse, so a shorter list than the table
      // means failure and the shell is not asked.
      if (int32_t(items.size()) == entries->count() &&
          shellFolder->getUIObjectOf(0, items, ole::IID_IDataObject, &shell) == com::S_OK)
        m_shell = static_cast<ole::IDataObject*>(shell);
    }
  }
  return true;
}

HRESULT DirEntriesDataObject::GetData(const ole::FORMATETC* format, ole::STGMEDIUM* medium) {
  if (m_shell)
    return m_shell->GetData(format, medium);
  if (!format || !medium)
    return com::E_INVALIDARG;
  // tymed is a set of bits: a caller that accepts several storage types is served as long as
  // global memory is among them.
  if (format->cfFormat != ole::CF_HDROP || !(format->tymed & ole::TYMED_HGLOBAL))
    return ole::DV_E_FORMATETC;
  if (!m_entries || m_entries->count() == 0)
    return com::E_FAIL;
  std::unique_ptr<ProgressDialog> progress;
  DirEntry* firstEntry = m_entries->Get(0);
  // Entries of a virtual folder may take time to turn into files, so progress is shown, but not
  // while the drag loop flag is set. CDropSource clears that flag just before the drop. Only the
  // first entry decides.
  if (m_inShellDragLoop == 0 && firstEntry->folder() && firstEntry->folder()->IsVirtual()) {
    progress = std::make_unique<ProgressDialog>();
    if (progress->Create(FolderResources(), 0, 100))
      progress->EnableCancel(false);
    else
      progress.reset();
  }
  const int32_t count = m_entries->count();
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i) {
    DirEntry* e = m_entries->Get(i);
    std::string path;
    bool got = false;
    if (progress) {
      progress->SetMessage(e->GetDisplayName().c_str());
      // Each entry gets an equal share of the bar: the third of four covers 200 to 300 out of 400.
      progress->SetSubRange(i * 100, (i + 1) * 100, count * 100);
      if (!progress->PumpMessages()) {
        // Kept in the object and not just in this call, since QueryGetData also reports the
        // cancelled state.
        m_cancelled = true;
        break;
      }
      got = e->GetFilePath(path, 0, &ProgressDialog::ProgressCallback, progress.get());
    } else {
      got = e->GetFilePath(path, 2, nullptr, nullptr);
    }
    // A path that cannot be had (or would not fit a list) fails the whole list.
    if (!got || path.empty() || path.size() > 259)
      return com::E_FAIL;
    paths.push_back(std::move(path));
  }
  if (progress)
    progress->Close();
  if (m_cancelled)
    return STG_E_MEDIUMFULL;
  const ole::HGLOBAL block = dropFilesBlock(ole::GMEM_FIXED, paths);
  if (!block)
    return com::E_OUTOFMEMORY;
  medium->tymed = ole::TYMED_HGLOBAL;
  medium->hGlobal = block;
  // With no release object given, the receiver owns the block and frees it through
  // ReleaseStgMedium.
  medium->pUnkForRelease = nullptr;
  return com::S_OK;
}

HRESULT DirEntriesDataObject::GetDataHere(const ole::FORMATETC*, ole::STGMEDIUM*) { return com::E_NOTIMPL; }

HRESULT DirEntriesDataObject::QueryGetData(const ole::FORMATETC* format) {
  if (format && format->cfFormat == InShellDragLoopFormat())
    (void)plat::MessageBeep(0xFFFFFFFFu);
  if (m_shell)
    return m_shell->QueryGetData(format);
  // After a cancelled transfer the answer is the same error GetData gave, so the format is no
  // longer reported as available.
  if (format && format->cfFormat == ole::CF_HDROP)
    return m_cancelled ? STG_E_MEDIUMFULL : com::S_OK;
  return ole::DV_E_FORMATETC;
}

HRESULT DirEntriesDataObject::GetCanonicalFormatEtc(const ole::FORMATETC* in, ole::FORMATETC* out) {
  if (m_shell)
    return m_shell->GetCanonicalFormatEtc(in, out);
  if (!in || !out)
    return com::E_INVALIDARG;
  *out = *in;
  out->ptd = nullptr;
  // Tells the caller that the output describes the same data as the input, so there is no point in
  // asking for both.
  return DATA_S_SAMEFORMATETC;
}

// Accepts only the drag loop flag. On an error return the medium stays with the caller, whatever
// release says.
HRESULT DirEntriesDataObject::SetData(const ole::FORMATETC* format, ole::STGMEDIUM* medium, plat::BOOL release) {
  if (!format || format->cfFormat != InShellDragLoopFormat())
    return ole::DV_E_FORMATETC;
  if (!medium || medium->tymed != ole::TYMED_HGLOBAL)
    return ole::DV_E_TYMED;
  const std::vector<uint8_t> bytes = ole::globalBytes(medium->hGlobal);
  // The value is a little-endian 32-bit number, so bytes 01 00 00 00 set the flag to 1. A shorter
  // block leaves the flag unchanged and still succeeds.
  if (bytes.size() >= 4)
    m_inShellDragLoop = int32_t(plat::loadLe32(bytes.data()));
  // A nonzero release passes ownership of the medium to this object, so it is freed after the
  // value has been read. CDropSource passes 0 and frees its own block.
  if (release)
    ole::ReleaseStgMedium(medium);
  return com::S_OK;
}

HRESULT DirEntriesDataObject::EnumFormatEtc(uint32_t direction, ole::IEnumFORMATETC** out) {
  if (m_shell)
    return m_shell->EnumFormatEtc(direction, out);
  if (!out)
    return com::E_POINTER;
  *out = DirEntriesEnumFORMATETC::Create();
  return com::S_OK;
}

HRESULT DirEntriesDataObject::DAdvise(ole::FORMATETC*, uint32_t, com::IUnknown*, uint32_t*) {
  return ole::OLE_E_ADVISENOTSUPPORTED;
}
HRESULT DirEntriesDataObject::DUnadvise(uint32_t) { return ole::OLE_E_ADVISENOTSUPPORTED; }
HRESULT DirEntriesDataObject::EnumDAdvise(com::IUnknown**) { return ole::OLE_E_ADVISENOTSUPPORTED; }

// ---- DirEntriesEnumFORMATETC ----

DirEntriesEnumFORMATETC* DirEntriesEnumFORMATETC::Create(uint32_t position) {
  return new DirEntriesEnumFORMATETC(position);
}

HRESULT DirEntriesEnumFORMATETC::QueryInterface(const com::IID& iid, void** out) {
  return queryOne<ole::IEnumFORMATETC>(*this, iid, ole::IID_IEnumFORMATETC, out);
}

uint32_t DirEntriesEnumFORMATETC::AddRef() { return uint32_t(++m_references); }

uint32_t DirEntriesEnumFORMATETC::Release() {
  return com::releaseReference(m_references, [this] { delete this; });
}

HRESULT DirEntriesEnumFORMATETC::Next(uint32_t count, ole::FORMATETC* out, uint32_t* fetched) {
  // Cleared first so that the early returns below report that nothing was fetched.
  if (fetched)
    *fetched = 0;
  if (count == 0)
    return com::S_OK;
  if (m_position + count > 1 || !out)
    return com::S_FALSE;
  out[0] = kHdropFormat;
  m_position += count;
  if (fetched)
    *fetched = count;
  return com::S_OK;
}

HRESULT DirEntriesEnumFORMATETC::Skip(uint32_t count) {
  if (count == 0)
    return com::S_OK;
  if (count == 1)
    ++m_position;
  return com::S_FALSE;
}

HRESULT DirEntriesEnumFORMATETC::Reset() {
  m_position = 0;
  return com::S_OK;
}

// The copy starts at the current position, and from then on the two enumerators advance
// independently.
HRESULT DirEntriesEnumFORMATETC::Clone(ole::IEnumFORMATETC** out) {
  if (!out)
    return com::E_POINTER;
  *out = Create(m_position);
  return com::S_OK;
}

// ---- CDropSource ----

CDropSource* CreateDropSource(ole::IDataObject* data) { return new CDropSource(data); }

HRESULT CDropSource::QueryInterface(const com::IID& iid, void** out) {
  return queryOne<ole::IDropSource>(*this, iid, ole::IID_IDropSource, out);
}

uint32_t CDropSource::AddRef() { return uint32_t(++m_references); }

uint32_t CDropSource::Release() {
  return com::releaseReference(m_references, [this] { delete this; });
}

// Escape is tested first, so it cancels even with a button still down. Otherwise either button
// keeps the drag going, and the drop comes once both are up.
HRESULT CDropSource::QueryContinueDrag(plat::BOOL escapePressed, uint32_t keyState) {
  if (escapePressed)
    return ole::DRAGDROP_S_CANCEL;
  if (keyState & (plat::mk::kLButton | plat::mk::kRButton))
    return com::S_OK;
  if (m_data) {
    ole::FORMATETC format{uint16_t(InShellDragLoopFormat()), nullptr, ole::DVASPECT_CONTENT, -1, ole::TYMED_HGLOBAL};
    // Four zeroed bytes are the flag value 0. Setting it before the drop lets GetData show its
    // progress dialog while the target fetches the files.
    ole::STGMEDIUM medium{ole::TYMED_HGLOBAL, ole::GlobalAlloc(ole::GMEM_FIXED | ole::GMEM_ZEROINIT, 4), nullptr};
    (void)m_data->SetData(&format, &medium, 0);
    (void)ole::GlobalFree(medium.hGlobal);
  }
  return ole::DRAGDROP_S_DROP;
}

// Leaves the choice of cursor for each effect to OLE.
HRESULT CDropSource::GiveFeedback(uint32_t) { return ole::DRAGDROP_S_USEDEFAULTCURSORS; }

// ---- the clipboard copy ----

bool CopyImageToClipboard(Image* image, int32_t page, const ViewerRect* selection, const ViewerPoint* box,
                          const char* instance, plat::HWND window, uint32_t rotation) {
  if (!window || !image)
    return false;
  std::unique_ptr<Image> own;
  // An image with a named source is opened again from its file, so decoding and detaching the
  // bitmap below do not disturb the caller's object. Without a name the caller's image itself is
  // used.
  const char* fileName = image->source() ? image->source()->GetName(nullptr) : nullptr;
  if (fileName && *fileName) {
    own = std::make_unique<Image>(image->plugins(), fileName);
    image = own.get();
  }
  if (!image->LoadInfo())
    return false;
  const bool quarter = (rotation & (rotate_flag::kLeft | rotate_flag::kRight)) != 0;
  int32_t width = image->GetImageWidth(page), height = image->GetImageHeight(page);
  // The selection is given in the turned picture, so its limits must be too: a 300 x 200 image
  // turned a quarter is checked as 200 x 300.
  if (quarter)
    std::swap(width, height);
  // Right and bottom are the last pixels included, so for a width of 100 the largest right is 99.
  // Left must be below right, which refuses a selection one pixel wide.
  if (selection && !(selection->left >= 0 && selection->top >= 0 && selection->left < selection->right &&
                     selection->top < selection->bottom && selection->right < width && selection->bottom < height))
    return false;

  ProgressDialog dialog;
  const bool shown = dialog.Create(instance, window, 500);
  if (shown) {
    dialog.SetCaption(text(instance, 1117, "Copy").c_str());
    dialog.SetMessage(text(instance, 1118, "Copying the image to the clipboard...").c_str());
  }
  // The first letter goes in the lowest byte, which gives 0x464947.
  constexpr PlugInFormatTag kGif = 'G' | 'I' << 8 | 'F' << 16;
  if (image->GetFormatTag() != kGif)
    (void)image->SetCurrentPage(page);
  DecodeRequest request;
  if (box) {
    request.maxWidth = box->x;
    request.maxHeight = box->y;
  }
  request.progress = shown ? &ProgressDialog::ProgressCallback : nullptr;
  request.context = shown ? &dialog : nullptr;
  if (!image->Decode(request)) {
    // A cancel counts as handled and not as an error: the result is true, no message appears, and
    // the clipboard keeps its old content.
    if (shown && dialog.cancelled())
      return true;
    dialog.Hide();
    char message[300];
    std::snprintf(message, sizeof message, text(instance, 1005, "Copy image failed, rc=%d").c_str(),
                  int(image->status()));
    (void)plat::MessageBox(window, message, text(instance, 1117, "Copy").c_str(), 0);
    return false;
  }

  // A handle left at 0 means that format is not available, and both the cleanup and the placing
  // below skip it.
  ole::HGLOBAL dib = 0, metafile = 0, hdrop = 0;
  // Clipboard memory has to be movable, unlike the fixed block GetData returns. The list names the
  // whole file, whatever page, selection or rotation was asked for.
  if (fileName && *fileName)
    hdrop = dropFilesBlock(ole::GMEM_MOVEABLE, {WindowsPathOf(fileName)});
  if (BitmapHandle bitmap = image->DetachBitmap(-1)) {
    plat::gdi::Bitmap turned;
    // Points at the newest stage of the picture: the decoded, the turned or the cut-out bitmap.
    // The bitmaps it can point at stay alive until the record has been made from it.
    plat::gdi::Bitmap* source = bitmap.get();
    // A left turn is expressed as 270 degrees in the direction in which a right turn is 90. The
    // half turn is tested first and wins over the others.
    const int angle = rotation & rotate_flag::kHalf    ? 180
                      : rotation & rotate_flag::kLeft  ? 270
                      : rotation & rotate_flag::kRight ? 90
                                                       : 0;
    if (angle) {
      if (auto r = RotateDibSection(*bitmap, angle)) {
        turned = std::move(*r);
        source = &turned;
      }
    }
    std::optional<plat::gdi::Bitmap> part;
    if (selection) {
      // Both corners are included, hence the added 1: from 10 to 19 is a width of 10.
      part = CopyBitmapPart(*source, selection->left, selection->top, selection->right - selection->left + 1,
                            selection->bottom - selection->top + 1);
      if (part)
        source = &*part;
    }
    if (std::unique_ptr<Dib> record = CreateDibFromSection(*source)) {
      // CF_DIB expects the header, the colours and the pixels in one continuous block.
      const std::vector<uint8_t> packed = PackDib(*record);
      dib = ole::GlobalAlloc(ole::GMEM_MOVEABLE, packed.size());
      if (void* p = ole::GlobalLock(dib)) {
        std::memcpy(p, packed.data(), packed.size());
        (void)ole::GlobalUnlock(dib);
      }
    }
  }
  if (MetafileHandle m = image->GetMetafile(-1)) {
    const std::vector<uint8_t> bytes = m->write();
    metafile = ole::globalFromBytes(bytes.data(), bytes.size());
  }
  // Opened only after all decoding is done, so other programs are not kept from the clipboard
  // meanwhile and an earlier failure leaves its content alone.
  if (!ole::OpenClipboard(window)) {
    // Nothing has been handed over yet, so the blocks still belong to this function. Once
    // SetClipboardData accepts one, the system owns it and it must not be freed here.
    for (ole::HGLOBAL h : {dib, metafile, hdrop})
      if (h)
        (void)ole::GlobalFree(h);
    return false;
  }
  (void)ole::EmptyClipboard();
  bool placed = false;
  if (dib)
    placed = ole::SetClipboardData(ole::CF_DIB, dib) != 0;
  if (metafile)
    placed = ole::SetClipboardData(kCfEnhMetafile, metafile) != 0;
  if (hdrop)
    placed = ole::SetClipboardData(ole::CF_HDROP, hdrop) != 0;
  // Tells a program that pastes the file list to copy the file and not move it. The effect is
  // stored as a little-endian 32-bit value, 01 00 00 00 for a copy.
  uint8_t effect[4];
  plat::storeLe32(effect, ole::DROPEFFECT_COPY);
  (void)ole::SetClipboardData(ole::RegisterClipboardFormat("Preferred DropEffect"),
                              ole::globalFromBytes(effect, sizeof effect));
  (void)ole::CloseClipboard();
  return placed;
}

// ---- the shell's context menu ----

bool ShowShellContextMenu(plat::HWND window, const std::vector<std::string>& paths, int32_t x, int32_t y) {
  if (paths.empty())
    return false;
  const auto list = ParsePath(paths.front());
  // The parent folder comes from the first path with its last item removed. The other paths must
  // parse in that same folder, or no menu is shown.
  const auto folder = list ? BindToFolder(SplitLastItem(*list, nullptr)) : std::nullopt;
  if (!folder)
    return false;
  // A root has no file part to parse, so its whole path is used as the name.
  const bool root = IsRootPath(paths.front());
  std::vector<ItemIdList> items;
  for (const std::string& path : paths) {
    auto item = ParseInFolder(*folder, root ? std::string_view(path) : FilePart(path));
    if (!item)
      return false;
    items.push_back(std::move(*item));
  }
  void* object = nullptr;
  if (folder->getUIObjectOf(window, items, plat::shell::ns::IID_IContextMenu, &object) != com::S_OK)
    return false;
  auto* menu = static_cast<plat::shell::ns::IContextMenu*>(object);
  plat::ui::Menu popup;
  // Commands are numbered from 1, which keeps 0 free to mean that the menu was closed without a
  // choice.
  HRESULT hr = menu->QueryContextMenu(&popup, 0, 1, 0x7FFF, plat::shell::ns::CMF_EXPLORE);
  if (hr >= 0) {
    const int chosen =
        plat::ui::trackPopupMenu(popup, plat::ui::tpm::kReturnCmd | plat::ui::tpm::kRightButton, x, y, window);
    if (chosen > 0) {
      plat::shell::ns::CMINVOKECOMMANDINFO info;
      info.hwnd = window;
      // The shell wants the offset from the first command id, carried in the pointer itself and
      // not as a string: choosing command 1 passes 0.
      info.lpVerb = reinterpret_cast<const char*>(uintptr_t(chosen - 1));
      info.nShow = 1;  // SW_SHOWNORMAL
      // A command handler may change the process's current directory, so it is saved here and put
      // back after the call.
      const auto saved = plat::files::currentDirectory();
      hr = menu->InvokeCommand(&info);
      (void)plat::files::setCurrentDirectory(saved);
    }
  }
  menu->Release();
  // Closing the menu without a choice still counts as success, since hr then holds the result of
  // QueryContextMenu. After a choice it holds that of InvokeCommand.
  return hr >= 0;
}

}  // namespace viewer
