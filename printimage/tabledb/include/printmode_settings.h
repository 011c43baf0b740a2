// The printer driver's print-mode settings record, shared by the halftoning and colour libraries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The record is the driver's interface: every field sits at its fixed byte position (checked
// below). The table directory is a native pointer, so on 64-bit hosts it takes eight bytes and
// the method extension begins at 158 instead of 154; nothing after 150 is compared or copied
// field by field, only the first 188 bytes and the word at 188 as a whole.
#pragma pack(push, 1)
typedef struct PrintModeSettings {
  uint16_t reserved0;
  uint16_t printMode;  // mode-record item number = printMode + 1000
  uint16_t reserved4[5];
  uint16_t modeClass;         // 14
  uint16_t modeVariant;       // 16
  int16_t inputResolutionX;   // 18
  int16_t inputResolutionY;   // 20
  int16_t outputResolutionX;  // 22
  int16_t outputResolutionY;  // 24
  uint16_t lineWrapGate;      // 26
  char tableFileName[20];     // 28: table-database file name, NUL-terminated within the field
  int16_t colorAdjust;        // 48
  int16_t matchingMode;       // 50
  int16_t gammaTimesTen;      // 52
  int16_t reserved54;         // 54
  int16_t balanceC;           // 56
  int16_t balanceM;           // 58
  int16_t balanceY;           // 60
  int16_t balanceK;           // 62
  int16_t brightness;         // 64
  int16_t rgbOutput;          // 66
  uint16_t reserved68[13];
  uint16_t modeKeyLow;  // 94
  uint16_t reserved96[4];
  uint16_t modeKeyHigh;  // 104
  uint16_t modeKeyExtA;  // 106
  uint16_t modeKeyExtB;  // 108
  uint16_t reserved110[7];
  int16_t maxLineWidth;  // 124
  uint16_t lineWrap;     // 126
  uint16_t matrixMode;   // 128
  uint16_t reserved130[2];
  uint32_t resetKey;  // 134
  uint16_t reserved138[6];
  const char* tableDirectory;  // 150: directory of the table-database file, or null
  uint8_t methodExtension[188 - 150 - sizeof(const char*)];
  uint16_t word188;  // 188: compared by the colour library with the first 188 bytes
  uint16_t reserved190;
} PrintModeSettings;
#pragma pack(pop)

#ifdef __cplusplus
}
static_assert(offsetof(PrintModeSettings, printMode) == 2);
static_assert(offsetof(PrintModeSettings, modeClass) == 14);
static_assert(offsetof(PrintModeSettings, lineWrapGate) == 26);
static_assert(offsetof(PrintModeSettings, tableFileName) == 28);
static_assert(offsetof(PrintModeSettings, colorAdjust) == 48);
static_assert(offsetof(PrintModeSettings, rgbOutput) == 66);
static_assert(offsetof(PrintModeSettings, modeKeyLow) == 94);
static_assert(offsetof(PrintModeSettings, modeKeyHigh) == 104);
static_assert(offsetof(PrintModeSettings, modeKeyExtB) == 108);
static_assert(offsetof(PrintModeSettings, maxLineWidth) == 124);
static_assert(offsetof(PrintModeSettings, matrixMode) == 128);
static_assert(offsetof(PrintModeSettings, resetKey) == 134);
static_assert(offsetof(PrintModeSettings, tableDirectory) == 150);
static_assert(offsetof(PrintModeSettings, word188) == 188);
static_assert(sizeof(PrintModeSettings) == 192);
#endif
