// The changes a test makes to the simulated device, each with its request-record bit.
#include "sim/panel.h"

#include <mutex>

namespace sim {

namespace {
constexpr RaisedBit kPrinter{EventRecord::kPrinterByte, EventRecord::kPrinterChanged};
constexpr RaisedBit kScanner{EventRecord::kScannerByte, EventRecord::kScannerChanged};
constexpr RaisedBit kStatus{EventRecord::kStatusByte, EventRecord::kStatusChanged};

RaisedBit raise(Device& d, RaisedBit b) {
  d.events().raise(b.byte, b.mask);
  return b;
}
}  // namespace

void readyToPrint(Device& d) {
  std::lock_guard g(d.mutex());
  PrinterUnit& p = d.printer();
  p.paper = 1;
  p.cartridgeType = 0x0A;
  p.cartridge = 0x0F;
  p.tonerLow = 0;
  p.tonerUnknown = 0;
}

RaisedBit setPaperOut(Device& d, bool out) {
  std::lock_guard g(d.mutex());
  d.printer().paper = out ? 0 : 1;
  return raise(d, kPrinter);
}

RaisedBit setInkOut(Device& d, bool out) {
  std::lock_guard g(d.mutex());
  PrinterUnit& p = d.printer();
  p.cartridgeType = 0x0A;
  p.cartridge = out ? 0x00 : 0x0F;
  p.tonerLow = 0;
  p.tonerUnknown = 0;
  return raise(d, kPrinter);
}

RaisedBit setPrinterJam(Device& d, bool jam) {
  std::lock_guard g(d.mutex());
  d.textChannel().states["OprPrinterJam"] = jam ? "Jam" : "NoJam";
  d.textChannel().postMessage(jam ? "OprPrinterJam=Jam;" : "OprPrinterJam=NoJam;");
  return kStatus;
}

RaisedBit setCoverOpen(Device& d, bool open) {
  std::lock_guard g(d.mutex());
  d.textChannel().states["OprCover"] = open ? "Printer,Open" : "Printer,Close";
  d.textChannel().postMessage(open ? "OprCover=Printer,Open;" : "OprCover=Printer,Close;");
  d.textChannel().postMessage(open ? "InfPrintPhase=cartridge;" : "InfPrintPhase=idle;");
  return kStatus;
}

RaisedBit pressScanButton(Device& d) {
  std::lock_guard g(d.mutex());
  d.textChannel().postMessage("LocRequest=Scan,0;");
  return kStatus;
}

RaisedBit setAdfStatus(Device& d, uint8_t bits) {
  std::lock_guard g(d.mutex());
  d.scanner().adfStatusBits = bits;
  return raise(d, kScanner);
}

}  // namespace sim
