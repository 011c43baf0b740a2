// The printer unit (40h): print from host, print information, printer status, and print data.
#include "sim/printer.h"

#include "plat/bytes.h"
#include "reply.h"
#include "units.h"

namespace sim {

Outcome printerImageData(Device& d, const Command& c) {
  auto& p = d.printer();
  p.printed.insert(p.printed.end(), c.data.begin(), c.data.end());
  return Outcome::ok();
}

void registerPrinterUnit(Device& d) {
  using nexa::Op;
  d.registerHandler(Op::PrintFromHost, 0, [](Device& dev, const Command& c) {
    PrinterUnit::Job j;
    j.x10 = param(c, 10);
    j.x11 = paramBe16(c, 11);
    j.x13 = param(c, 13);
    j.x14 = c.block.form() == 2 ? param(c, 14) : 0;
    dev.printer().jobs.push_back(j);
    return Outcome::ok();
  });
  d.registerHandler(Op::GetPrintInfo, 0, [](Device& dev, const Command& c) {
    namespace pi = nexa::print_info_reply;
    const auto& p = dev.printer();
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, pi::kR0, p.printState);
    if (r.size() > pi::kR8 + 2) {
      r[pi::kR3] = p.r3;
      r[pi::kR4] = p.r4;
      r[pi::kR5] = p.r5;
      plat::storeBe16(r, pi::kR6, p.pagesPrinted);
      plat::storeBe16(r, pi::kR8, p.r8);
    }
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetPrinterStatus, 0, [](Device& dev, const Command& c) {
    namespace ps = nexa::printer_status_reply;
    const auto& p = dev.printer();
    auto r = fixedReply(replyLength(c));
    r[ps::kCassette] = p.cassette;
    r[ps::kPaper] = p.paper;
    for (size_t i = 0; i < ps::kSizeCount; ++i)
      plat::storeBe16(r, ps::kSizes + 2 * i, p.paperSizes[i]);
    r[ps::kCartridge] = p.cartridge;
    r[ps::kCartridgeType] = p.cartridgeType;
    r[ps::kCartridgeLevel] = p.cartridgeLevel;
    r[ps::kTonerLow] = p.tonerLow;
    r[ps::kTonerUnknown] = p.tonerUnknown;
    return Outcome::ok(std::move(r));
  });
}

}  // namespace sim
