// How a NexaResult becomes an MFDERR_ code, and the trace texts of both families.
#include <cstddef>
#include <cstdint>

#include "devapi.h"

namespace mfd {

namespace {

// Turns the result codes of the Nexa calls into the device API's own codes and writes the failure
// to the trace. One table holds both the mapped code and the trace text, so the two lookups on a
// result share one search and cannot drift apart. MfdDevice::mapNexa is where they meet: it traces
// a nonzero result and then returns the mapped code. The names of the mapped codes sit in a
// separate array that is indexed by the code itself.
struct NexaRow {
  uint16_t result;
  uint16_t mfd;
  const char* text;
};

// NexaResultMap with the trace text of each result; results not listed map to 9.
constexpr NexaRow kNexaRows[] = {
    {0, MFD_OK, nullptr},
    {1, MFDERR_NO_DEVICE, "No device"},
    {2, MFDERR_INVALID_HANDLE, "Invalid handle"},
    {3, MFDERR_INVALID_PARAMETER, "Invalid parameter(s)"},
    {4, MFDERR_OUT_OF_MEMORY, "Out of memory"},
    {5, MFDERR_INTERNAL_FAULT, "Internal fault"},
    {6, MFDERR_DEVICE_ERROR, "Command not implemented"},
    {7, MFDERR_DEVICE_ERROR, "Nexa error"},
    {8, MFDERR_DEVICE_ERROR, "Qbri error"},
    {9, MFDERR_DEVICE_ERROR, "Checksum error"},
    {10, MFDERR_DEVICE_ERROR, "Underrun error"},
    {11, MFDERR_DEVICE_ERROR, "Overrun error"},
    {22, MFDERR_DOOR_OPEN_OR_NO_CART, "Scanner door open"},
    {23, MFDERR_DEVICE_ERROR, "Scanner not ready"},
    {24, MFDERR_PRINTER_WARMUP, "Printer warming up"},
    {25, MFDERR_DOOR_OPEN_OR_NO_CART, "No cartridge"},
    {26, MFDERR_GENERAL_PRINT_FAULT, "Printer error"},
    {27, MFDERR_DEVICE_ERROR, "Can't delete file"},
    {28, MFDERR_NO_PAPER, "No document in ADF"},
    {29, MFDERR_PAPER_JAM, "Paper jam"},
    {30, MFDERR_DEVICE_ERROR, "ADF error"},
    {31, MFDERR_NO_PAPER, "No paper in printer tray"},
    {32, MFDERR_OUT_OF_TONER, "No ink/Toner low"},
    {33, MFDERR_WRONG_PAPER_SIZE, "Wrong size paper"},
    {34, MFDERR_OUTPUT_TRAY_FULL, "Printer output tray full"},
    {35, MFDERR_WRONG_PAPER_SIZE, "Medium error"},
    {36, MFDERR_DEVICE_ERROR, "Hardware error"},
    {37, MFDERR_INTERNAL_FAULT, "Software error"},
    {38, MFDERR_UNKNOWN_DEVICE, "File not accessible"},
    {39, MFDERR_ABORT, "Stop key pressed"},
    {40, MFDERR_UNKNOWN_DEVICE, "File not found"},
    {41, MFDERR_UNKNOWN_DEVICE, "Page file not found"},
    {42, MFDERR_UNKNOWN_DEVICE, "Data not found"},
    {43, MFDERR_UNKNOWN_DEVICE, "Unknown error"},
    {44, MFDERR_UNKNOWN_DEVICE, "Unknown ID"},
    {45, MFDERR_DEVICE_ERROR, "File out of range"},
    {46, MFDERR_ABORT, "Forced interruption"},
    {47, MFDERR_BUSY, "Device busy"},
    {48, MFDERR_PAPER_JAM, "Paper jam in ADF"},
    {49, 49, "Line has already been released"},
    {50, 50, "Line in use"},
    {51, 51, nullptr},
};

// Linear search by value, because the listed results have gaps (11 is followed by 22) and cannot
// serve as an index. The pointer leads into the constant table and stays valid.
const NexaRow* nexaRow(uint16_t result) {
  for (const NexaRow& r : kNexaRows)
    if (r.result == result)
      return &r;
  return nullptr;
}

// The position in this array is the code: entry 5 is MFDERR_INVALID_PARAMETER and entry 9
// MFDERR_DEVICE_ERROR. A name inserted or dropped in the middle shifts every later one.
constexpr const char* kMfdNames[] = {
    "MFD_OK",
    "MFDERR_TOO_MANY_DEVICES",
    "MFDERR_NO_DEVICE",
    "MFDERR_UNKNOWN_DEVICE",
    "MFDERR_INVALID_HANDLE",
    "MFDERR_INVALID_PARAMETER",
    "MFDERR_OUT_OF_MEMORY",
    "MFDERR_OUT_OF_RESOURCES",
    "MFDERR_INTERNAL_FAULT",
    "MFDERR_DEVICE_ERROR",
    "MFDERR_ABORT",
    "MFDERR_CAP_NOT_RECOGNIZED",
    "MFDERR_CAP_NOT_SUPPORTED",
    "MFDERR_CAP_READ_ONLY",
    "MFDERR_CAP_OVERFLOW",
    "MFDERR_STAT_NOT_RECOGNIZED",
    "MFDERR_STAT_NOT_SUPPORTED",
    "MFDERR_STAT_OVERFLOW",
    "MFDERR_FNC_NOT_SUPPORTED",
    "MFDERR_FNC_BUSY",
    "MFDERR_BUSY",
    "MFDERR_PARAM_NOT_RECOGNIZED",
    "MFDERR_PARAM_NOT_SUPPORTED",
    "MFDERR_PARAM_READ_ONLY",
    "MFDERR_PARAM_RANGE_ERROR",
    "MFDERR_PAGE_NESTING_FAULT",
    "MFDERR_DATA_FAULT",
    "MFDERR_DEVICE_OFF_LINE",
    "MFDERR_PRINTER_WARMUP",
    "MFDERR_DOOR_OPEN_OR_NO_CART",
    "MFDERR_NO_PAPER",
    "MFDERR_OUT_OF_TONER",
    "MFDERR_PAPER_JAM",
    "MFDERR_WRONG_PAPER_SIZE",
    "MFDERR_CASSETTE_ERROR",
    "MFDERR_GENERAL_PRINT_FAULT",
    "MFDERR_PAGE_TOO_LONG",
    "MFDERR_NO_FAX_RESPONSE",
    "MFDERR_GENERAL_FAX_FAULT",
    "MFDERR_SPEED_DIAL_FAULT",
    "MFDERR_SUB_ADDRESS_FAULT",
    "MFDERR_FAX_REJECTED",
    "MFDERR_FAX_MEMORY_FULL",
    "MFDERR_FAX_CLEARED",
    "MFDERR_DEVICE_REBOOTED",
    "MFDERR_PAGE_TOO_LARGE",
    "MFDERR_OUTPUT_TRAY_FULL",
};

}  // namespace

uint16_t nexaResultMap(uint16_t nexaResult) {
  const NexaRow* r = nexaRow(nexaResult);
  // An unlisted result such as 12 ends as MFDERR_DEVICE_ERROR, so it never passes for success.
  return r ? r->mfd : MFDERR_DEVICE_ERROR;
}

const char* nexaResultText(uint16_t nexaResult) {
  const NexaRow* r = nexaRow(nexaResult);
  // Null has two sources: a result without a row, and a row without a text (0 and 51).
  return r ? r->text : nullptr;
}

const char* mfdErrorName(uint16_t code) {
  // The names cover 0 to 46. The bound check comes first because any 16-bit value may arrive, and
  // a code without a name gives null.
  if (code < std::size(kMfdNames))
    return kMfdNames[code];
  return code == MFDERR_COLORFAX_FAIL_REMOTE ? "MFDERR_COLORFAX_FAIL_REMOTE" : nullptr;
}

uint16_t MfdDevice::mapNexa(uint16_t nexaResult, const char* name) const {
  if (nexaResult != 0) {
    // Without a name the headline is left out, but the text or number below is still traced.
    if (name)
      SV_TRACE(kModule, 1, "----------> %s failed!, error = %ld.\n", name, static_cast<long>(nexaResult));
    // Result 29 is traced as "Paper jam"; 12 and 51 have no text and appear as NEXAERR with their
    // number.
    if (const char* text = nexaResultText(nexaResult))
      SV_TRACE(kModule, 1, "  %s\n", text);
    else
      SV_TRACE(kModule, 1, "  NEXAERR %ld\n", static_cast<long>(nexaResult));
  }
  // The mapping does not depend on the trace: 51 is traced as a number and returned as 51.
  return nexaResultMap(nexaResult);
}

}  // namespace mfd
