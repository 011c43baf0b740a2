// Fuzzes the packet reader and the stream's message reader: any bytes, read as a payload and
// written as one message to a server object, whose readers then answer from what it took in.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/mailslot.h"
#include "stream_internal.h"
#include "svfaxmsg.h"
#include "svtest/fuzz_seeds.h"
#include "svtest/machine.h"

namespace {

using namespace svfaxmsg;
using svtest::fuzz::Seed;

// Lays out one stream message: the id in four little-endian bytes, then the payload.
Seed message(uint32_t id, std::span<const uint8_t> payload) {
  Seed m(4);
  plat::storeLe32(m, 0, id);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

svtest::fuzz::Seeds seeds() {
  FaxDocumentPacket quick;
  quick.dwActionVerb = QUICK_FAX;
  quick.dwResolution = 1;
  quick.docName = "Quick Fax";
  quick.docOrigin = "\\\\OFFICE-PC";
  quick.szDeviceCode = "DEV0001";
  // Starts as a copy, so the resolution, origin and device code carry over from the quick fax.
  FaxDocumentPacket print = quick;
  print.dwActionVerb = IMAGENAME_AVAILABLE;
  print.dwSubFunction = 1;
  print.dwIsColor = 1;
  print.szImageFileName = "C:\\WINDOWS\\TEMP\\SVF0001.PGJ";
  print.docName = "Untitled";
  const std::vector<uint8_t> printBytes = encodePacket(print);
  // The cut packet keeps 300 of 752 bytes: the image file name, ending at 292, is whole, while the
  // aux text, which would end at 552, is not.
  return {
      {"quick-fax", message(1000, encodePacket(quick))},
      {"printed-document", message(2000, printBytes)},
      {"error-packet", message(3000, kErrorPacket)},
      {"cut-packet", message(4000, std::span(printBytes).first(300))},
  };
}

// Made once and shared by all inputs; the message read last stays in it until the next read.
IPC_OBJ* g_server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  // Static, so the machine outlives this function and is there for every input. It must exist
  // before the server object creates its mailslot.
  static svtest::TemporaryMachine machine("svfaxmsg_read_fuzz");
  g_server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (size >= 4) {
    const std::span<const uint8_t> payload = input.subspan(4);
    if (const auto packet = decodePacket(payload)) {
      // Compares the fields, not the bytes: a text "A", zero, "B" is read as "A" and written back
      // with zeros after it, so the bytes may differ while the packets are equal.
      const auto again = decodePacket(encodePacket(*packet));
      if (!again || !(*again == *packet))
        __builtin_trap();  // a packet the reader takes is written back to one that reads the same
    }
    (void)classifyPayload(payload);
  }

  // Inputs often share an id, and the server drops a message that repeats the last one, so that
  // memory must not carry over between inputs.
  forgetLastMessage();
  plat::Handle writer = plat::openMailslot("\\\\.\\mailslot\\" FXDS_ROUTE_MAILSLOT);
  if (!writer || !plat::writeMailslot(writer, input))
    return 0;
  while (FxIsDataToBeRead(g_server) > 0) {
    // A read can succeed and still leave no message, as when it was dropped; the readers are then
    // skipped.
    if (FxDsRead(g_server) != 1 || !g_server->lpData)
      continue;
    (void)FxGetActionVerb(g_server);
    uint32_t res = 0, width = 0, lines = 0;
    FxGetImageInfo(g_server, &res, &width, &lines);
    // 0 and 8 lie outside the named fields and exercise the fallback to the aux text.
    for (int field = 0; field <= 8; ++field) {
      char* text = FxDocGetField(g_server, 1, field);
      // Field 7 is a new block that must be freed. The others point into the message, and strlen
      // walks them to their terminator.
      if (text && field == 7)
        FxFreeBlock(text);
      else if (text)
        (void)std::strlen(text);
    }
    (void)FxDocSetField(g_server, 1, 2, "name");
  }
  return 0;
}
