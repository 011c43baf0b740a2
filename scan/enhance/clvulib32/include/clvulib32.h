// CLVULIB32: the grey to 1-bit binariser of text enhancement, a job at a time: start a job, hand
// it the 13-word parameter record, binarise blocks of lines, end it. Loaded by name by the
// enhancement library.
#pragma once

#include <cstdint>

// The block of one binarisation: `lines` grey lines of `width` bytes each, one after another,
// into 1-bit lines of ((width + 31) / 8, rounded down to a multiple of 4) bytes, most
// significant bit first, a set bit white.
struct ClvuBlock {
  const uint8_t* input;
  uint8_t* output;
  uint32_t width;
  uint32_t lines;
};

extern "C" {
// A new job's handle, 0 when no job can be started.
uint32_t StartCLVUJOB32();
// Takes the 52-byte parameter record (thirteen 32-bit words) for the job: nonzero on success, 0
// for an unknown job or a null record. Word 9 is how many grey levels darker than its
// neighbourhood a pixel must be to count as ink, word 10 the level from which a pixel is always
// paper, word 11 the neighbourhood's half width in pixels; the other words are not used.
int32_t SetCLVUParameter32(uint32_t job, const void* record);
// Binarises one block with the job's parameters: nonzero on success, 0 for an unknown job, a
// job without parameters, a null block or pointer, or a width that is not a multiple of 4.
int32_t CLVUBinarize32(uint32_t job, const ClvuBlock* block);
// Ends the job; 0 for an unknown one.
int32_t EndCLVUJOB32(uint32_t job);
}
