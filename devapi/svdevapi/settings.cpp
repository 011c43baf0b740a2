// RMD, the settings command object of a port: the settings exchange over RMD_TX and RMD_RX, the
// read commands, the commit, the speed dials, the device clock and the receive modes; and the
// device object's forwarders to it.
#include <cstring>

#include "mfl.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "settings.h"

namespace mfd {

namespace {

constexpr char kInstallVersionsKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions";
constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\";

// The port's attribute record keeps the country for the jobs that hold no settings object.
void keepCountry(MfdDevice& owner, uint32_t country) {
  if (AttrRecord* a = owner.attr())
    (void)a->setU32(SVAID_RSC_COUNTRY_ID, country);  // the id is in every record
}

}  // namespace

// Gives at most the first 20 characters, and an empty string when the key or the value is missing.
// The commit passes it on to the PBX command.
std::string freeAccessCode() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0)
    return {};
  return key.readString("AccessCodeWithoutId").value_or("").substr(0, 20);
}

// The modes are read from the registry before the PC-on mode is applied, so the device gets the
// installed choice. A device without fax skips both steps.
RmdObject::RmdObject(MfdDevice& owner) : m_hasFax(hasFax(owner.deviceType())) {
  if (!m_hasFax)
    return;
  readReceiveModes(owner.modelName());
  applyReceiveMode(owner, true);
}

void RmdObject::closeQueues(MfdDevice& owner) {
  // Taking the exchange lock lets a running exchange finish before its queues are closed.
  std::lock_guard g(m_exchange);
  (void)owner.queueClose(queue::kRmdTx);  // a queue the device no longer has is as good as closed
  (void)owner.queueClose(queue::kRmdRx);
}

// For the last user of the port: the queues close first, then a fax device is switched to its
// PC-off mode. The owner must still hold its wrapper, or the switch is just traced as an error.
void RmdObject::detach(MfdDevice& owner) {
  closeQueues(owner);
  if (m_hasFax)
    applyReceiveMode(owner, false);
}

// Looks through the target devices of the installations for the first whose MDL equals the model
// name and takes both modes from it. Without a match the settings keep the values they had.
void RmdObject::readReceiveModes(const std::string& modelName) {
  plat::RegKey versions;
  if (versions.open(plat::HKEY_LOCAL_MACHINE, kInstallVersionsKey) != 0)
    return;
  for (const std::string& sub : versions.subKeyNames()) {
    plat::RegKey install;
    if (install.open(versions.get(), sub) != 0)
      continue;
    const std::string targets = install.readString("TargetDevices").value_or("");
    size_t pos = 0;
    while (pos < targets.size()) {
      size_t comma = targets.find(',', pos);
      if (comma == std::string::npos)
        comma = targets.size();
      // The list is split at commas without trimming: "A,,B" gives "A", "" and "B". The empty part
      // is skipped, since it would otherwise open the parent key of the devices.
      const std::string deviceKey = targets.substr(pos, comma - pos);
      pos = comma + 1;
      plat::RegKey device;
      if (deviceKey.empty() || device.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + deviceKey) != 0)
        continue;
      if (device.readString("MDL").value_or("") != modelName)
        continue;
      uint8_t on[4], off[4];
      // A missing value counts as 1. Both are turned into four little-endian bytes, the form in
      // which download takes an item.
      plat::storeLe32(on, device.readDword("WhenPCisON").value_or(1));
      plat::storeLe32(off, device.readDword("WhenPCisOFF").value_or(1));
      std::lock_guard g(m_data);
      (void)m_settings.download(SVAID_RSC_COMP_ON_MODE, on, 4);  // items of the table
      (void)m_settings.download(SVAID_RSC_COMP_OFF_MODE, off, 4);
      return;
    }
  }
}

void RmdObject::applyReceiveMode(MfdDevice& owner, bool pcOn) {
  uint32_t mode;
  {
    // The lock covers the reading of the mode only, so the device call below does not hold up
    // other users of the settings.
    std::lock_guard g(m_data);
    mode = m_settings.value(pcOn ? SVAID_RSC_COMP_ON_MODE : SVAID_RSC_COMP_OFF_MODE);
  }
  Wrapper* w = owner.wrp();
  // The device's argument is the reverse of the setting: mode 0 sends 1, and every other mode
  // sends 0. A missing wrapper or a failed call is traced and not returned, so callers carry on.
  if (!w || w->NexaChangeReceiveMode(uint8_t{mode == 0 ? uint8_t{1} : uint8_t{0}}) != 0)
    SV_TRACE(kModule, 1, "NexaChangeReceiveMode(ERROR)\n");
}

