// The changes a test makes to the simulated device, each with its request-record bit.
#include "sim/panel.h"

#include <mutex>

#include "plat/ascii.h"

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

RaisedBit setInkLow(Device& d, bool low) {
  std::lock_guard g(d.mutex());
  PrinterUnit& p = d.printer();
  p.cartridgeType = 0x0A;
  p.cartridge = 0x0F;
  p.tonerLow = low ? 0x01 : 0x00;  // the first colour's level bit: the one colour that runs low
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

bool setCondition(Conditions& c, std::string_view key, std::string_view value) {
  auto is = [&](const char* v) { return plat::equalNoCase(value, v); };
  // A condition of two values: `on` sets the flag, `off` clears it, any other value is refused.
  auto flag = [&](const char* off, const char* on, bool& set) {
    if (!is(off) && !is(on))
      return false;
    set = is(on);
    return true;
  };
  if (plat::equalNoCase(key, "Paper"))
    return flag("In", "Out", c.paperOut);
  if (plat::equalNoCase(key, "Cartridge")) {
    using K = Conditions::Cartridge;
    constexpr std::pair<const char*, K> kKinds[] = {
        {"Full", K::Full}, {"Low", K::Low}, {"Empty", K::Empty}, {"None", K::None}};
    for (const auto& [name, kind] : kKinds)
      if (is(name)) {
        c.cartridge = kind;
        return true;
      }
    return false;
  }
  if (plat::equalNoCase(key, "Cover"))
    return flag("Closed", "Open", c.coverOpen);
  if (plat::equalNoCase(key, "Jam"))
    return flag("No", "Yes", c.jam);
  return false;
}

void applyConditions(Device& d, const Conditions& c) {
  std::lock_guard g(d.mutex());
  PrinterUnit& p = d.printer();
  p.paper = c.paperOut ? 0 : 1;
  p.cartridgeType = c.cartridge == Conditions::Cartridge::None ? 0x00 : 0x0A;
  p.cartridge = c.cartridge == Conditions::Cartridge::Empty || c.cartridge == Conditions::Cartridge::None ? 0x00 : 0x0F;
  p.tonerLow = c.cartridge == Conditions::Cartridge::Low ? 0x01 : 0x00;
  p.tonerUnknown = 0;
  TextChannel& t = d.textChannel();
  t.states["OprCover"] = c.coverOpen ? "Printer,Open" : "Printer,Close";
  t.states["OprPrinterJam"] = c.jam ? "Jam" : "NoJam";
}

}  // namespace sim
