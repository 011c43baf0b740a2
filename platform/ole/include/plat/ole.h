// OLE data transfer of the machine: global memory blocks, the clipboard shared by every process
// (the OpenClipboard family and registered formats), data objects with OleSetClipboard and
// OleGetClipboard, drop targets and DoDragDrop between windows of any process, and CF_HDROP
// file lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/window.h"

namespace plat::ole {

using com::HRESULT;
using com::IID;
using com::IUnknown;

// --- Global memory ---

// A movable block of this process: a handle, never an address (0 is none).
using HGLOBAL = uintptr_t;
inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
// The largest block, as the clipboard and a drag carry them.
inline constexpr size_t kMaxGlobalBytes = 16u << 20;

// A block of `bytes` (zero-filled); 0 with ERROR_NOT_ENOUGH_MEMORY over kMaxGlobalBytes.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
// The block's bytes (non-null, even for size 0), counted locks; null for an unknown handle.
void* GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);
// 0 for an unknown handle.
size_t GlobalSize(HGLOBAL h);
// 0 on success; the handle back (ERROR_INVALID_HANDLE) when it is not open.
HGLOBAL GlobalFree(HGLOBAL h);
// A new block with the bytes, and a copy of a block's bytes (empty for an unknown handle).
HGLOBAL globalFromBytes(const void* bytes, size_t size);
std::vector<uint8_t> globalBytes(HGLOBAL h);

// --- The clipboard, one for the machine ---

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
// Registered formats are numbered from here, the same in every process of the machine.
inline constexpr UINT kFirstRegisteredFormat = 0xC000;
// What the clipboard holds at most: formats, and bytes in all.
inline constexpr size_t kMaxClipboardFormats = 64;
inline constexpr size_t kMaxClipboardBytes = kMaxGlobalBytes;

// The machine-wide number of a format name (1 to 255 characters, compared without regard to
// case); 0 with ERROR_INVALID_PARAMETER for a bad name, ERROR_NOT_ENOUGH_MEMORY when the
// 16,384 numbers are used up.
UINT RegisterClipboardFormat(const char* name);
// The name of a registered format into out (at most max - 1 characters and a zero), and its
// length; 0 for a standard or unknown format.
int GetClipboardFormatName(UINT format, char* out, int max);

// Opens the clipboard for the calling thread (the window may be 0). False with
// ERROR_ACCESS_DENIED while another thread of any process has it open.
BOOL OpenClipboard(HWND owner);
// Puts what the opener set in place for every process at once, and lets others open it.
// False with ERROR_CLIPBOARD_NOT_OPEN when this thread has not opened it.
BOOL CloseClipboard();
// Clears the clipboard (seen by others at CloseClipboard). Needs it open.
BOOL EmptyClipboard();
// Sets a format's data; the clipboard takes the block and frees it. Returns the block, or 0 with
// ERROR_CLIPBOARD_NOT_OPEN, ERROR_INVALID_HANDLE (no such block: 0 asks for delayed rendering,
// which is not offered), ERROR_INVALID_PARAMETER (format 0) or ERROR_NOT_ENOUGH_MEMORY (past
// the clipboard's bounds).
HGLOBAL SetClipboardData(UINT format, HGLOBAL data);
// The data of a format as a block the clipboard owns until CloseClipboard; 0 when the format
// is not there or the clipboard is not open by this thread.
HGLOBAL GetClipboardData(UINT format);
// Whether the clipboard holds a format; needs no open.
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
// The format after `format` (0: the first) in the order they were set; 0 after the last.
UINT EnumClipboardFormats(UINT format);

// --- Data objects ---

inline constexpr HRESULT DV_E_FORMATETC = com::hr(0x80040064);
inline constexpr HRESULT DV_E_TYMED = com::hr(0x80040069);
inline constexpr HRESULT CLIPBRD_E_CANT_OPEN = com::hr(0x800401D0);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = com::hr(0x80040003);
inline constexpr uint32_t TYMED_HGLOBAL = 1;
inline constexpr uint32_t DVASPECT_CONTENT = 1;
inline constexpr uint32_t DATADIR_GET = 1;

constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct FORMATETC {
  uint16_t cfFormat = 0;
  void* ptd = nullptr;
  uint32_t dwAspect = DVASPECT_CONTENT;
  int32_t lindex = -1;
  uint32_t tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
  uint32_t tymed = 0;
  HGLOBAL hGlobal = 0;
  IUnknown* pUnkForRelease = nullptr;
};
// Frees the medium's block (or releases pUnkForRelease instead) and clears it.
void ReleaseStgMedium(STGMEDIUM* medium);

