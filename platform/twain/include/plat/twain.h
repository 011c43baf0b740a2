// The TWAIN source manager of the machine (TWAIN_32.DLL, file libtwain_32.so): the 1.x protocol's
// structures, codes and capability containers, DSM_Entry, the memory handles that applications
// and sources exchange through it, and the container reader both sides use.
//
// The numbers below are the published protocol numbers. The structures an application and a
// source pass each other by pointer are plain C structures; the capability containers, which
// travel inside memory handles, are byte layouts (little-endian, packed), read and written only
// through the functions at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/dib_layout.h"

extern "C" {

using TW_UINT8 = uint8_t;
using TW_INT16 = int16_t;
using TW_UINT16 = uint16_t;
using TW_INT32 = int32_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_MEMREF = void*;
// A memory handle of the source manager (DSM_MemAllocate); never an address to read through.
using TW_HANDLE = void*;
using TW_STR32 = char[34];
using TW_STR255 = char[256];

struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;  // the application's window (plat::HWND)
};

// pEvent points to the application's plat::MSG.
struct TW_EVENT {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

struct TW_FRAME {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};

struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  TW_UINT32 Reserved;
};

struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_SETUPFILEXFER {
  TW_STR255 FileName;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
};

struct TW_MEMORY {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

// The manager's entry, exported by name and as ordinal 1. pDest null addresses the manager.
TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                    TW_MEMREF pData);
// A source's entry, exported by that name from its library.
using DSENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);

// Memory handles, shared by the application, the manager and every source of the process. A
// handle the manager did not hand out (or has freed) reaches nothing: Lock answers null, Size 0,
// Free does nothing. Allocate answers null for size 0 or when memory runs out; the bytes start as
// zeros.
TW_HANDLE DSM_MemAllocate(TW_UINT32 size);
void DSM_MemFree(TW_HANDLE handle);
TW_MEMREF DSM_MemLock(TW_HANDLE handle);
void DSM_MemUnlock(TW_HANDLE handle);
// The size the handle was allocated with (ours: what a reader of a handle checks against).
TW_UINT32 DSM_MemSize(TW_HANDLE handle);

}  // extern "C"

