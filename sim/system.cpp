// The system-data unit (80h): the activity list and records, and the named system data items.
#include <algorithm>

#include "plat/bytes.h"
#include "reply.h"

namespace sim {

void registerSystemUnit(Device& d) {
  using nexa::Op;
  d.registerHandler(Op::GetActivityIdList, 0, [](Device& dev, const Command& c) {
    std::vector<std::vector<uint8_t>> entries;
    for (const auto& [id, a] : dev.fax().activities) {
      std::vector<uint8_t> e(4);
      plat::storeBe16(e, 0, id);
      entries.push_back(std::move(e));
    }
    return Outcome::ok(listReply(c, entries));
  });
  d.registerHandler(Op::GetActivityInfo, 0, [](Device& dev, const Command& c) {
    // The records from the named activity on, in id order.
    const auto& acts = dev.fax().activities;
    auto it = acts.find(c.block.be16(3));
    if (it == acts.end())
      return Outcome::fail(sense::kAborted, sense::kUnknownId);
    std::vector<std::vector<uint8_t>> entries;
    for (; it != acts.end(); ++it) {
      const auto rec = it->second.record();
      entries.emplace_back(rec.begin(), rec.end());
    }
    return Outcome::ok(listReply(c, entries));
  });
  d.registerHandler(Op::WriteData, 0, [](Device& dev, const Command& c) {
    if (param(c, 10) != 1)
      return invalidParameter();
    dev.systemData().announced = paramBe16(c, 19);
    return Outcome::ok();
  });
  d.registerHandler(Op::ReadData, 0, [](Device& dev, const Command& c) {
    if (param(c, 10) != 1)
      return invalidParameter();
    std::string name;
    for (size_t off = 11; off < nexa::kBlockSize + c.data.size() - 1 && param(c, off) != 0; ++off)
      name.push_back(static_cast<char>(param(c, off)));
    dev.systemData().selected = name;
    return Outcome::ok();
  });
  d.registerHandler(Op::TransferSystemData, 0, [](Device& dev, const Command& c) {
    const uint16_t size = c.block.be16(3);
    if (size == 0 || c.data.size() < size + 1u)
      return invalidParameter();
    // The last byte closes the data (and a pad byte for an even size).
    if (!nexa::checksumOk(c.data))
      return Outcome::fail(sense::kIllegal, sense::kParameterChecksum);
    auto& sd = dev.systemData();
    sd.items[sd.selected].assign(c.data.begin(), c.data.begin() + size);
    sd.lastFlag = c.block.bytes[6];
    return Outcome::ok();
  });
  d.registerHandler(Op::RequestSystemData, 0, [](Device& dev, const Command& c) {
    namespace h = nexa::system_data_header;
    auto& sd = dev.systemData();
    auto it = sd.items.find(sd.selected);
    if (it == sd.items.end())
      return Outcome::fail(sense::kAborted, sense::kNotFound);
    const size_t asked = c.block.length() > h::kSize ? c.block.length() - h::kSize : 0;
    const size_t n = std::min(asked, it->second.size());
    std::vector<uint8_t> r(h::kSize, 0);
    r.insert(r.end(), it->second.begin(), it->second.begin() + n);
    r[h::kFlag] = n < it->second.size() ? 1 : 0;
    plat::storeBe16(r, h::kLength, static_cast<uint16_t>(n));
    return Outcome::ok(std::move(r));
  });
}

}  // namespace sim