uint32_t RmdObject::country() {
  std::lock_guard g(m_data);
  return m_settings.country();
}

// Reads from the settings object and sends nothing to the device, so the values are as fresh as
// the last retrieval or download.
Status RmdObject::upload(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) {
  std::lock_guard g(m_data);
  const uint16_t rc = m_settings.upload(id, static_cast<uint8_t*>(buffer), length, returned);
  SV_TRACE(kModule, 2, "RMD upload %u (%u bytes): %u.\n", unsigned{id}, unsigned{length}, unsigned{rc});
  return fromCode(rc);
}

Status RmdObject::download(MfdDevice& owner, uint16_t id, const void* buffer, uint16_t length) {
  uint16_t rc;
  {
    std::lock_guard g(m_data);
    rc = m_settings.download(id, static_cast<const uint8_t*>(buffer), length);
    // The country is copied while the lock is still held, so the port's record gets the value that
    // belongs to this download; it is copied also after a refused item.
    keepCountry(owner, m_settings.country());
  }
  SV_TRACE(kModule, 2, "RMD download %u (%u bytes): %u.\n", unsigned{id}, unsigned{length}, unsigned{rc});
  SV_TRY(fromCode(rc));
  // The PC-on mode is the one item that reaches the device at once, since the PC is on now. The
  // PC-off mode waits for detach.
  if (id == SVAID_RSC_COMP_ON_MODE)
    applyReceiveMode(owner, true);
  return {};
}

// Opens both queues for one exchange; the caller holds m_exchange and pairs a successful begin
// with end.
Status RmdObject::begin(MfdDevice& owner) {
  (void)owner.queueClose(queue::kRmdTx);  // queues left open by an earlier exchange
  (void)owner.queueClose(queue::kRmdRx);
  SV_TRY(owner.queueOpen(queue::kRmdRx));
  // If the second queue does not open, the first is closed again, so a failed begin leaves neither
  // open and sets no flags.
  if (Status rc = owner.queueOpen(queue::kRmdTx); !rc) {
    (void)owner.queueClose(queue::kRmdRx);
    return rc;
  }
  owner.updateJobFlags(kExchangeFlags, 0);
  return {};
}

Status RmdObject::end(MfdDevice& owner) {
  Status rc = owner.queueClose(queue::kRmdTx);
  // The receive queue is closed only after the send queue closed well; one left open is closed by
  // the next begin. The flags are cleared in both cases.
  if (rc)
    rc = owner.queueClose(queue::kRmdRx);
  owner.updateJobFlags(0, kExchangeFlags);
  return rc;
}

// Appends the line end and, unless told otherwise, the end mark, and writes the whole as one
// command. The caller has opened the queues with begin.
Status RmdObject::send(MfdDevice& owner, std::string_view text, bool endMark) {
  std::string command(text);
  command += kLineEnd;
  if (endMark)
    command += kEndMark;
  // The limit counts the line end and the mark as well. A command of exactly the buffer size still
  // goes; a longer one is refused before anything is written.
  if (command.size() > kSettingsBufferSize) {
    SV_TRACE(kModule, 1, "RMD command of %u bytes refused.\n", static_cast<unsigned>(command.size()));
    return fail(MFDERR_INVALID_PARAMETER);
  }
  if (SV_TRACING(kModule, 2))
    SV_TRACE(kModule, 2, "RMD_TX <- %s\n", SettingsData::traceForm(command).c_str());
  uint32_t written = 0;
  Status rc =
      owner.queueWrite(queue::kRmdTx, {reinterpret_cast<const uint8_t*>(command.data()), command.size()}, &written);
  if (!rc)
    SV_TRACE(kModule, 1, "RMD_TX write failed: %u.\n", unsigned{rc.error()});
  return rc;
}

// One question and its answer: the code is sent, the send queue runs empty, then the answer is
// read and parsed into the settings. The codes have two characters, which the traces rely on.
Status RmdObject::read(MfdDevice& owner, std::string_view code) {
  SV_TRY(send(owner, code));
  SV_TRY(owner.queueWaitIdle(queue::kRmdTx));
  std::vector<uint8_t> answer(kSettingsBufferSize);
  uint16_t length = 0;
  uint8_t overflow = 0;
  int32_t attention = 0;
  SV_TRY(owner.queueRead(queue::kRmdRx, answer, &length, &overflow, &attention));
  // The reported length is capped at the buffer, so the parser sees neither the unused rest nor
  // bytes beyond it.
  answer.resize(std::min<size_t>(length, answer.size()));
  SV_TRACE(kModule, 2, "RMD_RX -> %u bytes for %.2s.\n", unsigned{length}, code.data());
  const CodeTable table = systemCodeTable();
  // Locked only now, so other threads can use the settings while this one waits for the device.
  std::lock_guard g(m_data);
  const uint16_t rc = m_settings.parseAnswer(code, answer, table);
  keepCountry(owner, m_settings.country());
  if (rc != MFD_OK)
    SV_TRACE(kModule, 1, "RMD answer to %.2s without its tags.\n", code.data());
  return fromCode(rc);
}