struct IEnumFORMATETC : IUnknown {
  virtual HRESULT Next(uint32_t count, FORMATETC* out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

// Advise sinks are not offered: the three advise slots answer OLE_E_ADVISENOTSUPPORTED.
struct IDataObject : IUnknown {
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(uint32_t direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, uint32_t flags, IUnknown* sink, uint32_t* connection) = 0;
  virtual HRESULT DUnadvise(uint32_t connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** out) = 0;
};

// A data object of the library holding each format's bytes (TYMED_HGLOBAL, DVASPECT_CONTENT),
// in the order given; SetData adds or replaces a format. Its count starts at 1.
struct FormatData {
  UINT format = 0;
  std::vector<uint8_t> bytes;
};
IDataObject* createDataObject(std::vector<FormatData> formats);

// OleInitialize: the thread's COM initialisation in the apartment model.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// Puts every format the object enumerates (DATADIR_GET, TYMED_HGLOBAL) on the clipboard at once;
// null empties it. CLIPBRD_E_CANT_OPEN while another thread has it open; the object's own
// failure otherwise, leaving the clipboard as it was. The object is not kept.
HRESULT OleSetClipboard(IDataObject* data);
// A data object holding what the clipboard holds now; E_POINTER for a null out,
// CLIPBRD_E_CANT_OPEN while another thread has it open.
HRESULT OleGetClipboard(IDataObject** out);

// --- Drag and drop ---

inline constexpr uint32_t DROPEFFECT_NONE = 0;
inline constexpr uint32_t DROPEFFECT_COPY = 1;
inline constexpr uint32_t DROPEFFECT_MOVE = 2;
inline constexpr uint32_t DROPEFFECT_LINK = 4;
inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = com::hr(0x80040100);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = com::hr(0x80040101);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = com::hr(0x80040102);

struct POINTL {
  int32_t x = 0, y = 0;
};

struct IDropSource : IUnknown {
  // DRAGDROP_S_DROP, DRAGDROP_S_CANCEL or S_OK (go on), for the keys (MK_* of plat::mk) held.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, uint32_t keyState) = 0;
  virtual HRESULT GiveFeedback(uint32_t effect) = 0;
};

struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject* data, uint32_t keyState, POINTL point, uint32_t* effect) = 0;
  virtual HRESULT DragOver(uint32_t keyState, POINTL point, uint32_t* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, uint32_t keyState, POINTL point, uint32_t* effect) = 0;
};

// Makes a window of this process a drop target of every process; the target is held (AddRef)
// until RevokeDragDrop. E_INVALIDARG for a null target, DRAGDROP_E_INVALIDHWND for a window
// that is not this process's, DRAGDROP_E_ALREADYREGISTERED for a second registration.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
// DRAGDROP_E_NOTREGISTERED for a window without a target. Must be called on the registering
// thread, whose messages carry a drag to the target.
HRESULT RevokeDragDrop(HWND window);

// One step of the pointer during a drag: over a window (0: none), at a point of the screen,
// with keys held (mk::kLButton while dragging) and whether Escape was pressed. A drag runs its
// steps in order; after the last the button is released.
struct DragStep {
  HWND window = 0;
  POINTL point;
  uint32_t keyState = mk::kLButton;
  bool escape = false;
};
// The pointer's path for the next DoDragDrop of the calling process, given by the display
// front end or a test (the user interface model's input).
void queueDragSteps(std::vector<DragStep> steps);

// Runs a drag of `data` along the queued steps, asking the source at each (QueryContinueDrag,
// then GiveFeedback with the target's effect) and telling the drop targets of the windows it
// passes, in this process or another (whose target gets a data object holding the formats of
// `data`, at most kMaxClipboardFormats and kMaxGlobalBytes in all). DRAGDROP_S_DROP with
// *effect the target's answer, or DRAGDROP_S_CANCEL with *effect DROPEFFECT_NONE (no steps
// queued is a drag the user gave up). E_INVALIDARG for null arguments or no allowed effect.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, uint32_t okEffects, uint32_t* effect);

// A drop that comes from outside the machine's windows (a person's drag from another program of
// the display, which the display front end hands over): the formats are dropped on the window at
// the point, as a drag of this process that enters the window and is released there. The effect
// is the target's within okEffects; DRAGDROP_S_DROP, or DRAGDROP_S_CANCEL when the window has no
// drop target or its target refused.
HRESULT dropOnWindow(HWND window, std::vector<FormatData> formats, POINTL point, uint32_t keyState, uint32_t okEffects,
                     uint32_t* effect);

// --- File lists (CF_HDROP) ---

using HDROP = HGLOBAL;
// The DROPFILES record, then the names, each ended by a zero, then one more zero:
//   offset 0  u32 pFiles (offset of the names, 20)   offset 4 i32 pt.x   offset 8 i32 pt.y
//   offset 12 u32 fNC (1: point is in the non-client area)
//   offset 16 u32 fWide (0: ANSI names, each ended by a zero byte; otherwise UTF-16LE names, each
//   ended by a zero unit)
inline constexpr size_t kDropFilesHeaderBytes = 20;
// A CF_HDROP block of ANSI names (each 1 to 259 characters, no zero); 0 for an empty list or a
// bad name.
HDROP makeDropFiles(const std::vector<std::string>& files, POINTL point);
// Reads ANSI and wide lists alike; wide names come as text of the machine's ANSI code page (a
// character it lacks becomes "?"). index 0xFFFFFFFF: the number of names; null out: the length
// of name `index`; otherwise the name into out (at most size - 1 bytes and a zero) and the bytes
// copied. 0 for a block that is not a well-formed list (an offset inside the header or past the
// block, a name of more than 259 characters, a name or the list not ended within the block) or
// an index past the last.
UINT DragQueryFile(HDROP drop, UINT index, char* out, UINT size);
// The point of the drop; false for a malformed block.
BOOL DragQueryPoint(HDROP drop, POINTL* point);
void DragFinish(HDROP drop);

}  // namespace plat::ole
