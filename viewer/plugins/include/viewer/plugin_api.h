/* The viewer's plug-in interface: the records that cross between the viewer (the host) and a
 * plug-in library, the status codes, the pixel-format codes and the entry-point types of the
 * decoder and encoder families. Plug-ins and the host both include it.
 *
 * Records hold native pointers where the interface places an address (so the records with a
 * pointer are wider than their 32-bit layout); the byte offsets below are those of the 32-bit
 * layout. Records without a pointer keep their layout exactly, checked at the end. What goes into
 * the information cache is written field by field (plugin_cache.cpp), never as a struct. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plat/global_memory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PlugInStatus;
/* Up to four ASCII characters in little-endian order; "PGJ" is 0x004A4750. */
typedef uint32_t PlugInFormatTag;
typedef plat::HGLOBAL PlugInHglobal;
/* The enhanced-metafile handle a decoder may hand out instead of a DIB. */
typedef void* PlugInHmetafile;

/* 84 bytes, the host's one block passed to every <P>_Init. */
typedef struct PlugInHostBlock {
  uint32_t flag;            /* 0: 1 */
  char makerName[36];       /* 4 */
  uint32_t zero;            /* 40 */
  char applicationName[36]; /* 44: the viewer's caption */
  uint32_t reserved;        /* 80 */
} PlugInHostBlock;

/* 60 bytes (families AMP, CXP, DCP, IDP, IEP), returned by <P>_GetPlugInInfo. */
typedef struct PlugInInfo {
  uint32_t zero;       /* 0: not interpreted */
  uint32_t version;    /* 4: interface version, 100 */
  char name[40];       /* 8 */
  uint32_t iconIndex;  /* 48: among the icons of the plug-in's own file */
  uint32_t entryCount; /* 52 */
  const void* entries; /* 56: PlugInDecoderFormat (AMP, IDP), PlugInEncoderFormat (IEP),
                          276-byte commands (CXP), 52-byte cameras (DCP) */
} PlugInInfo;

/* 64 bytes, the pane family's form. */
typedef struct PlugInPaneInfo {
  uint32_t size;             /* 0: 64 */
  uint32_t unused4, unused8; /* 4, 8: not interpreted */
  char name[40];             /* 12 */
  uint32_t iconIndex;        /* 52 */
  uint32_t paneCount;        /* 56 */
  const void* const* panes;  /* 60: pointers to records that begin with their own u32 size */
} PlugInPaneInfo;

/* 80 bytes, decoder layout (IDP, AMP). */
typedef struct PlugInDecoderFormat {
  uint32_t flags;         /* 0: bit 0 keeps the format out of the file associations */
  PlugInFormatTag tag;    /* 4 */
  char name[40];          /* 8 */
  char shortName[8];      /* 48 */
  const char* extensions; /* 56: "EXT\0...\0\0", without dots */
  char field60[8];        /* 60 */
  uint32_t field68;       /* 68 */
  uint32_t iconIndex;     /* 72: the format's icon among the plug-in file's icons */
  const char* text;       /* 76: may be null */
} PlugInDecoderFormat;

/* 68 bytes, encoder layout (IEP). */
typedef struct PlugInEncoderFormat {
  uint32_t flags;      /* 0: PLUGIN_ENCODER_* */
  PlugInFormatTag tag; /* 4 */
  char name[40];       /* 8 */
  char shortName[8];   /* 48 */
  char extension[8];   /* 56: the one extension written, without the dot */
  uint32_t field64;    /* 64 */
} PlugInEncoderFormat;

#define PLUGIN_ENCODER_HAS_OPTIONS 0x1u
#define PLUGIN_ENCODER_MULTI_PAGE 0x2u
#define PLUGIN_ENCODER_APPENDS 0x8u

#define PLUGIN_COMMAND_SIZE 276u
#define PLUGIN_COMMAND_SHORT_SIZE 236u
#define PLUGIN_CAMERA_SIZE 52u

/* The read callback of an image source; the caller removes its arguments. */
typedef int (*PlugInReadCallback)(void* context, uint32_t bytesNeeded, uint32_t* bytesAvailable);

/* 24 bytes, built by the host. */
typedef struct PlugInImageSource {
  uint32_t flags;          /* 0 */
  const char* name;        /* 4: the file path, may be null */
  const uint8_t* data;     /* 8: the whole file content */
  uint32_t size;           /* 12 */
  PlugInReadCallback read; /* 16 */
  void* context;           /* 20 */
} PlugInImageSource;

#define PLUGIN_IMAGE_MULTIPAGE 0x1u
#define PLUGIN_IMAGE_ANIMATION 0x2u
#define PLUGIN_IMAGE_AUDIO 0x4u

/* 28 bytes. */
typedef struct PlugInImageInfo {
  uint32_t flags;
  PlugInFormatTag tag;
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerSample;
  uint32_t samplesPerPixel;
  uint32_t pageCount;
} PlugInImageInfo;

#define PLUGIN_PAGE_GREY 0x02u
#define PLUGIN_PAGE_VECTOR 0x10u
#define PLUGIN_PAGE_HOST_BIT5 0x20u
#define PLUGIN_PAGE_AUDIO 0x80u

