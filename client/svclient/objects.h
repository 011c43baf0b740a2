// What the client objects of client ids 1 to 8 share: the connection to the server object, the
// platform flags and chunk size read at creation, the offline mode and the job operations of the
// print, scan and fax objects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "cm.h"
#include "device.h"

namespace svclient {

inline constexpr uint32_t kWin32InvalidParameter = 87;
inline constexpr uint16_t kAttrJobStart = 5001;  // SVAID_JOB_START
inline constexpr uint16_t kAttrJobEnd = 5002;    // SVAID_JOB_END
inline constexpr uint8_t kTypeByte = 1;
inline constexpr uint8_t kTypeWord = 2;
inline constexpr uint8_t kTypeDword = 3;
inline constexpr uint8_t kTypeText = 4;

// One u32 attribute of type 3 for a write list; the value lives in the item.
struct DwordAttr {
  uint16_t id;
  uint8_t value[4];
  DwordAttr(uint16_t attribute, uint32_t v);
  SvsifAttrItem item() { return SvsifAttrItem{id, kTypeDword, 4, value}; }
};

class ServerDevice : public SvsifDevice {
 public:
  // `className` names the object in trace lines; `offlineCapable` kinds fall back to the
  // offline mode when their open fails and the debug file is there.
  ServerDevice(const char* className, uint16_t objectType, bool offlineCapable);

  Status OpenDevice(const char* name) override;
  Status CloseDevice(bool serverAlive) override;

  bool offline() const { return m_offline; }
  const std::string& country() const { return m_country; }
  uint16_t deviceType() const { return m_cm.deviceType(); }
  const std::string& name() const { return m_name; }

 protected:
  // 0 for success; otherwise keeps the status, traces "<class>::<operation>..ERROR(%d)." and
  // returns the status's Win32 number.
  Status result(const char* operation, SvsifStatus status);
  // One attribute read into the caller's value (87 for a missing value).
  Status readOne(const char* operation, uint16_t id, uint8_t type, uint16_t length, void* value);
  Status writeDwords(const char* operation, std::initializer_list<DwordAttr> attributes);
  // Composite records: each attribute read alone into its offset of `record`; the first
  // failure ends the read.
  struct Part {
    uint16_t id;
    uint8_t type;
    uint16_t length;
    size_t offset;
  };
  // GetDeviceData of the print, scan and monitor objects: nothing is read in offline mode.
  Status readOrOffline(uint16_t id, uint8_t type, uint16_t length, void* value);
  // GetDeviceData of the fax objects: the composite id reads its parts into the caller's record,
  // any other id one attribute.
  Status readOrComposite(uint16_t compositeId, std::span<const Part> parts, uint16_t id, uint8_t type, uint16_t length,
                         void* value);

  // The job operations of the print, scan and fax objects.
  Status jobEnd();
  Status jobAbort();
  Status jobStatus(SvsifJobStatus* status);
  Status jobWrite(const void* data, uint32_t length, uint32_t* taken, uint16_t flag, bool faxSend);
  Status jobRead(void* buffer, uint32_t size, uint32_t* read, uint16_t* flag);

  const char* m_className;
  uint16_t m_objectType;
  bool m_offlineCapable;
  bool m_offline = false;
  bool m_xp = false;
  bool m_nt = false;
  uint32_t m_chunk = 32768;
  SvsifStatus m_status = kSvsifOk;
  std::string m_name;
  std::string m_country;
  SvsifCM m_cm;
};

// The client objects of the kinds with jobs (jobs.cpp) and the settings object (mngmt.cpp).
std::unique_ptr<SvsifDevice> createPrint();
std::unique_ptr<SvsifDevice> createScan();
std::unique_ptr<SvsifDevice> createFaxTx();
std::unique_ptr<SvsifDevice> createFaxRx();
std::unique_ptr<SvsifDevice> createMngmt();

// The country code that the offline settings object answers for a country name.
uint32_t offlineCountryCode(std::string_view country);

}  // namespace svclient
