// The spooler component's hand-off: the finished page-job file goes to the fax services as one
// document packet on the fax redirector's mailslot.
#include <optional>
#include <vector>

#include "fax_packet.h"
#include "plat/export_guard.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "spool_internal.h"
#include "svbase_trace.h"
#include "svfaxmsg.h"

namespace faxdrv::spool {

namespace {

constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr uint32_t kOneWayClient = FXDS_ONEWAY | FXDS_CLIENT;

// The key of the device whose "FaxDriver" value is the driver's name (case matters), cut to 7
// characters; empty when none matches.
std::string deviceCode(const std::string& driverName) {
  plat::RegKey devices;
  if (driverName.empty() || devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return {};
  for (const std::string& name : devices.subKeyNames()) {
    plat::RegKey device;
    if (device.open(devices.get(), name) != 0)
      continue;
    const std::optional<std::string> driver = device.readString("FaxDriver");
    if (driver && driver->substr(0, 127) == driverName)
      return name.substr(0, 7);
  }
  return {};
}

uint32_t resolutionCode(uint16_t x, uint16_t y) {
  if (x == 400 && y == 400)
    return 3;
  if (x == 400 && y == 200)
    return 2;
  if (x == 200 && y == 200)
    return 1;
  return 0;
}

}  // namespace

std::vector<uint8_t> buildPacket(const JobRecord& r) {
  const State& s = state();
  const ShuntData h = decodeShunt(r.header);
  svfaxmsg::FaxDocumentPacket p;
  p.dwReplyId = 0;
  p.dwActionVerb = svfaxmsg::IMAGENAME_AVAILABLE;
  p.dwIsColor = h.format == kFormatColour ? 1 : 0;
  p.dwSubFunction = 1;
  p.dwResolution = resolutionCode(h.xDpi, h.yDpi);
  p.dwImageWidth = h.pageWidth;
  p.dwImageLines = h.pageLength;
  p.szImageFileName = r.fileName;
  // The name is kept terminated within its field (63 bytes): the redirector refuses a packet
  // whose texts are not.
  p.docName = s.documentName.substr(0, 63);
  const std::string computer = plat::net::computerName();
  p.docOrigin = computer.empty() ? std::string("LOCAL") : ("\\\\" + computer).substr(0, 63);
  p.szDeviceCode = deviceCode(s.driverName);
  return svfaxmsg::encodePacket(p);
}

}  // namespace faxdrv::spool

using namespace faxdrv;
using namespace faxdrv::spool;

extern "C" int32_t DrvSplClose(void* handle) {
  return plat::guardWin32Export(0, [&] {
    State& s = state();
    std::lock_guard lock(s.lock);
    auto* raw = static_cast<JobRecord*>(handle);
    if (raw == nullptr || !s.records.contains(raw)) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "DrvSplClose() : pData is NULL\n");
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    JobRecord* r = liveRecord(handle);
    if (r == nullptr) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "DrvSplClose() : pData->signature != DRIVER_SIGNATURE\n");
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    r->lastError = 0;
    // Without the redirector svfaxmsg tells the user and the document is not sent; the
    // page-job file stays in the temporary folder.
    if (IPC_OBJ* stream = FxDsEstablish(kOneWayClient, FXDS_ROUTE_MAILSLOT)) {
      std::vector<uint8_t> packet;
      try {
        packet = buildPacket(*r);
      } catch (const std::bad_alloc&) {
        report(*r, "pFDX_2SvFaxRoute alloc fails");
      }
      FaxPacketRef ref{uint32_t(packet.size()), packet.data()};
      if (packet.empty())
        FxSetupErrorPacket(stream, &ref);
      if (FxDsWrite(stream, ref.size, ref.data) == 0)
        SV_TRACE(SVBASE_TRACE_ALL, 1, "DrvSplClose: the packet was not written (%u)\n", plat::lastError());
      FxDsShut(stream);
    }
    r->signature = kRecordHandedOff;
    release(r);
    plat::setLastError(0);
    return 1;
  });
}