/* 64 bytes; the host zeroes it before the call. */
typedef struct PlugInPageInfo {
  uint32_t flags;
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerSample;
  uint32_t samplesPerPixel;
  uint32_t delayMs; /* 0 means 100 ms */
  char plugIn[40];  /* 24: the plug-in's own */
} PlugInPageInfo;

/* The progress hook: (context, done, total) -> 0 asks the plug-in to stop. */
typedef int (*PlugInProgressCallback)(void* context, int32_t done, int32_t total);

/* 8 bytes. */
typedef struct PlugInProgress {
  PlugInProgressCallback callback;
  void* context;
} PlugInProgress;

/* 44 bytes. */
typedef struct PlugInDecodeParams {
  uint32_t zero;                   /* 0 */
  uint32_t page;                   /* 4: 0-based */
  uint32_t reserved[4];            /* 8 */
  uint32_t width;                  /* 24: wanted size of the picture */
  uint32_t height;                 /* 28 */
  uint32_t one;                    /* 32 */
  PlugInProgressCallback progress; /* 36: may be null */
  void* context;                   /* 40 */
} PlugInDecodeParams;

/* 28 bytes. The host takes over both handles. */
typedef struct PlugInDecodeResult {
  uint32_t zero;            /* 0 */
  PlugInHglobal dib;        /* 4: packed DIB, from GlobalAlloc */
  PlugInHmetafile metafile; /* 8 */
  uint32_t reserved[2];     /* 12 */
  uint32_t width;           /* 20 */
  uint32_t height;          /* 24 */
} PlugInDecodeResult;

#define PLUGIN_ROWS_TOP_DOWN 0x01u
#define PLUGIN_ROWS_BOTTOM_UP 0x02u
#define PLUGIN_COLUMNS_LEFT_RIGHT 0x04u
#define PLUGIN_COLUMNS_RIGHT_LEFT 0x08u
#define PLUGIN_ROWS_ANY_ORDER 0x10u

typedef struct PlugInRgbQuad {
  uint8_t blue, green, red, reserved;
} PlugInRgbQuad;

/* 1060 bytes; the host zeroes it before IDP_PageDecodeStart. */
typedef struct PlugInDecodeFormat {
  uint32_t delivery;          /* 0: PLUGIN_ROWS_* / PLUGIN_COLUMNS_* */
  uint8_t reserved[16];       /* 4 */
  uint32_t width;             /* 20 */
  uint32_t height;            /* 24 */
  uint32_t bitsPerPixel;      /* 28 */
  uint32_t paletteCount;      /* 32 */
  PlugInRgbQuad palette[256]; /* 36 */
} PlugInDecodeFormat;

typedef struct PlugInRect {
  int32_t left, top, right, bottom;
} PlugInRect;

/* 40 bytes; zeroed by the host before each IDP_PageDecodeStep. */
typedef struct PlugInDecodeBand {
  uint32_t unused;       /* 0 */
  PlugInRect rect;       /* 4: exclusive right and bottom; empty: nothing this call */
  const uint8_t* pixels; /* 20: one row (or column), owned by the plug-in */
  uint32_t rowsDone;     /* 24 */
  uint32_t rowsTotal;    /* 28 */
  uint32_t done;         /* 32: over all passes */
  uint32_t total;        /* 36 */
} PlugInDecodeBand;

/* 12 bytes. */
typedef struct PlugInEncodeTarget {
  uint32_t zero;
  PlugInFormatTag tag;
  const char* path;
} PlugInEncodeTarget;

/* 8 bytes. */
typedef struct PlugInEncodeExtra {
  uint32_t zero;
  uint32_t one;
} PlugInEncodeExtra;

/* 40 bytes. `header` is a 40-byte BITMAPINFOHEADER followed by its colour table. */
typedef struct PlugInEncodeImage {
  uint32_t zero;         /* 0 */
  const uint8_t* header; /* 4 */
  uint8_t* bits;         /* 8: bottom-up rows padded to 4 bytes */
  int32_t pixelFormat;   /* 12 */
  uint32_t reserved[3];  /* 16 */
  int32_t minusOne;      /* 28 */
  uint32_t zero2, zero3; /* 32 */
} PlugInEncodeImage;

/* The host's options block: its size, flags, then the plug-in's own data. */
typedef struct PlugInEncodeParams {
  uint32_t size;
  uint32_t flags; /* bit 0: keep as the default */
} PlugInEncodeParams;

/* Statuses of the decoder family (every family numbers its own). */
#define PLUGIN_OK 0
#define PLUGIN_ERR_INTERNAL (-1)
#define PLUGIN_ERR_BUSY (-2)
#define PLUGIN_ERR_PARAMETER (-3)
#define PLUGIN_ERR_NOT_IMPLEMENTED (-4)
#define PLUGIN_ERR_TRUNCATED (-5)
#define PLUGIN_ERR_FORMAT (-6)
#define PLUGIN_ERR_CORRUPT (-7)
#define PLUGIN_ERR_TOO_LARGE (-8)
#define PLUGIN_ERR_NO_PAGE (-9)
#define PLUGIN_ERR_BITMAP (-10)
#define PLUGIN_ERR_CANCELLED (-11)
#define PLUGIN_ERR_PLUGIN_SPECIFIC (-1000)

