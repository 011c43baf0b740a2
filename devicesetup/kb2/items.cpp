// The management object around the setting items, and the registry mirrors of items.
#include "items.h"

#include <array>
#include <vector>

#include "plat/bytes.h"
#include "plat/registry.h"

namespace devsetup {

plat::Result<Session> Session::open(const std::string& deviceName) {
  SVSIF_HANDLE h = nullptr;
  const uint32_t rc = SvsifOpenDevice(kManagementClient, deviceName.c_str(), &h);
  if (rc != 0)
    return plat::fail(rc);
  if (!h)
    return plat::fail(plat::err::kInvalidHandle);
  return Session(h);
}

Session::~Session() { (void)close(); }  // a close that fails leaves nothing more to do

uint32_t Session::close() {
  if (!m_handle)
    return 0;
  const uint32_t rc = SvsifCloseDevice(m_handle);
  m_handle = nullptr;
  return rc;
}

plat::Result<uint32_t> Session::number(const Item& it, uint32_t preset) const {
  std::array<uint8_t, 4> b{};
  plat::storeLe32(b.data(), preset);
  SV_TRY(plat::fromStatus(SvsifGetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), it.readSize, b.data())));
  return it.type == ItemType::kByte ? uint32_t{b[0]} : plat::loadLe32(b.data());
}

plat::Result<std::string> Session::text(const Item& it) const {
  std::vector<uint8_t> b(it.readSize + 1u, 0);
  SV_TRY(plat::fromStatus(SvsifGetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), it.readSize, b.data())));
  return std::string(plat::readFieldText(b, plat::field::text(0, static_cast<uint32_t>(b.size()))));
}

plat::Result<void> Session::record(const Item& it, std::span<uint8_t> inOut) const {
  if (inOut.size() < it.readSize)
    return plat::fail(plat::err::kInvalidParameter);
  return plat::fromStatus(
      SvsifGetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), it.readSize, inOut.data()));
}

plat::Result<void> Session::setNumber(const Item& it, uint32_t value) const {
  std::array<uint8_t, 4> b{};
  plat::storeLe32(b.data(), value);
  const uint16_t size = it.type == ItemType::kByte ? 1 : 4;
  return plat::fromStatus(SvsifSetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), size, b.data()));
}

plat::Result<void> Session::setNumbers(std::initializer_list<Number> numbers) const {
  for (const Number& n : numbers)
    SV_TRY(setNumber(n.item, n.value));
  return {};
}

plat::Result<void> Session::setText(const Item& it, const std::string& text, uint16_t size) const {
  if (size == 0)
    size = static_cast<uint16_t>(text.size() + 1);
  std::vector<uint8_t> b(size, 0);
  for (size_t i = 0; i < text.size() && i + 1 < b.size(); ++i)
    b[i] = static_cast<uint8_t>(text[i]);
  return plat::fromStatus(SvsifSetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), size, b.data()));
}

plat::Result<void> Session::setRecord(const Item& it, std::span<const uint8_t> bytes) const {
  if (bytes.size() != it.readSize)
    return plat::fail(plat::err::kInvalidParameter);
  return plat::fromStatus(
      SvsifSetDeviceData(m_handle, it.id, static_cast<uint8_t>(it.type), it.readSize, bytes.data()));
}

plat::Result<void> Session::upload() const { return plat::fromStatus(SvsifUpLoadDevice(m_handle, 1)); }
plat::Result<void> Session::download() const { return plat::fromStatus(SvsifDownLoadDevice(m_handle, 1)); }

std::string deviceRegistryPath(const std::string& deviceKey) {
  return "Software\\Tarvex\\Sorvana4\\Devices\\" + deviceKey;
}

// The mirrors are a courtesy to other programs: a registry that cannot be written leaves the
// device's settings as they are, so the failure is not reported.
void writeMirror(const std::string& deviceKey, const char* name, uint32_t value) {
  plat::RegKey k;
  if (k.create(plat::HKEY_LOCAL_MACHINE, deviceRegistryPath(deviceKey)) == 0)
    (void)k.writeDword(name, value);
}

void writeMirror(const std::string& deviceKey, const char* name, const std::string& text) {
  plat::RegKey k;
  if (k.create(plat::HKEY_LOCAL_MACHINE, deviceRegistryPath(deviceKey)) == 0)
    (void)k.writeString(name, text);
}

std::optional<uint32_t> readMirror(const std::string& deviceKey, const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, deviceRegistryPath(deviceKey)) != 0)
    return std::nullopt;
  return k.readDword(name);
}

}  // namespace devsetup
