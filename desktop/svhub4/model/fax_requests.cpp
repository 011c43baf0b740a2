// Fax job requests: the packet written field by field, handed to svfaxmsg loaded by name.
#include "fax_requests.h"

#include <cstring>
#include <string>

#include "fax_packet.h"
#include "model_internal.h"
#include "plat/bytes.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "svhub4_model.h"

namespace svhub4 {
namespace {

namespace P = svfaxmsg;

constexpr char kQuickFaxName[] = "Quick Fax";  // string 558
constexpr char kRedirectorClass[] = "Fax Redirector";
constexpr char kRedirectorTitle[] = "Fax Re-director";
constexpr uint32_t kFaxJobUpdateMessage = 1124;
constexpr uint32_t kOneWayClient = 0x40000001u;

// The svfaxmsg entries a request uses, by the shapes of its exports.
struct IpcObject;
// Only refers to the bytes, so the packet must outlive every call that receives this.
struct PacketRef {
  uint32_t size;
  const void* data;
};
using EstablishFn = IpcObject* (*)(uint32_t, const char*);
using ErrorPacketFn = void (*)(IpcObject*, PacketRef*);
using WriteFn = int (*)(IpcObject*, uint32_t, const void*);
using ShutFn = int (*)(IpcObject*);

// Copies at most width - 1 bytes and writes no ending zero. It relies on the packet being
// zero-filled, which leaves the field's last byte as the end.
void putText(std::vector<uint8_t>& p, const P::TextField& f, const std::string& text, size_t max) {
  const size_t n = std::min({text.size(), max, static_cast<size_t>(f.width) - 1});
  std::memcpy(p.data() + f.offset, text.data(), n);
}

}  // namespace

// Returns the full length even when the name does not fit, in which case the buffer stays empty: a
// 20-character name with a size of 16 gives 20 and no text. A missing key or value gives -1.
int GetDefaultFaxDevice(char* out, int size) {
  if (out && size > 0)
    out[0] = 0;
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices") != 0)
    return -1;
  const std::optional<std::string> device = k.readString("DefaultFaxDevice");
  if (!device)
    return -1;
  if (out && static_cast<int>(device->size()) < size)
    std::memcpy(out, device->c_str(), device->size() + 1);
  return static_cast<int>(device->size());
}

// Builds a packet of fixed size. Fields not written here stay zero, including the origin when the
// computer has no name and the device code when there is no usable default device.
std::vector<uint8_t> CreateDataForSvFaxMsg(uint32_t code, uint32_t value) {
  std::vector<uint8_t> p(P::kPacketSize, 0);
  plat::storeLe32(p, P::kOffSize, P::kPacketSize);
  plat::storeLe32(p, P::kOffActionVerb, code);
  plat::storeLe32(p, P::kOffSubFunction, value);
  plat::storeLe32(p, P::kOffResolution, 1);
  putText(p, P::kDocName, kQuickFaxName, 62);
  const std::string computer = plat::net::computerName();
  if (!computer.empty()) {
    std::string origin = "\\\\";  // the computer's network name
    // Two backslashes and at most 15 characters make 17, the limit passed to putText below.
    origin += computer.substr(0, 15);
    putText(p, P::kDocOrigin, origin, 17);
  }
  char device[16];
  const int length = GetDefaultFaxDevice(device, sizeof device);
  // A longer device name is left out entirely, since a shortened one could name another device.
  // Length 0 is what ReadDeviceList leaves behind when it finds devices but no fax among them.
  if (length > 0 && length <= 7)
    putText(p, P::kDeviceCode, device, 7);
  return p;
}

bool SendFaxJobRequest(uint32_t code, uint32_t value) {
  const detail::LoadedLibrary library(LoadPartnerLibrary("svfaxmsg.dll", nullptr));
  if (!library.get())
    return false;
  const auto establish = plat::procAddress<EstablishFn>(library.get(), "FxDsEstablish");
  const auto errorPacket = plat::procAddress<ErrorPacketFn>(library.get(), "FxSetupErrorPacket");
  const auto write = plat::procAddress<WriteFn>(library.get(), "FxDsWrite");
  const auto shut = plat::procAddress<ShutFn>(library.get(), "FxDsShut");
  if (!establish || !errorPacket || !write || !shut) {
    (void)plat::MessageBox(0, "Fail to load dll : svfaxmsg.dll", "Error", plat::mb::kOk | plat::mb::kIconHand);
    return false;
  }
  IpcObject* stream = establish(kOneWayClient, "svfaxroute.mso");
  if (!stream)
    return true;  // the redirector is not there to take it
  const std::vector<uint8_t> packet = CreateDataForSvFaxMsg(code, value);
  PacketRef ref{static_cast<uint32_t>(packet.size()), packet.data()};
  if (packet.empty())
    errorPacket(stream, &ref);
  // A write that fails has no one to tell: the redirector reads what arrives.
  (void)write(stream, ref.size, ref.data);
  (void)shut(stream);
  return true;
}

// Posts the message and returns without waiting for it to be handled. False means that the window
// was not found or the message could not be queued.
bool FaxJobUpdateNotice() {
  const plat::HWND redirector = plat::FindWindow(kRedirectorClass, kRedirectorTitle);
  if (!redirector)
    return false;
  return plat::PostMessage(redirector, kFaxJobUpdateMessage, 0, 0) != 0;
}

}  // namespace svhub4
