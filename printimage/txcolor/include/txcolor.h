// txcolor: converts rendered raster lines (RGB, grey, 15-bit RGB) into the ink values of a print
// mode through tone tables and three-dimensional colour grids read from the table database.
#pragma once

#include <stdint.h>

#include "printmode_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes (signed 16-bit in the low half of the 32-bit result).
#define PX4_OK 0
#define PX4_NO_MEMORY (-108)
#define PX4_BAD_PARAMETER (-128)
#define PX4_FILE_ERROR (-138)

typedef struct ColorConversionContext ColorConversionContext;

// One raster line for PX4LineColorConversion: the source and seven 8-bit ink planes.
typedef struct ColorLineDescriptor {
  uint32_t layout;
  const uint8_t* source;
  uint8_t* planes[7];
} ColorLineDescriptor;

#pragma pack(push, 1)
typedef struct ColorSearchRecord {
  uint8_t key[4];  // the search key's bits 31-24, 23-16, 15-8, 7-0
  int16_t valueHigh;
  int16_t valueLow;
} ColorSearchRecord;
#pragma pack(pop)

// Builds a context for the settings' print mode into *slot. Returns 0 or 1 (the settings'
// colorAdjust is 1), a format code above 2 as it stands, or a negative code: -128 null slot or
// unusable mode, -138 mode record or table file unreadable (the slot then holds an unfinished
// context), and for a bad colour table or profile the failure itself (-138 malformed item,
// -128 bad grid positions or profile kind, -108 no memory) with the slot cleared.
int32_t PX4Init(ColorConversionContext** slot, const PrintModeSettings* settings);
// Keeps the slot's context when the compared settings are unchanged (returns 2 or 3), else
// closes it and returns PX4Init's result.
int32_t PX4Reset(ColorConversionContext** slot, const PrintModeSettings* settings);
// Frees a context (null is accepted); 0.
int32_t PX4Close(ColorConversionContext* ctx);
// Returns the context's method for conversion types 0 to 4, -128 above.
int32_t PX4InitColorConversion(ColorConversionContext* ctx, uint32_t type, void** palette);
// Converts pixels start .. width-endSkip-1 of a line into the method's ink planes.
int32_t PX4LineColorConversion(const ColorLineDescriptor* line, int32_t width, int32_t start, int32_t endSkip,
                               int32_t sourcePixelBytes, ColorConversionContext* ctx);
// Converts a line from one pixel layout into another; -128 for an unsupported output layout.
int32_t PX4BitmapColorConversion(int32_t inputLayout, int32_t outputLayout, const uint8_t* source, uint8_t* destination,
                                 int32_t width, int32_t start, int32_t endSkip, int32_t sourcePixelBytes,
                                 ColorConversionContext* ctx);
// Converts one packed pixel of a type that suits the method (else -128).
int32_t PX4PixelColorConversion(uint32_t ignored, int32_t type, uint32_t pixel, uint32_t* result,
                                ColorConversionContext* ctx);
// Corrects R, G, B of a line through the correction grid (in place when destination == source).
int32_t PX4BitmapColorCorrection(int32_t layout, const uint8_t* source, uint8_t* destination, int32_t width,
                                 int32_t start, int32_t endSkip, ColorConversionContext* ctx);
// Corrects one packed pixel of type 2 or 5 (else -128 with *result 0).
int32_t PX4PixelColorCorrection(int32_t type, uint32_t pixel, uint32_t* result, ColorConversionContext* ctx);
// Places black dots in halftoned 1-bit planes (method 4) or inverts plane 3 (method 1).
int32_t PX4OnDotBlack(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, uint8_t* plane3, int32_t width, int32_t start,
                      int32_t endSkip, uint32_t ignored, ColorConversionContext* ctx);
// Copies the context's 24-character profile name; returns the profile's result word.
uint32_t PX4GetProfileName(ColorConversionContext* ctx, char* destination, uint32_t ignored);
// Copies the mode record's profile name; returns the mode record's tag.
uint32_t PX4GetProfileNameC(ColorConversionContext* ctx, char* destination, uint32_t ignored);
// Fills the search record from the profile; returns the profile's result word.
uint32_t PX4GetSearchData(ColorConversionContext* ctx, ColorSearchRecord* record, uint32_t ignored);
// Fills the search record from the mode record; returns the mode record's tag.
uint32_t PX4GetSearchDataC(ColorConversionContext* ctx, ColorSearchRecord* record, uint32_t ignored);

#ifdef __cplusplus
}
#endif
