// The device as a whole (unit 00h): fax information, command-set switch, command request, and
// the error information that every unit's failures leave behind.
#include "sim/identity.h"

#include "plat/bytes.h"
#include "reply.h"
#include "sim/device.h"

namespace sim {

std::string Identity::deviceIdText() const {
  if (!deviceId.empty())
    return deviceId;
  return "MFG:" + manufacturer + ";CMD:NEXA,PCL;MDL:" + model + ";CLS:PRINTER;DES:" + manufacturer + " " + model + ";";
}

void putText(std::span<uint8_t> field, std::string_view text, uint8_t pad) {
  for (size_t i = 0; i < field.size(); ++i)
    field[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
}

std::vector<uint8_t> listReply(const Command& c, const std::vector<std::vector<uint8_t>>& entries) {
  const size_t e = c.row->entrySize;
  const size_t asked = c.block.length();
  const size_t room = asked > nexa::list_reply::kOverhead ? (asked - nexa::list_reply::kOverhead) / e : 0;
  const size_t n = std::min(entries.size(), room);
  std::vector<uint8_t> r(nexa::list_reply::kOverhead + n * e, 0);
  r[nexa::list_reply::kFlag] = entries.size() > n ? 1 : 0;
  plat::storeBe16(r, nexa::list_reply::kLength, static_cast<uint16_t>(n * e + 2));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < e && j < entries[i].size(); ++j)
      r[nexa::list_reply::kEntries + i * e + j] = entries[i][j];
  nexa::closeWithChecksum(r);
  return r;
}

void registerDeviceUnit(Device& d) {
  using nexa::Op;
  d.registerHandler(Op::GetFaxInfo, 0, [](Device& dev, const Command& c) {
    namespace f = nexa::fax_info_reply;
    auto r = fixedReply(replyLength(c));
    const auto& id = dev.identity();
    r[0] = 0x03;  // processor-type device, as an inquiry answer gives it
    r[4] = static_cast<uint8_t>(r.size() - 5);
    putText(std::span(r).subspan(f::kVendor, f::kVendorSize), id.vendor);
    putText(std::span(r).subspan(f::kProduct, f::kProductSize), id.product.empty() ? id.model : id.product);
    putText(std::span(r).subspan(f::kRevision, f::kRevisionSize), id.revision);
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetFaxInfo, 1, [](Device& dev, const Command& c) {
    // The extended answer: the inquiry texts, then the model name and the device id's first
    // characters, so that every byte is known.
    auto r = fixedReply(replyLength(c));
    const auto& id = dev.identity();
    putText(std::span(r).subspan(8, 8), id.vendor);
    putText(std::span(r).subspan(16, 16), id.product.empty() ? id.model : id.product);
    putText(std::span(r).subspan(32, 4), id.revision);
    putText(std::span(r).subspan(36, 32), id.model, 0);
    r[68] = static_cast<uint8_t>(id.commandSet);
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::SwitchCmdSet, 0, [](Device& dev, const Command& c) {
    if (paramBe16(c, 10) != 1)
      return invalidParameter();
    dev.identity().commandSet = 1;
    return Outcome::ok();
  });
  d.registerHandler(Op::GetCommandRequest, 0, [](Device& dev, const Command& c) {
    auto r = fixedReply(replyLength(c));
    const auto rec = dev.events().take();
    for (size_t i = 0; i < rec.size() && i + 1 < r.size(); ++i)
      r[i] = rec[i];
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetErrorInfo, 0, [](Device& dev, const Command& c) {
    namespace s = nexa::sense_data;
    auto r = fixedReply(replyLength(c));
    auto& slot = dev.senses()[c.block.unitIndex()];
    if (r.size() > s::kAscq) {
      r[0] = 0x70;  // current error, as sense data begins
      r[s::kKey] = slot.key;
      r[7] = 8;  // additional length of the sense data
      r[s::kAsc] = slot.asc;
      r[s::kAscq] = slot.ascq;
    }
    slot = {};  // reading the sense clears it, as a device does
    return Outcome::ok(std::move(r));
  });
}

}  // namespace sim
