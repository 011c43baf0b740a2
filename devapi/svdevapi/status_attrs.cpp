// The device status attributes: printer and scanner refreshes into the attribute record, the
// device-error flags and the change traces.
#include <cstdio>
#include <string>

#include "devapi.h"
#include "plat/bytes.h"

namespace mfd {

namespace {

// Polls the printer and the scanner and turns their raw status bytes into attribute values and
// device-error flags. Each refresh makes one wrapper call, derives a state from the bits, stores
// it through updateWithTrace and then sets or clears the matching flags through updateErrorFlag.
// Both helpers trace only a change, so a steady device leaves the trace quiet at level 1. The name
// functions serve those traces alone. The attribute record is the shared state, and lastInkValue
// carries the previous ink value from one printer refresh to the next.
std::string inkName(uint32_t v) {
  switch (v) {
    case 0:
      return "INK_CARTRIDGE_UNKNOWN";
    case 1:
      return "INK_CARTRIDGE_EMPTY";
    case 2:
      return "INK_CARTRIDGE_QUADRINK_COLOR";
    case 0x10:
      return "INK_CARTRIDGE_EMPTY_C";
    case 0x20:
      return "INK_CARTRIDGE_EMPTY_M";
    case 0x40:
      return "INK_CARTRIDGE_EMPTY_Y";
    case 0x80:
      return "INK_CARTRIDGE_EMPTY_K";
  }
  // The switch compares the whole value, so a combination such as 0x82 ends here and is printed in
  // hex.
  char b[32];
  std::snprintf(b, sizeof b, "INK_CARTRIDGE 0x%lx", static_cast<unsigned long>(v));
  return b;
}

std::string feederName(uint32_t v) {
  constexpr const char* kNames[] = {"SHEET_FEEDER_UNKNOWN", "SHEET_FEEDER_NOT_EMPTY", "SHEET_FEEDER_EMPTY",
                                    "SHEET_FEEDER_ERROR"};
  // The value is the index; 4 and above have no entry and are printed in hex.
  if (v < 4)
    return kNames[v];
  char b[32];
  std::snprintf(b, sizeof b, "SHEET_FEEDER 0x%lx", static_cast<unsigned long>(v));
  return b;
}

std::string adfName(uint32_t v) {
  constexpr const char* kNames[] = {"ADF_UNINITIALIZED", "ADF_NO_DOCUMENT", "ADF_DOCUMENT_READY",
                                    "ADF_IN_USE",        "ADF_PAPER_JAM",   "ADF_DOOR_OPEN"};
  if (v < 6)
    return kNames[v];
  // 7 stands apart from the array because 6 has no name: 6 is traced as "ADF 0x6".
  if (v == 7)
    return "ADF_GENERAL_ERROR";
  char b[24];
  std::snprintf(b, sizeof b, "ADF 0x%lx", static_cast<unsigned long>(v));
  return b;
}

std::string flagNames(uint32_t v) {
  struct Name {
    uint32_t bit;
    const char* text;
  };
  // The order here, not the bit order, decides the order of the text: 0x44 gives "-Out of
  // Paper-Out of Ink".
  constexpr Name kNames[] = {
      {0x1, "-Paper Jam"},           {0x8, "-Cartridge Missing"},    {0x10, "-Scan Paper Jam"},
      {0x20, "-ADF Open"},           {0x40, "-Out of Paper"},        {0x4, "-Out of Ink"},
      {0x80, "-Scan Button Pushed"}, {0x100, "-Scan Doc. Too Long"}, {0x400, "-Unknown Ink Vol."}};
  if (v == 0)
    return "<none>";
  std::string s;
  // Collects the bits that no entry names, so that they still show up: 0x201 gives "-Paper
  // Jam-0x200".
  uint32_t rest = v;
  for (const Name& n : kNames)
    if (v & n.bit) {
      s += n.text;
      rest &= ~n.bit;
    }
  if (rest) {
    char b[24];
    std::snprintf(b, sizeof b, "-0x%lx", static_cast<unsigned long>(rest));
    s += b;
  }
  return s;
}

// Stores a value of 1500, 1501 or 6503 when it differs, with the change trace.
void updateWithTrace(AttrRecord& a, uint16_t id, uint32_t value) {
  uint8_t old[4] = {};
  // get() fails only for an id the record does not have. A new record reads as zeros, so a first
  // value of 0 counts as unchanged.
  const bool readable = a.get(id, old) == 0;
  const uint32_t before = readable ? plat::loadLe32(old) : 0;
  if (readable && before == value)
    return;
  a.setU32(id, value);
  auto name = [&](uint32_t v) { return id == 1500 ? inkName(v) : id == 1501 ? feederName(v) : adfName(v); };
  const std::string from = readable ? name(before) : "<uninitialized>";
  const char* what = id == 1500 ? "Ink" : id == 1501 ? "SheetFeeder" : "ADF";
  SV_TRACE(kModule, 1, "Updating - %s from %s to %s.\n", what, from.c_str(), name(value).c_str());
}

}  // namespace

// Operation 1 sets the bit and 2 clears it. Any other value does nothing, which
// refreshScannerStatus uses: it passes 0 for a flag that must keep its state.
void MfdDevice::updateErrorFlag(uint32_t bit, int operation) {
  AttrRecord* a = attr();
  if (!a || bit == 0 || (operation != 1 && operation != 2))
    return;
  // updateBits hands back the old and new flags from one locked step, so the comparison below
  // cannot mix in another thread's change.
  const auto [before, after] =
      a->updateBits(SVAID_DEVICE_ERROR_FLAGS, operation == 1 ? bit : 0, operation == 2 ? bit : 0);
  if (before != after)
    SV_TRACE(kModule, 1, "Updating - DevErr Flags: %s.\n", flagNames(after).c_str());
}

// 1 clears the paper-out flag and 2 sets it; with 0 or 3 the value is stored and the flag keeps
// its state.
void MfdDevice::updateSheetFeeder(uint32_t value) {
  AttrRecord* a = attr();
  if (!a)
    return;
  updateWithTrace(*a, SVAID_SHEET_FEEDER_STATUS, value);
  if (value == 1)
    updateErrorFlag(PRINTER_PAPEROUT, 2);
  else if (value == 2)
    updateErrorFlag(PRINTER_PAPEROUT, 1);
}

Status MfdDevice::refreshPrinterStatus() {
  Wrapper* w = wrp();
  AttrRecord* a = attr();
  if (!w || !a)
    return fail(MFDERR_INVALID_HANDLE);
  uint8_t cassette = 0, paper = 0, cartridge = 0, cartridgeType = 0, level = 0, tonerLow = 0, tonerUnknown = 0;
  // The length passed in the call below must match this array.
  uint16_t sizes[8] = {};
  SV_TRY(nexa(w->NexaGetPrinterStatus(&cassette, &paper, sizes, uint32_t{8}, &cartridge, &cartridgeType, &level,
                                      &tonerLow, &tonerUnknown),
              "NexaGetPrinterStatus"));
  SV_TRACE(kModule, 2,
           "PrinterStatus(CassetteStatus=%d.PaperStatus=%d.PaperSizeArray=%d.CartridgeStatus=%d.CartridgeType%d."
           "CartridgeLevel=%d.TonerLow=%d.TonerUnknown=%d.\n",
           int(cassette), int(paper), int(sizes[0]), int(cartridge), int(cartridgeType), int(level), int(tonerLow),
           int(tonerUnknown));

  // Stays 0 for a cartridge type other than 0x0A, which is reported further down as no cartridge.
  uint32_t ink = 0;
  if (cartridgeType == 0x0A) {
    ink = 2;
    auto bit = [](uint8_t v, int n) { return (v >> n) & 1; };
    const uint16_t type = m_deviceType;
    if (type == 22 || type == 23 || type == 24) {
      // For these device types the four low cartridge bits must all be set to give 2: 0x0F gives
      // 2, while 0x07 and 0x0E give 1.
      ink = !bit(cartridge, 0) ? 1 : (bit(cartridge, 1) && bit(cartridge, 2) && bit(cartridge, 3)) ? 2 : 1;
    } else if ((cartridge & 0x0F) == 0x0F) {
      // The bit order is reversed on the way: tonerLow bit 0 becomes 0x80 and bit 3 becomes 0x10.
      // With tonerLow 0x05 the value is 0x02 + 0x80 + 0x20 = 0xA2, and with 0 it stays 2.
      ink = 2 | (bit(tonerLow, 0) ? 0x80 : 0) | (bit(tonerLow, 1) ? 0x40 : 0) | (bit(tonerLow, 2) ? 0x20 : 0) |
            (bit(tonerLow, 3) ? 0x10 : 0);
    } else if (tonerUnknown & 0x0F) {
      // Same reversal, one hex digit higher: tonerUnknown 0x01 gives 0x802. The separate digit
      // lets the flag code below tell a low colour from an unknown volume.
      ink = 2 | (bit(tonerUnknown, 0) ? 0x800 : 0) | (bit(tonerUnknown, 1) ? 0x400 : 0) |
            (bit(tonerUnknown, 2) ? 0x200 : 0) | (bit(tonerUnknown, 3) ? 0x100 : 0);
    } else if (!bit(tonerLow, 0)) {
      ink = 1;
    } else {
      ink = (bit(tonerLow, 1) && bit(tonerLow, 2) && bit(tonerLow, 3)) ? 2 : 1;
    }
  } else if (lastInkValue != 0) {
    // This pass leaves ink at 0 and saves it as lastInkValue, so an unknown type that persists is
    // not traced again at each refresh.
    SV_TRACE(kModule, 1, "  Unknown Cartridge Type 0x%lx.\n", static_cast<unsigned long>(cartridgeType));
  }
  lastCartridgeType = cartridgeType;
  lastCartridgeStatus = cartridge;
  lastInkValue = ink;

  // The value must be stored before the flag code, which may overwrite ink with a marker that does
  // not belong in the record.
  updateWithTrace(*a, SVAID_INK_CARTRIDGE_TYPE, ink);
  bool noCartridge = false, inkOut = false, oneColour = false;
  if (ink == 0)
    noCartridge = true;
  else if (ink == 1)
    inkOut = true;
  if (ink & 0xF0) {
    oneColour = true;
  } else if (ink & 0xF00) {
    // An unknown volume rules out the three other cartridge conditions, so their flags are cleared
    // before the unknown flag is set.
    updateErrorFlag(PRINTER_NOCARTRIDGE, 2);
    updateErrorFlag(PRINTER_INKOUT, 2);
    updateErrorFlag(PRINTER_ONE_COLOUR_EMPTY, 2);
    updateErrorFlag(PRINTER_INKOUT_UNKNOWN, 1);
    ink = 0xFFFFFFFF;  // the unknown-volume case is complete
  }
  // The marker skips this block, which would otherwise clear the unknown-volume flag just set. In
  // the other cases each flag is written both ways, so a condition that has ended is cleared.
  if (ink != 0xFFFFFFFF) {
    updateErrorFlag(PRINTER_NOCARTRIDGE, noCartridge ? 1 : 2);
    updateErrorFlag(PRINTER_INKOUT, inkOut ? 1 : 2);
    updateErrorFlag(PRINTER_ONE_COLOUR_EMPTY, oneColour ? 1 : 2);
    updateErrorFlag(PRINTER_INKOUT_UNKNOWN, 2);
  }

  const uint32_t feeder = (paper & 1) ? 1 : 2;
  updateSheetFeeder(feeder);
  // The two attributes count in opposite directions: feeder 1 (paper bit set) gives presence 2,
  // feeder 2 gives presence 1.
  a->setU32(SVAID_PAPER_PRESENCE, feeder == 1 || feeder == 3 ? 2 : 1);
  return {};
}

Status MfdDevice::refreshScannerStatus() {
  Wrapper* w = wrp();
  AttrRecord* a = attr();
  if (!w || !a)
    return fail(MFDERR_INVALID_HANDLE);
  uint8_t r0 = 0, bits = 0, r4 = 0;
  uint16_t r2 = 0, r5 = 0;
  SV_TRY(nexa(w->NexaGetScannerStatus(&r0, &bits, &r2, &r4, &r5), "NexaGetScannerStatus"));
  SV_TRACE(kModule, 2, "ScannerStatus(ADFStatus=%d.\n", int(bits));
  // Several bits may be set at once and the highest of the four wins: 0x09 gives 6 and 0x06 gives
  // 5. With none of them set the result is 2.
  const uint32_t adf = (bits & 0x08) ? 6 : (bits & 0x04) ? 5 : (bits & 0x02) ? 4 : (bits & 0x01) ? 1 : 2;

  struct Row {
    uint32_t state, condition;
    // The numbers are the operation codes of updateErrorFlag and are passed to it unchanged.
    int jam, cover, tooLong;  // 1 set, 2 cleared, 0 unchanged
  };
  auto row = [](uint32_t s) -> Row {
    switch (s) {
      case 1:
        return {0x80000001, 1, 2, 2, 2};
      case 2:
        return {0x80000001, 6, 2, 2, 2};
      case 3:
        return {2, 6, 2, 2, 2};
      case 4:
        // A jam says nothing about the cover, so that flag keeps its state. The next case does the
        // reverse: an open cover leaves an earlier jam flag standing.
        return {0x80000002, 2, 1, 0, 2};
      case 5:
        return {0x80000002, 7, 0, 1, 2};
      case 6:
        return {0x80000002, 8, 2, 2, 1};
    }
    return {0x80000002, 3, 0, 0, 2};
  };
  const Row x = row(adf);
  updateWithTrace(*a, SVAID_ADF_STATUS, adf);
  a->setU32(SVAID_ADF_STATE, x.state);
  a->setU32(SVAID_ADF_CONDITION, x.condition);
  updateErrorFlag(SCANNER_PAPERJAM, x.jam);
  updateErrorFlag(SCANNER_COVEROPEN, x.cover);
  updateErrorFlag(SCANNER_TOOLONG, x.tooLong);
  return {};
}

}  // namespace mfd
