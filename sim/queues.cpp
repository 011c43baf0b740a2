// The queue command (FCh) on the store unit: open, close, delete, start, end, set and get.
#include "sim/queues.h"

#include <algorithm>

#include "plat/bytes.h"
#include "reply.h"

namespace sim {

Queues::Queues() {
  for (uint8_t id :
       {queue_id::kMflTx, queue_id::kMflRx, queue_id::kPrintTx, queue_id::kPrintRx, queue_id::kRmdTx, queue_id::kRmdRx})
    m_queues[id];
}

void Queues::deliver(uint8_t id, std::span<const uint8_t> bytes) {
  auto c = m_consumers.find(id);
  if (c != m_consumers.end() && c->second) {
    c->second(bytes);
    return;
  }
  post(id, bytes);
}

void Queues::post(uint8_t id, std::span<const uint8_t> bytes) {
  Queue* q = find(id);
  if (!q)
    return;
  const size_t n = std::min<size_t>(bytes.size(), q->freeBytes());
  q->data.insert(q->data.end(), bytes.begin(), bytes.begin() + n);
  if (n < bytes.size())
    q->overflow = 1;
}

namespace {

Outcome queueOp(Device& d, const Command& c, uint8_t op) {
  Queue* q = d.queues().find(c.block.bytes[3]);
  if (!q)
    return Outcome::fail(sense::kIllegal, sense::kInvalidField);
  switch (op) {
    case nexa::queue_op::kOpen:
      q->open = true;
      return Outcome::ok();
    case nexa::queue_op::kClose:
      q->open = false;
      q->started = false;
      return Outcome::ok();
    case nexa::queue_op::kDelete:
      q->data.clear();
      q->overflow = 0;
      return Outcome::ok();
    case nexa::queue_op::kStart:
      if (!q->open)
        return Outcome::fail(sense::kIllegal, sense::kSequence);
      q->started = true;
      return Outcome::ok();
    case nexa::queue_op::kEnd:
      q->started = false;
      return Outcome::ok();
  }
  return Outcome::fail(sense::kIllegal, sense::kInvalidField);
}

Outcome queueSet(Device& d, const Command& c) {
  const uint8_t id = c.block.bytes[3];
  Queue* q = d.queues().find(id);
  if (!q)
    return Outcome::fail(sense::kIllegal, sense::kInvalidField);
  if (!q->open)
    return Outcome::fail(sense::kIllegal, sense::kSequence);
  const uint16_t size = c.block.be16(4);
  if (size > c.data.size())
    return invalidParameter();
  if (size > q->freeBytes())
    return Outcome::fail(sense::kAborted, sense::kNoMemory);
  d.queues().deliver(id, c.data.first(size));
  return Outcome::ok();
}

Outcome queueGet(Device& d, const Command& c) {
  namespace h = nexa::queue_header;
  Queue* q = d.queues().find(c.block.bytes[3]);
  if (!q)
    return Outcome::fail(sense::kIllegal, sense::kInvalidField);
  if (!q->open)
    return Outcome::fail(sense::kIllegal, sense::kSequence);
  const size_t asked = c.block.length() > h::kSize ? c.block.length() - h::kSize : 0;
  const size_t n = std::min(asked, q->data.size());
  std::vector<uint8_t> r(h::kSize, 0);
  r.insert(r.end(), q->data.begin(), q->data.begin() + n);
  q->data.erase(q->data.begin(), q->data.begin() + n);
  plat::storeBe16(r, h::kLength, static_cast<uint16_t>(n));
  plat::storeBe16(r, h::kValue, static_cast<uint16_t>(std::min<size_t>(q->data.size(), 0xFFFF)));
  r[h::kFlag] = q->overflow;
  q->overflow = 0;
  r[h::kChecksum] = nexa::checksumOf(std::span<const uint8_t>(r).first(h::kChecksum));
  Outcome o = Outcome::ok(std::move(r));
  o.attention = !q->data.empty();  // more is waiting
  return o;
}

}  // namespace

void registerQueueCommands(Device& d) {
  using nexa::Op;
  namespace qo = nexa::queue_op;
  for (uint8_t op : {qo::kOpen, qo::kClose, qo::kDelete, qo::kStart, qo::kEnd})
    d.registerHandler(Op::Queue, op, [op](Device& dev, const Command& c) { return queueOp(dev, c, op); });
  d.registerHandler(Op::Queue, qo::kSet, queueSet);
  d.registerHandler(Op::Queue, qo::kGet, queueGet);
}

}  // namespace sim
