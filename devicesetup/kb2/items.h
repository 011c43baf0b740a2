// The setting items the pages exchange with the device server's copy of the device's settings,
// the management object they go through, and the registry values that mirror some of them for
// the fax services and the device API.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "plat/result.h"
#include "svclient.h"

namespace devsetup {

// Item types of SvsifGetDeviceData / SvsifSetDeviceData.
enum class ItemType : uint8_t { kByte = 1, kDword = 3, kString = 4, kRecord = 5 };

struct Item {
  uint16_t id;
  ItemType type;
  uint16_t readSize;  // the buffer a read gives; strings are written with their length + 1
};

namespace item {
inline constexpr Item kFaxNumber{11003, ItemType::kString, 121};
inline constexpr Item kUnitName{11004, ItemType::kString, 49};
inline constexpr Item kLineType{11005, ItemType::kByte, 1};
inline constexpr Item kDialSpeed{11047, ItemType::kByte, 1};
inline constexpr Item kRetries{11007, ItemType::kDword, 4};
inline constexpr Item kInterval{11008, ItemType::kDword, 4};
inline constexpr Item kSendReport{11038, ItemType::kDword, 4};
inline constexpr Item kIncludeImage{11039, ItemType::kByte, 1};
inline constexpr Item kSendSpeed{11018, ItemType::kDword, 4};
inline constexpr Item kPause{11019, ItemType::kDword, 4};
inline constexpr Item kSendEcm{11020, ItemType::kByte, 1};
inline constexpr Item kAutoStart{11021, ItemType::kByte, 1};
inline constexpr Item kOffHookAlarm{11011, ItemType::kByte, 1};
inline constexpr Item kColourDirect{11167, ItemType::kByte, 1};
inline constexpr Item kHeadingOff{11143, ItemType::kByte, 1};
inline constexpr Item kHeadingPos{11022, ItemType::kByte, 1};
inline constexpr Item kHeadingMark{11023, ItemType::kByte, 1};
inline constexpr Item kLineConnection{11138, ItemType::kByte, 1};
inline constexpr Item kPbxType{11137, ItemType::kDword, 4};
inline constexpr Item kPrefix{11151, ItemType::kString, 21};
inline constexpr Item kLockPhone{11141, ItemType::kByte, 1};
inline constexpr Item kLockPassword{11140, ItemType::kDword, 4};
inline constexpr Item kAnswerMode{11104, ItemType::kDword, 4};
inline constexpr Item kAudible{11106, ItemType::kByte, 1};
inline constexpr Item kRings{11105, ItemType::kDword, 4};
inline constexpr Item kCompOnMode{11102, ItemType::kDword, 4};
inline constexpr Item kReduceOff{11144, ItemType::kByte, 1};
inline constexpr Item kReduceDir{11027, ItemType::kByte, 1};
inline constexpr Item kRecvReport{11040, ItemType::kDword, 4};
inline constexpr Item kRecvSpeed{11031, ItemType::kDword, 4};
inline constexpr Item kRecvEcm{11032, ItemType::kByte, 1};
inline constexpr Item kListenTime{11109, ItemType::kDword, 4};
inline constexpr Item kFtRingTime{11110, ItemType::kDword, 4};
inline constexpr Item kRingTone{11108, ItemType::kByte, 1};
inline constexpr Item kFtAction{11114, ItemType::kByte, 1};
inline constexpr Item kSwitchMode{11034, ItemType::kByte, 1};
inline constexpr Item kAutoRingTime{11035, ItemType::kDword, 4};
inline constexpr Item kRemote{11036, ItemType::kDword, 4};
inline constexpr Item kIdNumber{11037, ItemType::kDword, 4};
inline constexpr Item kDrpd{11180, ItemType::kDword, 4};
inline constexpr Item kDateFormat{11014, ItemType::kDword, 4};
inline constexpr Item kDisplayLanguage{11015, ItemType::kDword, 4};
inline constexpr Item kRingVolume{11100, ItemType::kDword, 4};
inline constexpr Item kKeypadVolume{11013, ItemType::kDword, 4};
inline constexpr Item kAlarmVolume{11012, ItemType::kDword, 4};
inline constexpr Item kSpeakerVolume{11101, ItemType::kDword, 4};
inline constexpr Item kPaperSize{11142, ItemType::kDword, 4};
inline constexpr Item kPaperType{11181, ItemType::kDword, 4};
inline constexpr Item kExtension{11169, ItemType::kByte, 1};
inline constexpr Item kQuietPrint{11168, ItemType::kByte, 1};
inline constexpr Item kActivityReport{11041, ItemType::kByte, 1};
inline constexpr Item kBottomMargin{11161, ItemType::kByte, 1};
inline constexpr Item kContrast{11107, ItemType::kDword, 4};
inline constexpr Item kSpeedDial{11044, ItemType::kRecord, 218};
inline constexpr Item kCountry{11046, ItemType::kDword, 4};
}  // namespace item

// Client id of the management object.
inline constexpr uint16_t kManagementClient = SVSIF_CLIENT_MNGMT;

// One management object on the current device, closed with the owner. Byte and dword items
// travel as unsigned numbers; a byte keeps the low 8 bits.
class Session {
 public:
  static plat::Result<Session> open(const std::string& deviceName);
  Session(Session&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  ~Session();
  SVSIF_HANDLE handle() const { return m_handle; }
  // Closes now; the close's own status (0 when it had been closed).
  uint32_t close();

  // A byte or dword item; the buffer is preset to the given value before the read.
  plat::Result<uint32_t> number(const Item& it, uint32_t preset = 0) const;
  plat::Result<std::string> text(const Item& it) const;
  plat::Result<void> record(const Item& it, std::span<uint8_t> inOut) const;
  plat::Result<void> setNumber(const Item& it, uint32_t value) const;
  // Items written in order; the first failure ends the writing.
  struct Number {
    const Item& item;
    uint32_t value;
  };
  plat::Result<void> setNumbers(std::initializer_list<Number> numbers) const;
  // size 0: the text's length + 1.
  plat::Result<void> setText(const Item& it, const std::string& text, uint16_t size = 0) const;
  plat::Result<void> setRecord(const Item& it, std::span<const uint8_t> bytes) const;

  // The settings block between the device and the server's copy.
  plat::Result<void> upload() const;
  plat::Result<void> download() const;

 private:
  explicit Session(SVSIF_HANDLE h) : m_handle(h) {}
  SVSIF_HANDLE m_handle = nullptr;
};

// Registry values under HKLM Software\Tarvex\Sorvana4\Devices\<device key> (created when
// missing).
namespace mirror {
inline constexpr const char* kRetryTime = "RetryTime";
inline constexpr const char* kRetryInterval = "RetryInterval";
inline constexpr const char* kConnectionId = "ConnectionID";
inline constexpr const char* kUnitName = "UnitName";
inline constexpr const char* kWhenPcIsOff = "WhenPCisOFF";
inline constexpr const char* kWhenPcIsOn = "WhenPCisON";
}  // namespace mirror
std::string deviceRegistryPath(const std::string& deviceKey);
void writeMirror(const std::string& deviceKey, const char* name, uint32_t value);
void writeMirror(const std::string& deviceKey, const char* name, const std::string& text);
std::optional<uint32_t> readMirror(const std::string& deviceKey, const char* name);

}  // namespace devsetup
