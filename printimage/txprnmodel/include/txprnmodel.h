// txprnmodel: the data of one printer model for the inkjet raster driver: settings choices,
// lists, file and registry value names and computed printer commands, answered by item id.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results.
#define TPD_OK 0
#define TPD_NOT_FOUND 1      // id outside the export's range, or no leaf on the selected path
#define TPD_MORE_DATA 2      // buffer null or too small; the needed size is stored
#define TPD_UNKNOWN_ID 3     // id not in the id index
#define TPD_ERROR (-1)       // bad argument, broken table, allocation failure, unexpected size
#define TPD_NO_STRING (-2)   // a string selector without the needed setting string
#define TPD_NO_VALUE (-3)    // a setting value that a node or computed item needs is missing
#define TPD_NO_PRINTER (-4)  // null record, or a registry selector without a printer handle

// The caller's printer record (read only).
typedef struct ModelPrinterRecord {
  uint32_t printerHandle;  // open printer, or 0: the library opens printerName itself
  uint32_t reserved;
  uint32_t stringCount;
  const char* const* strings;  // 8-bit setting texts; null entries count as empty
  uint32_t valueCount;
  const uint32_t* values;       // the driver's setting values
  const char16_t* printerName;  // used when printerHandle is 0
} ModelPrinterRecord;

// Every query: a null buffer (or one below the item's size) returns 2 and stores the size in
// *size; a buffer of that size returns 0 with the item. Only the low 16 bits of id are used.
int32_t TPD_AccessRootDataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                               uint32_t* size);  // ids 1-4095
int32_t TPD_AccessDrvDataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                              uint32_t* size);  // ids 4097-8191, list items
int32_t TPD_AccessLMDataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                             uint32_t* size);  // ids 8193-12287
int32_t TPD_AccessMntDataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                              uint32_t* size);  // ids 12289-16383
int32_t TPD_AccessPADataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                             uint32_t* size);  // ids 16385-20479
int32_t TPD_AccessSMDataBase(uint32_t id, const ModelPrinterRecord* printer, uint32_t bufferSize, void* buffer,
                             uint32_t* size);  // ids 24577-28671

#ifdef __cplusplus
}
#endif
