// txhalftone: turns continuous-tone ink planes into the dot patterns of an inkjet head, with
// dither matrices and four kinds of error diffusion configured from the table database.
#pragma once

#include <stdint.h>

#include "printmode_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status codes (16-bit signed).
#define HT2_OK 0
#define HT2_NO_MEMORY (-108)
#define HT2_BAD_PARAMETER (-128)
#define HT2_FILE_ERROR (-138)
#define HT2_COMPONENT_METHOD (-200)

// The detail key of HT2GetBinParm: with it every plane reports its own output bits.
#define HT2_BINPARM_DETAIL_KEY 0x4B504254u

typedef struct HalftoneContext HalftoneContext;

// The output of HT2GetBinParm (164 bytes).
#pragma pack(push, 1)
typedef struct BinParmPlane {
  int16_t outputBits;
  uint8_t reserved[18];
} BinParmPlane;
typedef struct BinParmRecord {
  uint32_t planeCount;
  BinParmPlane planes[8];
} BinParmRecord;
#pragma pack(pop)

// Allocates a zero-filled context into *out; -108 (and *out null) when memory is exhausted.
int16_t HT2Open(HalftoneContext** out);
// Reads the settings' mode and starts one method per plane; refuses component methods (-200).
// Returns 0 when a plane exported a dither matrix, else largest output bits x 256 + plane count;
// on failure a negative status and an open, empty context.
int16_t HT2Init(const PrintModeSettings* settings, HalftoneContext* ctx);
// As HT2Init, allowing component methods (halftone with HT2BinaryComponent).
int16_t HT2InitComponent(const PrintModeSettings* settings, HalftoneContext* ctx);
// Halftones pixelCount pixels of one plane of a raster line from outputStart; leadBlank and
// tailBlank pixels at the span's ends are written as 0. All counts must be non-negative and
// pixelCount + outputStart + trailPixels within the mode's maximum line width. -128 on misuse.
int32_t HT2Binary(const uint8_t* source, uint8_t* output, int16_t layout, int16_t plane, int16_t pixelCount,
                  int16_t leadBlank, int16_t tailBlank, int16_t outputStart, int16_t trailPixels, int32_t reserved,
                  uint16_t lineNumber, HalftoneContext* ctx);
// Halftones every plane in use of one line; the component pairs write the span they halftoned
// back into pixelCounts and starts. Only for contexts initialised by HT2InitComponent.
int16_t HT2BinaryComponent(const uint8_t* const sources[8], uint8_t* const outputs[8], int16_t layout,
                           int32_t pixelCounts[8], int32_t starts[8], uint32_t lineNumber, HalftoneContext* ctx);
// Closes every plane's method and frees the context; ignores anything that is not a context.
void HT2Close(HalftoneContext* ctx);
// Byte count of the HT2GetHSDitherMatrix export, or 0 when the matrices do not fit it.
uint32_t HT2GetHSDitherMatrixSize(const HalftoneContext* ctx);
// Writes u16 plane count, then per matrix u16 w, h, record size and w x h u16 levels.
int16_t HT2GetHSDitherMatrix(void* out, const HalftoneContext* ctx);
// Byte count of the HT2GetDitherMatrix export (pointer slots are native pointers), or 0.
uint32_t HT2GetDitherMatrixSize(const HalftoneContext* ctx);
// Writes u16 plane count, then per matrix u16 w, h, record size, k and k null pointer slots.
int16_t HT2GetDitherMatrix(void* out, const HalftoneContext* ctx);
// Fills the w x h byte buffers that the caller put into the slots of HT2GetDitherMatrix's
// output; -128 for a null slot.
int16_t HT2GetDitherMatrixThresholdArray(void* inOut, uint32_t reserved, const HalftoneContext* ctx);
// Reports the plane count and output bits of the settings' mode (all planes get the largest
// output bits unless detailKey is HT2_BINPARM_DETAIL_KEY).
int16_t HT2GetBinParm(uint32_t detailKey, const PrintModeSettings* settings, BinParmRecord* out);

#ifdef __cplusplus
}
#endif
