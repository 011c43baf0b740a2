/* sharpen5: an edge-preserving smoothing stage and an adaptive unsharp mask over an image that
   arrives in bands, inside the caller's buffer, with radii and strengths from a parameter
   database image that the caller hands in. One image at a time per process. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define ADV_OK 0
#define ADV_BUFFER_TOO_SMALL 16 /* capacity below (lines + 2m + 1) x stride for a stage */
#define ADV_BAD_WIDTH 32
#define ADV_BAD_STRIDE 33 /* below width x bytes per pixel, or not a multiple of 4 */
#define ADV_BAD_LINES 34
#define ADV_BAD_X_RESOLUTION 35
#define ADV_BAD_Y_RESOLUTION 36
#define ADV_RESOLUTIONS_DIFFER 37
#define ADV_BAD_CHANNELS 38
#define ADV_BAD_BITS 39
/* bandFlags above 3 (7 only for a size query); also a null argument, and a middle or last band
   that does not continue an image opened by a successful first band of the same format. */
#define ADV_BAD_BAND 40
#define ADV_BAD_KIND 48
#define ADV_BAD_SUB_A 49
#define ADV_BAD_SUB_B 50
#define ADV_BAD_FLAG 51
#define ADV_BAD_CODE 52
#define ADV_NO_DATABASE 208 /* also a null argument or a direction other than 0 or 1 of adv_usm_param */
#define ADV_BAD_CONTAINER 209
#define ADV_TYPE_DIFFERS 210
#define ADV_NO_SECTION 211
#define ADV_SECTION_LINK 212
#define ADV_SECTION_MAGIC 213
#define ADV_NO_ENTRY 214
#define ADV_RECORD_LINK 215
#define ADV_BAD_RECORD 216 /* record magic or version, no matching set, or a value out of range */
#define ADV_NO_MEMORY 224

/* Band flags. */
#define ADV_FIRST_BAND 1
#define ADV_LAST_BAND 2
#define ADV_SIZE_QUERY_ALL 7

/* One band, in (lines of the band) and out (finished lines now at the start of the buffer). */
typedef struct AdvBandDescriptor {
  uint32_t width;  /* pixels per line, at least 1 */
  uint32_t stride; /* a multiple of 4, at least width x bytes per pixel */
  uint32_t lines;
  uint32_t xResolution; /* must equal yResolution; chooses the parameter set */
  uint32_t yResolution;
  uint8_t channels;      /* 1 grey, 3 RGB (samples of a pixel stored together) */
  uint8_t bitsPerSample; /* 8 or 16 (native 16-bit words) */
  uint8_t bandFlags;     /* bit 0 first band, bit 1 last band; 7 only for a size query */
  uint8_t reserved;      /* ignored; not written in the output description */
} AdvBandDescriptor;

/* Selection keys of the parameter set. */
typedef struct AdvSelection {
  uint8_t kind; /* 0 or 1 */
  uint8_t subA; /* 0 to 2 */
  uint8_t subB; /* 0 or 1 */
  uint8_t reserved;
  uint16_t code; /* top four bits 0, 1, 2, 3 or 15 */
  uint16_t flag; /* 0 or 1 */
  uint16_t extra;
} AdvSelection;

typedef struct AdvPoint {
  double x, y; /* 0 to 1 */
} AdvPoint;

typedef struct AdvSmoothingParameters {
  uint32_t enable; /* 0 turns the smoothing stage off */
  double radius;   /* 1.5 to 16 */
  AdvPoint points[5];
  uint8_t curve[766]; /* weight (against 100 for the centre) by colour distance; built on read */
} AdvSmoothingParameters;

typedef struct AdvSharpeningParameters {
  uint32_t enable;         /* 0 turns the sharpening stage off */
  double radius;           /* 1.5 to 16 */
  uint16_t smoothAmount;   /* 0 to 100 percent */
  uint16_t lowThreshold;   /* 0 to 765 */
  uint16_t amount;         /* 0 to 400 percent */
  uint16_t highThreshold;  /* lowThreshold to 765 */
  int32_t gainTable[3061]; /* gain in percent by activity index; built on read */
} AdvSharpeningParameters;

typedef struct AdvParameters {
  AdvSmoothingParameters smoothing;
  AdvSharpeningParameters sharpening;
  uint32_t entryTag;
} AdvParameters;

/* Filters one band. data NULL asks for sizes: *size receives the capacity the band needs and
   bandOut the lines it would yield. Otherwise *size is the buffer's capacity; bandOut->lines
   finished lines lie at the start of data, stride bytes apart, following those of the previous
   call. name (16 bytes), database and databaseType are read on a first band only. */
int32_t adv_usm(void* data, uint32_t* size, const AdvBandDescriptor* bandIn, AdvBandDescriptor* bandOut,
                const AdvSelection* selection, const void* name, const void* database, uint32_t databaseType);
/* direction 1: reads the parameter set that the name, the type, bandIn's xResolution and the
   selection pick into *parameters (fields first, then checks; curve and gain table built);
   direction 0: writes *parameters' values into that set and its entry's tag, unchecked. The
   database image is trusted to hold every offset it names. */
int32_t adv_usm_param(AdvParameters* parameters, const AdvBandDescriptor* bandIn, const AdvSelection* selection,
                      const void* name, void* database, uint32_t databaseType, uint32_t direction);
/* Abandons the image in progress between calls; returns 0. */
int32_t adv_usm_cancel(void);

#ifdef __cplusplus
}
#endif
