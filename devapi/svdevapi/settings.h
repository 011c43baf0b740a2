// The device settings of a port (RMD): the setting items and speed dials, the settings texts
// that carry them to and from the device over RMD_TX and RMD_RX, and the exchanges that the
// device connect, fax send and management jobs run.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devapi.h"
#include "plat/clock.h"
#include "svdevapi_settings.h"
#include "text.h"

namespace mfd {

using SpeedDialEntry = std::array<uint8_t, kSpeedDialEntrySize>;

// Commands are built, and answers read, in buffers of this size.
inline constexpr size_t kSettingsBufferSize = 10240;
inline constexpr std::string_view kLineEnd{"\r\n"};
inline constexpr std::string_view kEndMark{"\x0C\x04"};

// The settings data and the texts built from and parsed into it; no device is involved.
class SettingsData {
 public:
  SettingsData();

  // An item's bytes to the caller, at most the item's width; *returned (optional) the bytes
  // provided. 21 for an id that is not an item, 5 for a null buffer or a speed-dial record
  // shorter than its kind and slot or with a slot out of range.
  uint16_t upload(uint16_t id, uint8_t* buffer, uint16_t length, uint16_t* returned) const;
  // A caller's bytes into the item, at most its width; texts always keep their terminator.
  uint16_t download(uint16_t id, const uint8_t* buffer, uint16_t length);
  // True for the ids of the item table.
  static bool isItem(uint16_t id);
  // The ids of the item table, in table order.
  static std::vector<uint16_t> itemIds();

  uint32_t country() const { return value(SVAID_RSC_COUNTRY_ID); }
  void setCountry(uint32_t country);
  uint32_t value(uint16_t id) const;

  // The country id of the device's two-digit "ST" code.
  static uint32_t countryFromCode(int code);

  // The commit's texts, each without its line end: "KT", "KN", "US", "UM", "UN", and "UP"
  // (followed by CR LF and "UK" for countries 4 and 16; empty for countries 0 and 1).
  std::string faxNumberCommand() const;
  std::string stationIdCommand(CodeTable table) const;
  std::string flagCommand() const;
  std::string byteCommand() const;
  std::string wordCommand() const;
  // `freeAccessCode` is the access code that needs no ID code (empty: none).
  std::string pbxCommand(std::string_view freeAccessCode) const;
  // The speed-dial batches after "MT": the one-touch slots in one batch, the coded slots in
  // batches of 25 entries; each batch is its lines with their CR LF.
  std::vector<std::string> speedDialBatches(CodeTable table) const;
  static std::string clockCommand(const plat::LocalTime& t);
  void setClock(const plat::LocalTime& t);

  // Parses the answer to a read command ("SD", "KD", "UD", "DD", "GD") into the data. 0, or 5
  // when the answer lacks a tag it must hold.
  uint16_t parseAnswer(std::string_view code, std::span<const uint8_t> answer, CodeTable table);

  // A trace form of a command: non-printable bytes as ".", and the lock-phone password, access
  // code and ID code replaced by "<hidden>".
  static std::string traceForm(std::string_view command);

  SpeedDialEntry& oneTouch(size_t slot) { return m_oneTouch[slot]; }
  SpeedDialEntry& coded(size_t slot) { return m_coded[slot]; }

 private:
  uint16_t parseSettings(std::span<const std::pair<std::string_view, std::string_view>> units);
  void parseSpeedDials(std::span<const std::pair<std::string_view, std::string_view>> units, bool groups,
                       CodeTable table);
  SpeedDialEntry* entryOf(uint8_t kind, uint8_t slot);

  std::vector<uint8_t> m_items;  // every item but the speed dials, by the item table's offsets
  bool m_noRedial = false;       // US 49
  std::array<SpeedDialEntry, speed_dial::kCodedSlots> m_coded{};
  std::array<SpeedDialEntry, speed_dial::kOneTouchSlots> m_oneTouch{};
  std::array<uint16_t, 8> m_clock{};
};

// RMD: the settings command object of a port, shared by its jobs. Every operation takes the
// calling job (the owner), whose queues, flags and command object it uses.
class RmdObject : public PortObject {
 public:
  // Job-flag bits of the owner.
  static constexpr uint16_t kExchangeFlags = 0x2 | 0x4;
  static constexpr uint16_t kSpeedDialFlag = 0x8;

  // A new object; except for device types without a fax unit the receive modes come from the
  // registry and the PC-on mode is applied through `owner`.
  explicit RmdObject(MfdDevice& owner);
  // The last release: the settings queues closed, then (with a fax unit) the PC-off mode applied.
  void detach(MfdDevice& owner);
  // Both settings queues closed between exchanges.
  void closeQueues(MfdDevice& owner);

  Status upload(uint16_t id, void* buffer, uint16_t length, uint16_t* returned);
  Status download(MfdDevice& owner, uint16_t id, const void* buffer, uint16_t length);
  Status retrieve(MfdDevice& owner);
  Status commit(MfdDevice& owner);
  Status speedDialBegin(MfdDevice& owner);
  Status speedDialSend(MfdDevice& owner);
  Status speedDialEnd(MfdDevice& owner);
  // From the machine clock's local time.
  Status setClock(MfdDevice& owner);
  Status setClock(MfdDevice& owner, const plat::LocalTime& t);

  uint32_t country();

 private:
  Status begin(MfdDevice& owner);
  Status end(MfdDevice& owner);
  // One command: the text, CR LF and (with `endMark`) the end mark, into RMD_TX.
  Status send(MfdDevice& owner, std::string_view text, bool endMark = true);
  // Writes the read command, waits for RMD_TX to be idle, reads RMD_RX and parses the answer.
  Status read(MfdDevice& owner, std::string_view code);
  void applyReceiveMode(MfdDevice& owner, bool pcOn);
  void readReceiveModes(const std::string& modelName);

  std::recursive_mutex m_exchange;  // one exchange with the device at a time
  std::mutex m_data;
  SettingsData m_settings;
  bool m_hasFax;
};

// The access code that needs no ID code (countries 4 and 16): "AccessCodeWithoutId" under the
// suite's shared settings, empty when unset.
std::string freeAccessCode();

}  // namespace mfd