namespace plat::twain {

// Data groups, argument types and messages.
inline constexpr TW_UINT32 DG_CONTROL = 0x0001;
inline constexpr TW_UINT32 DG_IMAGE = 0x0002;

inline constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
inline constexpr TW_UINT16 DAT_EVENT = 0x0002;
inline constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
inline constexpr TW_UINT16 DAT_PARENT = 0x0004;
inline constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
inline constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
inline constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
inline constexpr TW_UINT16 DAT_STATUS = 0x0008;
inline constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
inline constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
inline constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
inline constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
inline constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
inline constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;

inline constexpr TW_UINT16 MSG_GET = 0x0001;
inline constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
inline constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
inline constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
inline constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
inline constexpr TW_UINT16 MSG_SET = 0x0006;
inline constexpr TW_UINT16 MSG_RESET = 0x0007;
inline constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
inline constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
inline constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
inline constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
inline constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
inline constexpr TW_UINT16 MSG_OPENDS = 0x0401;
inline constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
inline constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
inline constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
inline constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
inline constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
inline constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
inline constexpr TW_UINT16 MSG_NULL = 0x0000;

// Return codes.
inline constexpr TW_UINT16 TWRC_SUCCESS = 0;
inline constexpr TW_UINT16 TWRC_FAILURE = 1;
inline constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
inline constexpr TW_UINT16 TWRC_CANCEL = 3;
inline constexpr TW_UINT16 TWRC_DSEVENT = 4;
inline constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
inline constexpr TW_UINT16 TWRC_XFERDONE = 6;
inline constexpr TW_UINT16 TWRC_ENDOFLIST = 7;

// Condition codes (DAT_STATUS).
inline constexpr TW_UINT16 TWCC_SUCCESS = 0;
inline constexpr TW_UINT16 TWCC_BUMMER = 1;
inline constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
inline constexpr TW_UINT16 TWCC_NODS = 3;
inline constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
inline constexpr TW_UINT16 TWCC_BADCAP = 6;
inline constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
inline constexpr TW_UINT16 TWCC_BADVALUE = 10;
inline constexpr TW_UINT16 TWCC_SEQERROR = 11;
inline constexpr TW_UINT16 TWCC_BADDEST = 12;

// Container types and item types.
inline constexpr TW_UINT16 TWON_ARRAY = 3;
inline constexpr TW_UINT16 TWON_ENUMERATION = 4;
inline constexpr TW_UINT16 TWON_ONEVALUE = 5;
inline constexpr TW_UINT16 TWON_RANGE = 6;
inline constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;

inline constexpr TW_UINT16 TWTY_INT8 = 0x0000;
inline constexpr TW_UINT16 TWTY_INT16 = 0x0001;
inline constexpr TW_UINT16 TWTY_INT32 = 0x0002;
inline constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
inline constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
inline constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
inline constexpr TW_UINT16 TWTY_BOOL = 0x0006;
inline constexpr TW_UINT16 TWTY_FIX32 = 0x0007;
inline constexpr TW_UINT16 TWTY_FRAME = 0x0008;
inline constexpr TW_UINT16 TWTY_STR32 = 0x0009;
inline constexpr TW_UINT16 TWTY_STR64 = 0x000A;
inline constexpr TW_UINT16 TWTY_STR128 = 0x000B;
inline constexpr TW_UINT16 TWTY_STR255 = 0x000C;

// Capabilities the suite negotiates.
inline constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
inline constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
inline constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
inline constexpr TW_UINT16 ICAP_UNITS = 0x0102;
inline constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
inline constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
inline constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
inline constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
inline constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
inline constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
inline constexpr TW_UINT16 ICAP_IMAGEFILEFORMAT = 0x110C;
inline constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
inline constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
inline constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
inline constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
inline constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
inline constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;
inline constexpr TW_UINT16 CAP_CUSTOMBASE = 0x8000;

inline constexpr TW_UINT16 TWSX_NATIVE = 0;
inline constexpr TW_UINT16 TWSX_FILE = 1;
inline constexpr TW_UINT16 TWSX_MEMORY = 2;
inline constexpr TW_UINT16 TWPT_BW = 0;
inline constexpr TW_UINT16 TWPT_GRAY = 1;
inline constexpr TW_UINT16 TWPT_RGB = 2;
inline constexpr TW_UINT16 TWFF_TIFF = 0;
inline constexpr TW_UINT16 TWFF_BMP = 2;
inline constexpr TW_UINT16 TWUN_INCHES = 0;
inline constexpr TW_UINT32 DG_MASK_CONTROL_IMAGE = 0x0003;
inline constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
inline constexpr TW_UINT32 TWMF_POINTER = 0x0008;

// The folder of the machine whose *.ds libraries are the sources (the Windows folder's twain_32).
std::string sourceFolder();

// --- Capability containers ---
//
// Layouts (little-endian, no padding), as the protocol packs them:
//   one value:    ItemType u16 | Item (4 bytes; a smaller item in its low bytes)              6 bytes
//   range:        ItemType u16 | Min u32 | Max u32 | Step u32 | Default u32 | Current u32   22 bytes
//   enumeration:  ItemType u16 | NumItems u32 | CurrentIndex u32 | DefaultIndex u32 | items  14 + n
//   array:        ItemType u16 | NumItems u32 | items                                        6 + n
// List items take their own size (1, 2, 4, 16 for a frame, 34/66/130/256 for texts); a one
// value holds items of up to 4 bytes. Items are kept as their raw 32-bit values (a FIX32 as
// Whole | Frac << 16, texts and frames only as counted bytes).

// The size of one item of a type in a list; 0 for an unknown type.
size_t itemSize(TW_UINT16 itemType);

struct Container {
  TW_UINT16 conType = TWON_ONEVALUE;
  TW_UINT16 itemType = TWTY_UINT16;
  // One value: items[0]. Range: min, max, step, default, current. Enumeration and array: the
  // items (the raw bytes of items over 4 bytes are not kept).
  std::vector<TW_UINT32> items;
  TW_UINT32 currentIndex = 0;  // enumeration only
  TW_UINT32 defaultIndex = 0;
};

enum class ContainerError { None, BadType, Truncated, BadIndex };

// Reads a container of the given type from bytes: nullopt (and the reason in *error) when the
// type is unknown, the item type has no size, the bytes are fewer than the header or the items
// it claims, or an enumeration's index lies outside its items. Never reads past `bytes`.
std::optional<Container> parseContainer(TW_UINT16 conType, std::span<const uint8_t> bytes,
                                        ContainerError* error = nullptr);
// Reads the container of a capability's handle (a live manager handle, its whole size).
std::optional<Container> readContainer(const TW_CAPABILITY& cap, ContainerError* error = nullptr);
// The bytes of a container (items over 4 bytes are written as zeros of their size).
std::vector<uint8_t> encodeContainer(const Container& c);
// A new handle holding the container, for a TW_CAPABILITY; null when memory runs out.
TW_HANDLE allocContainer(const Container& c);

Container oneValue(TW_UINT16 itemType, TW_UINT32 value);
Container enumeration(TW_UINT16 itemType, std::vector<TW_UINT32> items, TW_UINT32 current, TW_UINT32 dflt);
Container range(TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 dflt, TW_UINT32 current);
Container array(TW_UINT16 itemType, std::vector<TW_UINT32> items);

// FIX32 as a raw item and back; whole numbers and 1/65536 fractions.
constexpr TW_UINT32 fix32Item(TW_INT16 whole, TW_UINT16 frac = 0) {
  return TW_UINT32(uint16_t(whole)) | (TW_UINT32(frac) << 16);
}
inline TW_FIX32 fix32FromItem(TW_UINT32 item) {
  return TW_FIX32{TW_INT16(uint16_t(item & 0xFFFF)), TW_UINT16(item >> 16)};
}
inline double fix32ToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }
TW_FIX32 fix32FromDouble(double v);

