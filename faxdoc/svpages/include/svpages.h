/* svpages: page-job files (multi-page TIFF files holding the pages of one fax document), the
 * job and page interface over them and the T.4 coder of black-and-white pages. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open page-job file or memory image; made by OpenIMJob, freed by CloseIMJob. */
typedef struct IMJob* HIMJOB;

/* Job information, filled by ReadIMJobInfo. The caller sets size (at least 44) and version
 * (0 or 1). */
typedef struct IMJOBINFO {
  uint32_t size;
  uint32_t version;
  uint32_t width;  /* largest page width over all pages */
  uint32_t height; /* largest page height over all pages */
  uint32_t bits;   /* bits per pixel of the first page */
  uint32_t pages;
  uint32_t format; /* 3 (uncompressed) or 11 (JPEG) for files written here */
  char name[16];   /* the format's name, zero-terminated */
} IMJOBINFO;

/* Page information, filled by ReadIMPageInfo. The caller sets size (at least 20) and version. */
typedef struct IMPAGEINFO {
  uint32_t size;
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t bits;
} IMPAGEINFO;

/* The form in which ReadIMPage hands a page out or WriteIMPage takes it in. */
typedef struct IMPAGEFORMAT {
  uint32_t kind;     /* IMKIND_* */
  uint32_t variant;  /* IMVARIANT_* refines the kind */
  uint32_t width;    /* pixels */
  uint32_t height;   /* rows */
  uint32_t bits;     /* bits per pixel, 1 or 24 in practice */
  uint32_t flags;    /* IMFLAG_PREVIEW */
  uint32_t rowOrder; /* 0 normal, 1 reversed */
} IMPAGEFORMAT;

#ifdef __cplusplus
static_assert(sizeof(IMJOBINFO) == 44, "IMJOBINFO is 44 bytes");
static_assert(sizeof(IMPAGEINFO) == 20, "IMPAGEINFO is 20 bytes");
static_assert(sizeof(IMPAGEFORMAT) == 28, "IMPAGEFORMAT is 28 bytes");
#endif

#define IMKIND_DIB 1
#define IMKIND_DIBFILE 12
#define IMKIND_JPEG 3
#define IMKIND_FAX 5
#define IMKIND_ROWS 9
#define IMKIND_METAFILE 11

#define IMVARIANT_BGR 7    /* kinds 1, 12 (reading) and 9: blue-green-red colour order */
#define IMVARIANT_T4 5     /* T.4 data: writing kinds 1, 5, 12; reading kind 5 */
#define IMVARIANT_SVJPEG 4 /* kind 3: JPEG through the separate JPEG library */

#define IMFLAG_PREVIEW 1 /* store the page with a 120 x 120 preview */

#define IMPAGE_ALL (-1) /* CloseIMPage: every page context of the job */

/* Creates the file or truncates it to 0 bytes; 0 or the system error of the create. */
uint32_t CreateIMJob(const char* path);
/* Deletes the file, ignoring failure; always 0. */
uint32_t DeleteIMJob(const char* path);
/* Opens a job on an existing file (held exclusively until the first image access) or, with no
 * path, on the caller's memory image of a page-job file (kept alive and unchanged by the caller
 * while the job is open). Returns the job, or NULL with *error set (87: neither path nor memory;
 * 32: the file is held by another job or process). */
HIMJOB OpenIMJob(const char* path, const void* memory, uint32_t length, uint32_t* error);
/* Drops every page context (pages still being written are not stored) and frees the job. */
void CloseIMJob(HIMJOB job);
/* Fills the job information; 0, 6 null job, 87 null record, 5 bad record or unreadable file. */
uint32_t ReadIMJobInfo(HIMJOB job, IMJOBINFO* info);
/* Not implemented: always 120. */
uint32_t WriteIMJobInfo(HIMJOB job, const IMJOBINFO* info);
/* Adds a page context for that page number (not checked); 0 or 6. */
uint32_t OpenIMPage(HIMJOB job, int32_t page);
/* Stores the first context of that number if it is being written, then removes every context of
 * that number (IMPAGE_ALL: removes all, storing none). */
void CloseIMPage(HIMJOB job, int32_t page);
/* Fills the information of a stored page; 0, 6, 87, or 120 for any other failure. */
uint32_t ReadIMPageInfo(HIMJOB job, int32_t page, IMPAGEINFO* info);
/* Not implemented: always 120. */
uint32_t WriteIMPageInfo(HIMJOB job, int32_t page, const IMPAGEINFO* info);
/* Hands out the next at most `size` bytes of the page in the form asked; *count gets the number
 * delivered. 38 once the page is done; 110 no such context; 120 unknown form; 5 wrong state. */
uint32_t ReadIMPage(HIMJOB job, int32_t page, void* buffer, uint32_t size, const IMPAGEFORMAT* format, uint32_t* count);
/* Takes the next bytes of the page in the form named; with no data stores the page being written
 * (0, or 29 when it cannot be stored). 38 once stored; 5 unknown form or wrong state; 120 for
 * enhanced metafiles, which this build does not draw yet. */
uint32_t WriteIMPage(HIMJOB job, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* format);
/* Appends every page of `second` to a copy of `first` named `output` (to `first` itself when
 * the names are equal). 2 a job cannot be opened, 82 output exists, 29 a page cannot be added
 * (the output is deleted). */
uint32_t CombineIMJob(const char* first, const char* second, const char* output);
/* Copies every page of an image file into a multi-page uncompressed TIFF file, appending when it
 * exists; 0, 8 a page cannot be loaded, or the imaging kit's own (negative) result. */
uint32_t FileConvertIMJob(const char* source, const char* target);

#ifdef __cplusplus
}
#endif
