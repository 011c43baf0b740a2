// The device's byte stream: receiving a command, running its unit's handler, and sending the
// response word with the reply data, with the injected faults applied.
#include "sim/device.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"
#include "reply.h"

namespace sim {

namespace {

const Fault* findFault(const std::vector<Fault>& faults, FaultKind kind) {
  for (const auto& f : faults)
    if (f.kind == kind)
      return &f;
  return nullptr;
}

// Where the checksum of a reply lies, when it has one the device keeps right.
std::optional<size_t> checksumAt(const Command& c, const std::vector<uint8_t>& reply) {
  if (reply.empty() || c.row == nullptr)
    return std::nullopt;
  switch (c.row->form) {
    case nexa::Form::Reply:
    case nexa::Form::ListReply:
      return reply.size() - 1;
    case nexa::Form::ReadList:
      if (c.row->headerSize == nexa::queue_header::kSize && reply.size() >= nexa::queue_header::kSize)
        return nexa::queue_header::kChecksum;
      return std::nullopt;
    case nexa::Form::Param:
    case nexa::Form::WriteList:
      return std::nullopt;
  }
  return std::nullopt;
}

void closeChecksum(const Command& c, std::vector<uint8_t>& reply) {
  const auto at = checksumAt(c, reply);
  if (!at)
    return;
  reply[*at] = 0;
  const size_t covered = c.row->form == nexa::Form::ReadList ? nexa::queue_header::kSize : reply.size();
  reply[*at] = nexa::checksumOf(std::span<const uint8_t>(reply).first(covered));
}

}  // namespace

Device::Device(Identity identity) : m_identity(std::move(identity)), m_text(m_queues, m_events), m_settings(m_queues) {
  registerDeviceUnit(*this);
  registerStoreUnit(*this);
  registerQueueCommands(*this);
  registerSystemUnit(*this);
  registerFaxUnit(*this);
  registerPrinterUnit(*this);
  registerScannerUnit(*this);
  m_queues.setConsumer(queue_id::kMflTx, [this](std::span<const uint8_t> b) {
    m_text.consume(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  });
  m_queues.setConsumer(queue_id::kRmdTx, [this](std::span<const uint8_t> b) {
    m_settings.consume(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  });
  m_queues.setConsumer(queue_id::kPrintTx, [this](std::span<const uint8_t> b) {
    m_printer.printed.insert(m_printer.printed.end(), b.begin(), b.end());
  });
}

void Device::reset() {
  std::lock_guard lock(m_mutex);
  m_in.clear();
  m_inStall.reset();
  m_block.reset();
  m_cmdFaults.clear();
  m_out.clear();
  m_outPos = m_outLimit = 0;
}

std::vector<uint8_t> Device::deviceIdBytes() const {
  std::lock_guard lock(m_mutex);
  if (m_faults.unplugged())
    return {};
  const std::string text = m_identity.deviceIdText();
  const size_t n = std::min<size_t>(text.size() + 2, 0xFFFF);
  std::vector<uint8_t> out(n);
  plat::storeBe16(out, 0, static_cast<uint16_t>(n));
  std::memcpy(out.data() + 2, text.data(), n - 2);
  return out;
}

size_t Device::write(std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  if (m_faults.unplugged())
    return 0;
  size_t taken = 0;
  while (taken < bytes.size()) {
    if (m_in.empty()) {
      // A new command starts: whatever the host did not read of the last reply is gone.
      m_out.clear();
      m_outPos = m_outLimit = 0;
    }
    size_t room = bytes.size() - taken;
    if (m_inStall) {
      if (m_in.size() >= *m_inStall)
        break;
      room = std::min(room, *m_inStall - m_in.size());
    }
    // Take up to the end of the current command, so that a second command in the same write
    // is seen as its own.
    const size_t want = m_block ? nexa::kBlockSize + m_follow - m_in.size() : nexa::kBlockSize - m_in.size();
    const size_t n = std::min(room, want);
    if (n == 0)
      break;  // a stalled command takes nothing more
    m_in.insert(m_in.end(), bytes.begin() + taken, bytes.begin() + taken + n);
    taken += n;
    tryExecute();
  }
  return taken;
}

size_t Device::read(std::span<uint8_t> out) {
  std::lock_guard lock(m_mutex);
  if (m_faults.unplugged())
    return 0;
  const size_t end = std::min(m_outLimit, m_out.size());
  const size_t n = std::min(out.size(), end > m_outPos ? end - m_outPos : 0);
  // Nothing may be there yet (a request shorter than a block): m_out may have no storage at all.
  std::copy_n(m_out.begin() + static_cast<std::ptrdiff_t>(m_outPos), n, out.begin());
  m_outPos += n;
  return n;
}

// Runs the command in m_in once all of it has arrived.
void Device::tryExecute() {
  if (m_in.size() < nexa::kBlockSize)
    return;
  if (!m_block) {
    // The block is complete: it is decoded once, the faults for this command are chosen now,
    // and a stall freezes the intake behind the block and `count` more bytes until the next
    // reset.
    m_block = nexa::CommandBlock::decode(m_in);
    m_row = nexa::findByBlock(*m_block);
    m_follow =
        m_row && (m_row->form == nexa::Form::Param || m_row->form == nexa::Form::WriteList) ? m_block->length() : 0;
    m_cmdFaults = m_faults.takeFor(m_block->opcode(), m_block->unitByte());
    if (const Fault* f = findFault(m_cmdFaults, FaultKind::StallCommand))
      m_inStall = nexa::kBlockSize + f->count;
  }
  if (m_inStall || m_in.size() < nexa::kBlockSize + m_follow)
    return;
  const nexa::CommandBlock block = *m_block;
  const auto* row = m_row;
  const size_t follow = m_follow;
  m_block.reset();
  Command cmd{block, row, std::span<const uint8_t>(m_in).subspan(nexa::kBlockSize, follow)};
  auto faults = std::move(m_cmdFaults);
  m_cmdFaults.clear();
  Outcome outcome;
  const Fault* response = findFault(faults, FaultKind::Response);
  const Fault* senseFault = findFault(faults, FaultKind::Sense);
  if (response && (response->word & nexa::kResponseStatusMask) != nexa::kResponseSuccess) {
    outcome = Outcome::ok();
  } else if (senseFault) {
    outcome = Outcome{true, {senseFault->key, senseFault->asc, senseFault->ascq}, {}};
  } else {
    outcome = dispatch(cmd);
  }
  history.push_back(block);
  answer(cmd, std::move(outcome), std::move(faults));
  m_in.clear();
}

Outcome Device::dispatch(const Command& cmd) {
  if (cmd.row == nullptr)
    return Outcome::fail(sense::kIllegal, sense::kInvalidOpcode);
  if (cmd.row->form == nexa::Form::Param && !cmd.data.empty() && !nexa::checksumOk(cmd.data))
    return Outcome::fail(sense::kIllegal, sense::kParameterChecksum);
  auto it = m_handlers.find({cmd.block.opcode(), cmd.row->variant});
  if (it == m_handlers.end())
    return Outcome::fail(sense::kIllegal, sense::kInvalidOpcode);
  return it->second(*this, cmd);
}

void Device::answer(const Command& cmd, Outcome outcome, std::vector<Fault> faults) {
  const Fault* response = findFault(faults, FaultKind::Response);
  const bool attention = m_faults.attention() || outcome.attention;
  uint16_t word;
  if (response) {
    word = response->word;
    if ((word & nexa::kResponseStatusMask) != nexa::kResponseSuccess)
      outcome.reply.clear();
  } else if (outcome.failed) {
    m_senses[cmd.block.unitIndex()] = outcome.sense;
    outcome.reply.clear();
    const auto b = nexa::responseBytes(0x15, attention);
    word = nexa::responseWord(b[0], b[1]);
  } else {
    const auto b = nexa::responseBytes(0x06, attention);
    word = nexa::responseWord(b[0], b[1]);
  }
  if (attention)
    word |= nexa::kResponseAttention;

  auto& reply = outcome.reply;
  if (cmd.row && cmd.row->form == nexa::Form::Reply)
    nexa::closeWithChecksum(reply);
  if (const Fault* f = findFault(faults, FaultKind::PatchReply)) {
    for (size_t i = 0; i < f->bytes.size() && f->offset + i < reply.size(); ++i)
      reply[f->offset + i] = f->bytes[i];
    closeChecksum(cmd, reply);
  }
  if (findFault(faults, FaultKind::BadChecksum) && !reply.empty()) {
    const size_t at = checksumAt(cmd, reply).value_or(reply.size() - 1);
    reply[at] = static_cast<uint8_t>(reply[at] + 1);
  }

  m_out.clear();
  plat::ByteWriter(m_out).le16(word);  // the response word, first byte low
  m_out.insert(m_out.end(), reply.begin(), reply.end());
  if (const Fault* f = findFault(faults, FaultKind::ShortReply))
    m_out.resize(m_out.size() > f->count ? m_out.size() - f->count : 0);
  if (const Fault* f = findFault(faults, FaultKind::LongReply))
    m_out.insert(m_out.end(), f->count, 0);
  m_outPos = 0;
  m_outLimit = m_out.size();
  if (const Fault* f = findFault(faults, FaultKind::StallReply))
    m_outLimit = std::min(f->count, m_out.size());
}

}  // namespace sim