Status RmdObject::retrieve(MfdDevice& owner) {
  std::lock_guard g(m_exchange);
  SV_TRY(begin(owner));
  Status rc;
  // The first failing code ends the retrieval, but what earlier codes brought stays in the
  // settings: if "UD" fails, the answers to "SD" and "KD" are already stored.
  for (std::string_view code : {"SD", "KD", "UD", "DD", "GD"})
    if (!(rc = read(owner, code)))
      break;
  (void)end(owner);  // the retrieval's result is that of its reads
  return rc;
}

// Sends the settings as commands in a fixed order and stops at the first failure.
Status RmdObject::commit(MfdDevice& owner) {
  std::lock_guard g(m_exchange);
  SV_TRY(begin(owner));
  std::vector<std::pair<std::string, bool>> commands;  // text, whose failure is a device error
  {
    const CodeTable table = systemCodeTable();
    const std::string freeCode = freeAccessCode();
    // All commands are composed under one lock, so they show the settings at one moment even if an
    // item is written during the sending. The order is m_exchange, then m_data; taking them the
    // other way round elsewhere could deadlock.
    std::lock_guard d(m_data);
    commands = {{m_settings.faxNumberCommand(), false},
                {m_settings.stationIdCommand(table), false},
                {m_settings.flagCommand(), false},
                {m_settings.byteCommand(), false},
                {m_settings.wordCommand(), false}};
    if (std::string pbx = m_settings.pbxCommand(freeCode); !pbx.empty())
      commands.emplace_back(std::move(pbx), true);
  }
  Status rc;
  for (const auto& [text, deviceError] : commands)
    if (!(rc = send(owner, text))) {
      // Just the PBX command has its failure turned into MFDERR_DEVICE_ERROR; the others return
      // the error of the write. An empty PBX command is not sent at all.
      if (deviceError)
        rc = fail(MFDERR_DEVICE_ERROR);
      break;
    }
  // The mode goes to the device even when a command has failed.
  if (m_hasFax)
    applyReceiveMode(owner, true);
  Status ended = end(owner);
  // A failed send outranks the result of closing the queues.
  return !rc ? rc : ended;
}

// Leaves the queues open for speedDialSend and speedDialEnd. The lock is held for each step and
// not between them, and the flag sits on the owner, so the same device object must make all three
// calls.
Status RmdObject::speedDialBegin(MfdDevice& owner) {
  std::lock_guard g(m_exchange);
  SV_TRY(begin(owner));
  owner.updateJobFlags(kSpeedDialFlag, 0);
  return {};
}

Status RmdObject::speedDialSend(MfdDevice& owner) {
  if (!(owner.deviceFlags() & kSpeedDialFlag))
    return fail(MFDERR_SPEED_DIAL_FAULT);
  std::lock_guard g(m_exchange);
  if (!send(owner, "MT"))
    return fail(MFDERR_DEVICE_ERROR);
  std::vector<std::string> batches;
  {
    // The batches are built before the first is sent, so the data lock is free during the writes.
    const CodeTable table = systemCodeTable();
    std::lock_guard d(m_data);
    batches = m_settings.speedDialBatches(table);
  }
  Status rc;
  for (const std::string& batch : batches) {
    // Each batch already ends its last line: only the end mark follows.
    std::string_view text(batch);
    // send puts the line end back, so leaving it here would send it twice. A batch must end with
    // it; a shorter one would make this call undefined.
    text.remove_suffix(kLineEnd.size());
    rc = send(owner, text);
  }
  return rc;
}

Status RmdObject::speedDialEnd(MfdDevice& owner) {
  if (!(owner.deviceFlags() & kSpeedDialFlag))
    return fail(MFDERR_SPEED_DIAL_FAULT);
  std::lock_guard g(m_exchange);
  // With the flag cleared, a second end, or a send without a new begin, fails with
  // MFDERR_SPEED_DIAL_FAULT.
  owner.updateJobFlags(0, kSpeedDialFlag);
  (void)end(owner);  // the speed-dial end reports success once the flag is cleared
  return {};
}

