// The client objects of client ids 1 to 8: each turns the exported operations into requests on
// its own connection to the server.
#include <cstring>
#include <span>

#include "cm.h"
#include "device.h"
#include "svs_protocol.h"

namespace svclient {

namespace {

constexpr uint32_t kInvalidParameter = 87;

// The server object type of a client id; 0 for ids without one.
uint16_t objectTypeOf(uint16_t clientId) {
  if (clientId == 1 || clientId == 2)
    return 2;
  return clientId >= 3 && clientId <= 8 ? clientId : 0;
}

// What every kind that talks to the server shares: the open, the close and one attribute read.
class ServerDevice : public SvsifDevice {
 public:
  ServerDevice(uint16_t clientId, uint16_t objectType) : m_clientId(clientId), m_objectType(objectType) {}

  uint32_t OpenDevice(const char* name) override {
    if (!name)
      return kInvalidParameter;
    return win32FromStatus(m_cm.open(m_objectType, name));
  }
  uint32_t CloseDevice(bool serverAlive) override { return win32FromStatus(m_cm.close(serverAlive)); }
  uint32_t GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    if (!value)
      return kInvalidParameter;
    const SvsifAttrItem item{id, type, length, value};
    return win32FromStatus(m_cm.readAttributes(std::span(&item, 1)));
  }
  uint32_t SetDeviceData(uint16_t id, uint8_t type, uint16_t length, const void* value) override {
    if (m_clientId != SVSIF_CLIENT_MNGMT)
      return kWin32NotImplemented;
    if (length != 0 && !value)
      return kInvalidParameter;
    const SvsifAttrItem item{id, type, length, const_cast<void*>(value)};
    return win32FromStatus(m_cm.writeAttributes(std::span(&item, 1)));
  }

 protected:
  uint16_t m_clientId;
  uint16_t m_objectType;
  SvsifCM m_cm;
};

}  // namespace

std::unique_ptr<SvsifDevice> createServerDevice(uint16_t clientId) {
  const uint16_t type = objectTypeOf(clientId);
  if (type == 0)
    return nullptr;
  return std::make_unique<ServerDevice>(clientId, type);
}

}  // namespace svclient