// The bitmaps of native transfers: plat/dib_layout.h.
using dib::DibLayout;
using dib::dibLayout;
using dib::parseDib;
using dib::writeDibHeader;

// What the data sources of the machine share.

// The bytes an application gave for one strip of a memory transfer: its pointer or, by its
// flags, the manager handle's memory. Null when there is none, it holds fewer than `needed`
// bytes, or a handle is smaller than the length it claims.
uint8_t* memoryOf(const TW_MEMORY& memory, size_t needed);
// A memory transfer's strip of `rows` rows of `bytesPerRow` bytes from row `firstRow`.
void describeStrip(TW_IMAGEMEMXFER& x, TW_UINT32 columns, TW_UINT32 bytesPerRow, TW_UINT32 rows, TW_UINT32 firstRow);
// DAT_SETUPFILEXFER of a source that writes bitmap files: MSG_SET keeps a name of a BMP file
// (not empty), any other message answers the name kept. TWCC_SUCCESS, or the condition to fail
// with.
TW_UINT16 setupFileTransfer(TW_UINT16 msg, TW_SETUPFILEXFER& setup, std::string& fileName);
// A native transfer's bitmap as the bitmap file of a file transfer, named in the machine's
// Windows form: written beside its name and renamed when whole, so that a failed write leaves
// nothing under the name. False when it cannot be written.
bool writeBitmapFile(const std::string& windowsName, std::span<const uint8_t> dib, uint32_t bitsOffset);

// The entry of a data source: bad arguments and calls before the source is open fail with the
// conditions of the protocol; the control and image groups go to their handlers, whose
// failures the source keeps with `fail`.
template <class Fail, class Control, class Image>
TW_UINT16 sourceEntry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool open,
                      Fail&& fail, Control&& control, Image&& image) {
  if (!origin || (!data && !(dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER)))
    return fail(TWCC_BADVALUE);
  if (!open && !(dg == DG_CONTROL && dat == DAT_IDENTITY))
    return fail(TWCC_SEQERROR);
  if (dg == DG_CONTROL)
    return control(origin, dat, msg, data);
  if (dg == DG_IMAGE)
    return image(dat, msg, data);
  return fail(TWCC_BADPROTOCOL);
}

}  // namespace plat::twain