Status RmdObject::setClock(MfdDevice& owner) { return setClock(owner, plat::Clock::instance().localTime()); }

Status RmdObject::setClock(MfdDevice& owner, const plat::LocalTime& t) {
  // Only the lower bounds are tested, before the queues are touched: month 0 is refused here,
  // while month 13 would pass.
  if (t.year < 1900 || t.month == 0 || t.day == 0)
    return fail(MFDERR_INVALID_PARAMETER);
  std::lock_guard g(m_exchange);
  SV_TRY(begin(owner));
  {
    std::lock_guard d(m_data);
    // The settings object takes the time before the device does, and keeps it if the send fails.
    m_settings.setClock(t);
  }
  SV_TRY(send(owner, SettingsData::clockCommand(t)));  // the next exchange closes the queues first
  return end(owner);
}

// ---------------------------------------------------------------------------------------------
// The device object's side.

RmdObject* MfdDevice::rmd() const { return m_rmdEntry ? static_cast<RmdObject*>(m_rmdEntry->object.get()) : nullptr; }

Status MfdDevice::attachRmd() {
  RegistrationTable* t = state().table(Table::Rmd);
  if (!t)
    return fail(MFDERR_OUT_OF_MEMORY);
  // The object is registered under the port's name, and building it already talks to the device
  // through the owner's wrapper. So attachToPort has to come first.
  m_rmdEntry = t->registerObject(m_portName.c_str(), [&] { return std::make_unique<RmdObject>(*this); });
  return m_rmdEntry ? Status{} : Status{fail(MFDERR_OUT_OF_MEMORY)};
}

void MfdDevice::releaseRmd() {
  // A use count of 1 means this job is the last user. Detaching comes before the release of the
  // entry, because it still needs the object.
  if (m_rmdEntry && m_rmdEntry->useCount <= 1)
    rmd()->detach(*this);
  releaseEntry(Table::Rmd, m_rmdEntry);
}

void MfdDevice::updateJobFlags(uint16_t set, uint16_t clear) {
  uint16_t v = m_deviceFlags.load();
  // A failed exchange reloads v, so a change by another thread is not lost. Clearing wins over
  // setting: 0x5 with set 0x2 and clear 0x1 gives 0x6.
  while (!m_deviceFlags.compare_exchange_weak(v, static_cast<uint16_t>((v | set) & ~clear))) {
  }
}

// Without a settings object this reports success and leaves the buffer and the returned length
// untouched, so a caller prepares them beforehand, as settingU32 does with its zeros.
Status MfdDevice::readSettingItem(uint16_t id, void* buffer, uint16_t length, uint16_t* returned) {
  RmdObject* r = rmd();
  return r ? r->upload(id, buffer, length, returned) : Status{};
}

Status MfdDevice::writeSettingItem(uint16_t id, const void* buffer, uint16_t length) {
  RmdObject* r = rmd();
  return r ? r->download(*this, id, buffer, length) : Status{};
}

Status MfdDevice::commitSettings() {
  RmdObject* r = rmd();
  return r ? r->commit(*this) : Status{};
}

Status MfdDevice::speedDialBegin() {
  RmdObject* r = rmd();
  return r ? r->speedDialBegin(*this) : Status{};
}

Status MfdDevice::speedDialSend() {
  RmdObject* r = rmd();
  return r ? r->speedDialSend(*this) : Status{};
}

Status MfdDevice::speedDialEnd() {
  RmdObject* r = rmd();
  return r ? r->speedDialEnd(*this) : Status{};
}

Status MfdDevice::setDeviceClock() {
  RmdObject* r = rmd();
  return r ? r->setClock(*this) : Status{};
}

Status MfdDevice::retrieveSettings() {
  RmdObject* r = rmd();
  return r ? r->retrieve(*this) : Status{};
}

void MfdDevice::closeSettingsQueues() {
  // With a settings object the closing goes through its exchange lock; without one there is no
  // exchange to wait for and the queues are closed directly.
  if (RmdObject* r = rmd()) {
    r->closeQueues(*this);
    return;
  }
  (void)queueClose(queue::kRmdTx);
  (void)queueClose(queue::kRmdRx);
}

uint32_t MfdDevice::settingU32(uint16_t id) {
  uint8_t b[4] = {};
  (void)readSettingItem(id, b, 4, nullptr);  // a port without settings reads as zeros
  return plat::loadLe32(b);
}

}  // namespace mfd
