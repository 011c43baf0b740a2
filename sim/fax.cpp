// The fax unit (A0h): sending from the host, polling, dialling, hanging up, the receive mode
// and the receive, send and poll information.
#include "sim/fax.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"
#include "reply.h"
#include "units.h"

namespace sim {

namespace {
constexpr uint16_t kSendDialing = 2;
constexpr uint16_t kSendTransmitting = 8;
constexpr uint16_t kSendComplete = 0x100;
constexpr uint16_t kSendFailed = 0x101;
constexpr uint16_t kEndCodeStopped = 99;

std::string cString(std::span<const uint8_t> b) {
  std::string s;
  for (uint8_t c : b) {
    if (c == 0)
      break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}
}  // namespace

std::array<uint8_t, 416> Activity::record() const {
  namespace a = nexa::activity_record;
  std::array<uint8_t, 416> r{};
  putText(std::span(r).subspan(a::kRemoteNumber, 128), remoteNumber);
  putText(std::span(r).subspan(a::kRemoteId, 30), remoteId);
  putText(std::span(r).subspan(a::kSecondRemoteId, 30), secondRemoteId);
  putText(std::span(r).subspan(a::kSubAddress, 20), subAddress, 0);
  plat::storeBe16(r, a::kUsageSeconds, usageSeconds);
  putText(std::span(r).subspan(a::kDateTime, 10), dateTime, '0');
  plat::storeBe16(r, a::kPages, result == 0 ? pages : 0);
  r[a::kResult] = result;
  plat::storeBe16(r, a::kResult + 1, result == 0 ? 0 : endCode);
  r[a::kFailedPages] = result == 0 ? 0 : static_cast<uint8_t>(std::min<uint16_t>(pages, 255));
  return r;
}

Activity& FaxUnit::newActivity() {
  while (activities.count(nextActivityId) || nextActivityId == 0)
    ++nextActivityId;
  Activity& a = activities[nextActivityId];
  a.id = nextActivityId++;
  lastActivityId = a.id;
  return a;
}

std::vector<std::vector<uint8_t>> storedPages(Device& d, uint16_t fileId) {
  std::lock_guard g(d.mutex());
  std::vector<std::vector<uint8_t>> pages;
  if (const auto* file = d.store().file(fileId))
    for (const auto& p : file->pages)
      pages.push_back(p.data);
  return pages;
}

uint16_t simulateReceivedFax(Device& d, const ReceivedFax& fax) {
  std::lock_guard lock(d.mutex());
  Activity& a = d.fax().newActivity();
  a.remoteNumber = fax.remoteNumber;
  a.remoteId = fax.remoteId;
  a.pages = fax.received.empty() ? fax.pages : static_cast<uint16_t>(fax.received.size());
  File f;
  f.category = FileCategory::Received;
  f.pages = fax.received;
  for (uint16_t p = 0; fax.received.empty() && p < fax.pages; ++p) {
    Page pg;
    pg.format = 1;
    pg.resolutionH = 0x2008;
    pg.resolutionV = 0x4002;
    pg.width = 1728;
    pg.length = 2200;
    pg.data.resize(fax.pageBytes);
    for (size_t i = 0; i < pg.data.size(); ++i)
      pg.data[i] = ScannerUnit::imageByte(p + 100u * a.id, i);
    f.pages.push_back(std::move(pg));
  }
  const uint16_t fileId = d.store().addFile(std::move(f));
  d.fax().receiveInfo = {1, 0, fileId, 1, a.id};
  d.events().raise(EventRecord::kFaxReceivedByte, EventRecord::kFaxReceived);
  return fileId;
}

Outcome faxImageData(Device& d, const Command& c) {
  auto& fx = d.fax();
  auto& st = d.store();
  if (!st.incoming.active)
    return Outcome::fail(sense::kIllegal, sense::kSequence);
  if (c.data.size() > st.partitionSize(5) - st.partitionUsed(5))
    return Outcome::fail(sense::kAborted, sense::kNoMemory);
  st.incoming.page.data.insert(st.incoming.page.data.end(), c.data.begin(), c.data.end());
  auto it = fx.activities.find(fx.lastActivityId);
  const uint8_t end = c.block.bytes[6];
  fx.sentEndBytes.push_back(end);
  if (it != fx.activities.end() && it->second.sending) {
    Activity& a = it->second;
    a.sendState = kSendTransmitting;
    if (end & 0x08) {
      fx.sentPages.push_back(std::move(st.incoming.page.data));
      ++a.pages;
      a.sendValue = a.pages;
      st.incoming.active = false;
      st.incoming.page = {};
      if (end & 0x10) {
        a.sendState = kSendComplete;
        a.sending = false;
        fx.lineInUse = false;
      }
    }
  }
  return Outcome::ok();
}

Outcome faxStop(Device& d, const Command& c) {
  auto& fx = d.fax();
  auto it = fx.activities.find(c.block.be16(3));
  if (it == fx.activities.end() || !fx.lineInUse)
    return Outcome::fail(sense::kIllegal, sense::kLineReleased);
  it->second.result = 1;
  it->second.endCode = kEndCodeStopped;
  it->second.sendState = kSendFailed;
  it->second.sending = false;
  fx.lineInUse = false;
  return Outcome::ok();
}

void registerFaxUnit(Device& d) {
  using nexa::Op;
  auto startCall = [](Device& dev, const Command& c, bool poll) {
    auto& fx = dev.fax();
    if (fx.lineInUse)
      return Outcome::fail(sense::kIllegal, sense::kLineInUse);
    // Form 1 carries the 226-byte dial record, other forms its first 225 bytes.
    const size_t recordSize = c.block.form() == 1 ? nexa::dial_record::kSize : nexa::dial_record::kShortSize;
    const auto rec = c.data.first(std::min(recordSize, c.data.size()));
    fx.lastDialRecord.assign(rec.begin(), rec.end());
    Activity& a = fx.newActivity();
    if (rec.size() > nexa::dial_record::kDialString)
      a.remoteNumber = cString(
          rec.subspan(nexa::dial_record::kDialString, std::min(nexa::dial_record::kDialStringSize, rec.size() - 3)));
    a.sending = !poll;
    a.pollState = poll;
    a.sendState = kSendDialing;
    fx.lineInUse = true;
    return Outcome::ok();
  };
  d.registerHandler(Op::SendFromHost, 0,
                    [startCall](Device& dev, const Command& c) { return startCall(dev, c, false); });
  d.registerHandler(Op::Poll, 0, [startCall](Device& dev, const Command& c) { return startCall(dev, c, true); });
  d.registerHandler(Op::DesignateDial, 0, [](Device& dev, const Command& c) {
    dev.fax().designatedDial.assign(c.data.begin(), c.data.end() - (c.data.empty() ? 0 : 1));
    return Outcome::ok();
  });
  d.registerHandler(Op::Hangup, 0, [](Device& dev, const Command&) {
    auto& fx = dev.fax();
    if (!fx.lineInUse)
      return Outcome::fail(sense::kIllegal, sense::kLineReleased);
    fx.lineInUse = false;
    return Outcome::ok();
  });
  d.registerHandler(Op::DesignateDocType, 0, [](Device& dev, const Command& c) {
    dev.fax().docType = {c.block.be16(3), c.block.bytes[5], c.block.bytes[6]};
    return Outcome::ok();
  });
  d.registerHandler(Op::ChangeReceiveMode, 0, [](Device& dev, const Command& c) {
    dev.fax().receiveMode = c.block.bytes[3];
    return Outcome::ok();
  });
  d.registerHandler(Op::GetActivityId, 0, [](Device& dev, const Command& c) {
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, nexa::activity_id_reply::kActivityId, dev.fax().lastActivityId);
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetReceiveInfo, 0, [](Device& dev, const Command& c) {
    namespace ri = nexa::receive_info_reply;
    const auto& info = dev.fax().receiveInfo;
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, ri::kStatus, info.status);
    r[ri::kR2] = info.r2;
    plat::storeBe16(r, ri::kFileId, info.fileId);
    r[ri::kFixedFile] = info.fixedFile;
    plat::storeBe16(r, ri::kActivityId, info.activityId);
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetSendInfo, 0, [](Device& dev, const Command& c) {
    auto it = dev.fax().activities.find(c.block.be16(3));
    if (it == dev.fax().activities.end())
      return Outcome::fail(sense::kAborted, sense::kUnknownId);
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, nexa::send_info_reply::kR0, it->second.sendState);
    plat::storeBe16(r, nexa::send_info_reply::kR2, it->second.sendValue);
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetPollInfo, 0, [](Device& dev, const Command& c) {
    namespace pi = nexa::poll_info_reply;
    auto it = dev.fax().activities.find(c.block.be16(3));
    if (it == dev.fax().activities.end())
      return Outcome::fail(sense::kAborted, sense::kUnknownId);
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, pi::kR0, it->second.sendState);
    r[pi::kR2] = it->second.result;
    plat::storeBe16(r, pi::kR3, it->second.pages);
    return Outcome::ok(std::move(r));
  });
}

}  // namespace sim
