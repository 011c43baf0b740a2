/* svcover32: the 32-bit half of the thunk link through which the 16-bit fax printer driver
 * reaches the cover-sheet library (one export per svcover export, name + "32") and the
 * page-job library (nine functions that keep one job open), and reads the device's colour and
 * quality settings. */
#pragma once

#include <stdint.h>

#include "svcover.h"
#include "svpages.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-bit half of the thunk table. */
extern uint8_t thk_ThunkData32[64];

int32_t OpenCSE32(SVCOVER_HWND owner);
int32_t OpenFSS32(SVCOVER_HWND owner);
int32_t CloseSession32(int32_t handle);
int32_t GetAllTemplates32(int32_t handle, char* buffer, uint32_t* size);
int32_t GetTemplateName32(int32_t handle, char* buffer, int32_t size);
int32_t GetTemplatePath32(int32_t handle, const char* name, char* buffer, int32_t size);
int32_t GetTemplateMemoSize32(int32_t handle, const char* name, int32_t* columns, int32_t* rows);
int32_t LoadTemplate32(int32_t handle, const char* name);
int32_t GetTemplateProperties32(int32_t handle, int32_t* size);
int32_t NumTemplatePages32(int32_t handle);
int32_t ReplaceFaxFields32(int32_t handle, const char* printer, const CoverRecipientList* recipients, uint8_t* sender,
                           uint8_t* fax);
int32_t RenderTemplate32(int32_t handle, SVCOVER_HDC dc, int32_t page, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
int32_t EMFRendering32(int32_t handle, const char* path, int32_t page, const char* printer);
int32_t AttachBitmap32(int32_t handle, int32_t count, const CoverImageRecord* images);
void Preview32(int32_t handle, char** buffer);
int32_t GetTemplateInfo32(int32_t* enable, char* name, int32_t size, uint8_t* sender);
int32_t SetTemplateInfo32(int32_t enable, const char* name, const uint8_t* sender);

int32_t SvImg_Load32(void);
void SvImg_Unload32(void);
uint32_t SvImg_CreateIMJob32(char* path);
uint32_t SvImg_DeleteIMJob32(const char* path);
HIMJOB SvImg_OpenIMJob32(const char* path, const void* memory, uint32_t length, uint32_t* status);
void SvImg_CloseIMJob32(HIMJOB job);
uint32_t SvImg_OpenIMPage32(HIMJOB job, int32_t page);
void SvImg_CloseIMPage32(HIMJOB job, int32_t page);
uint32_t SvImg_WriteIMPage32(HIMJOB job, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* format);

int32_t GetColorAndQuality32(int32_t* colour, int32_t* quality);

#ifdef __cplusplus
}
#endif
