/* svcover: cover-sheet templates (".cse"), their index, the cover-sheet settings, and sessions
 * that fill a template with the data of one fax and draw its pages into device contexts and
 * metafile files of the drawing layer. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A device context of the drawing layer (a plat::gdi::Dc*). */
typedef void* SVCOVER_HDC;
/* A window handle of the user-interface model (plat::HWND). */
typedef uint32_t SVCOVER_HWND;

typedef struct SVCOVER_RECT {
  int32_t left, top, right, bottom;
} SVCOVER_RECT;

#define SVCOVER_E_FAIL ((int32_t)0x80004005)
#define SVCOVER_E_INVALIDARG ((int32_t)0x80070057)

/* Record layouts, in bytes, and the offsets of their fields. */
#define COVER_PARTY_RECORD_SIZE 952
#define COVER_PARTY_NAME 0         /* char[88] */
#define COVER_PARTY_FAX 88         /* char[48] */
#define COVER_PARTY_PHONE 136      /* char[48] */
#define COVER_PARTY_EMAIL 184      /* char[64] */
#define COVER_PARTY_COMPANY 248    /* char[64] */
#define COVER_PARTY_DEPARTMENT 312 /* char[64] */
#define COVER_PARTY_JOBTITLE 376   /* char[64] */
#define COVER_PARTY_ADDRESS 440    /* char[512] */
#define COVER_FAX_RECORD_SIZE 1900
#define COVER_FAX_COMMENT 88     /* char[1680] */
#define COVER_FAX_DATE 1768      /* char[44] */
#define COVER_FAX_PAGECOUNT 1856 /* char[44] */
#define COVER_IMAGE_RECORD_SIZE 284

/* A recipient list: count, then count pointers to 952-byte party records. */
typedef struct CoverRecipientList {
  uint32_t count;
  uint8_t* records[1];
} CoverRecipientList;

/* One bitmap for AttachBitmap (284 bytes). */
typedef struct CoverImageRecord {
  int32_t ImageWidth; /* 0.1 mm at 100 % */
  int32_t ImageHeight;
  int32_t ScalePercent;
  int32_t CenterX; /* percent of the page width from the page's centre */
  int32_t CenterY;
  uint32_t RasterOp;
  char BitmapPath[260];
} CoverImageRecord;

int32_t OpenCSE(SVCOVER_HWND owner);
int32_t OpenFSS(SVCOVER_HWND owner);
int32_t CloseSession(int32_t handle);
int32_t GetAllTemplates(int32_t handle, char* buffer, uint32_t* size);
int32_t GetTemplateName(int32_t handle, char* buffer, int32_t size);
int32_t GetTemplatePath(int32_t handle, const char* name, char* buffer, int32_t size);
int32_t GetTemplateMemoSize(int32_t handle, const char* name, int32_t* columns, int32_t* rows);
int32_t LoadTemplate(int32_t handle, const char* name);
int32_t GetTemplateProperties(int32_t handle, int32_t* size);
int32_t NumTemplatePages(int32_t handle);
int32_t ReplaceFaxFields(int32_t handle, const char* printer, const CoverRecipientList* recipients, uint8_t* sender,
                         const uint8_t* fax);
int32_t RenderTemplate(int32_t handle, SVCOVER_HDC dc, int32_t page, const SVCOVER_RECT* rect);
int32_t EMFRendering(int32_t handle, const char* path, int32_t page, const char* printer);
int32_t AttachBitmap(int32_t handle, int32_t count, const CoverImageRecord* images);
void Preview(int32_t handle, char** buffer);
int32_t GetTemplateInfo(int32_t* enable, char* name, int32_t size, uint8_t* sender);
int32_t SetTemplateInfo(int32_t enable, const char* name, const uint8_t* sender);

#ifdef __cplusplus
}
#endif