/* PixelFormat codes: a kind bit plus the bits per sample. */
#define PLUGIN_PIXEL_GREY1 65
#define PLUGIN_PIXEL_GREY4 68
#define PLUGIN_PIXEL_GREY8 72
#define PLUGIN_PIXEL_PALETTE1 129
#define PLUGIN_PIXEL_PALETTE4 132
#define PLUGIN_PIXEL_PALETTE8 136
#define PLUGIN_PIXEL_RGB555 37
#define PLUGIN_PIXEL_RGB24 40

#define PLUGIN_INTERFACE_VERSION 100

/* Entry points as the host calls them. */
typedef PlugInStatus (*PlugInInitFn)(const PlugInHostBlock* host);
typedef PlugInStatus (*PlugInFreeFn)(void);
typedef PlugInStatus (*PlugInGetPlugInInfoFn)(const void** info);
typedef PlugInStatus (*PlugInShowPlugInDialogFn)(uint32_t parent);
typedef PlugInStatus (*PlugInShowCameraDialogFn)(uint32_t parent, int32_t minusOne);
typedef PlugInStatus (*PlugInGetErrorFn)(int32_t status, char* buffer, int32_t size);
typedef PlugInStatus (*PlugInHelpFn)(uint32_t a, uint32_t b, uint32_t c);

typedef PlugInStatus (*IdpOpenImageFn)(const PlugInImageSource* source, void** handle);
typedef PlugInStatus (*IdpCloseImageFn)(void* handle);
typedef PlugInStatus (*IdpGetImageInfoFn)(void* handle, PlugInImageInfo* info);
typedef PlugInStatus (*IdpGetPageInfoFn)(void* handle, int32_t page, PlugInPageInfo* info);
typedef PlugInStatus (*IdpPageDecodeFn)(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result);
typedef PlugInStatus (*IdpPageDecodeStartFn)(void* handle, const PlugInDecodeParams* params,
                                             PlugInDecodeFormat* format);
typedef PlugInStatus (*IdpPageDecodeStepFn)(void* handle, PlugInDecodeBand* band);
typedef PlugInStatus (*IdpPageDecodeStopFn)(void* handle);

typedef PlugInStatus (*IepGetDefaultEncodeParamsFn)(PlugInFormatTag tag, uint32_t* size, PlugInEncodeParams* buffer);
typedef PlugInStatus (*IepShowEncodeParamsDialogFn)(PlugInFormatTag tag, uint32_t parent, PlugInEncodeParams* params);
typedef PlugInStatus (*IepGetValidPixelFormatsFn)(PlugInFormatTag tag, const PlugInEncodeParams* params, int32_t* count,
                                                  int32_t* formats);
typedef PlugInStatus (*IepImageEncodeFn)(const PlugInEncodeTarget* target, const PlugInEncodeParams* params,
                                         const PlugInEncodeExtra* extra, const PlugInEncodeImage* image,
                                         const PlugInProgress* progress);
typedef PlugInStatus (*IepImageEncodeStartFn)(uint32_t one, const PlugInEncodeTarget* target,
                                              const PlugInEncodeExtra* extra, void** job);
typedef PlugInStatus (*IepImageEncodePageFn)(void* job, int32_t page, const PlugInEncodeParams* params,
                                             const PlugInEncodeImage* image, const PlugInProgress* progress);
typedef PlugInStatus (*IepImageEncodeFinishFn)(void* job, const PlugInProgress* progress);

#ifdef __cplusplus
}

static_assert(sizeof(PlugInHostBlock) == 84, "PlugInHostBlock is 84 bytes");
static_assert(offsetof(PlugInInfo, entries) == 56, "PlugInInfo caches its first 56 bytes");
static_assert(offsetof(PlugInPaneInfo, panes) >= 60 && offsetof(PlugInPaneInfo, paneCount) == 56,
              "PlugInPaneInfo caches its first 60 bytes");
static_assert(offsetof(PlugInDecoderFormat, extensions) == 56 && offsetof(PlugInDecoderFormat, iconIndex) >= 72,
              "decoder formats keep their fields in order");
static_assert(sizeof(PlugInEncoderFormat) == 68, "the encoder layout is 68 bytes, cached whole");
static_assert(sizeof(PlugInImageInfo) == 28, "PlugInImageInfo is 28 bytes");
static_assert(sizeof(PlugInPageInfo) == 64, "PlugInPageInfo is 64 bytes");
static_assert(sizeof(PlugInDecodeFormat) == 1060, "PlugInDecodeFormat is 1060 bytes");
static_assert(offsetof(PlugInDecodeParams, width) == 24, "PlugInDecodeParams keeps its 32-bit head");
static_assert(sizeof(PlugInEncodeExtra) == 8, "PlugInEncodeExtra is 8 bytes");
#endif
