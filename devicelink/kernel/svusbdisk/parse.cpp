// The configuration descriptor walk and the Bulk-Only wrappers.
#include "parse.h"

#include <algorithm>

#include "plat/bytes.h"

namespace svusbdisk {

namespace {
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kInterfaceType = 4;
}  // namespace

// Accepts a first descriptor longer than nine bytes, so a caller must step by its length byte and
// not by a fixed nine.
std::optional<ConfigurationHeader> configurationHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < 9 || bytes[0] < 9 || bytes[1] != kConfigurationType)
    return std::nullopt;
  ConfigurationHeader h;
  h.totalLength = plat::loadLe16(bytes, 2);
  h.value = bytes[5];
  // A total length below nine would not even cover this descriptor.
  if (h.totalLength < 9)
    return std::nullopt;
  return h;
}

std::optional<InterfaceDescriptor> firstInterface(std::span<const uint8_t> configuration) {
  const auto header = configurationHeader(configuration);
  if (!header)
    return std::nullopt;
  // Both limits matter: a short read holds fewer bytes than the total length claims, and bytes
  // past the total length do not belong to the configuration.
  const size_t end = std::min<size_t>(configuration.size(), header->totalLength);
  size_t at = configuration[0];
  while (at + 2 <= end) {
    const uint8_t len = configuration[at];
    // A length of zero would keep the walk at the same place for ever, and a length of one would
    // read the type byte as the next length.
    if (len < 2 || at + len > end)
      return std::nullopt;
    // A descriptor of interface type that is shorter than nine bytes is passed over like any other
    // type, so the reads up to offset 7 stay inside it.
    if (configuration[at + 1] == kInterfaceType && len >= 9) {
      InterfaceDescriptor d;
      d.number = configuration[at + 2];
      d.alternate = configuration[at + 3];
      d.endpoints = configuration[at + 4];
      d.interfaceClass = configuration[at + 5];
      d.subclass = configuration[at + 6];
      d.protocol = configuration[at + 7];
      return d;
    }
    at += len;
  }
  return std::nullopt;
}

StatusVerdict checkStatusWrapper(std::span<const uint8_t> wrapper, size_t received, const CommandInfo& command) {
  // The received count is checked apart from the span, because the caller's buffer has its full
  // size even when fewer bytes came.
  if (received != kCswSize || wrapper.size() < kCswSize)
    return StatusVerdict::Invalid;
  namespace csw = massproto::csw;
  if (plat::readField(wrapper, csw::kSignature) != kCswSignature || plat::readField(wrapper, csw::kTag) != command.tag)
    return StatusVerdict::Invalid;
  const uint32_t residue = plat::readField(wrapper, csw::kResidue);
  const uint32_t status = plat::readField(wrapper, csw::kStatus);
  // This runs before the failed status is looked at, so a failed wrapper with an impossible
  // residue is Invalid and not Failed.
  if (status > csw::kFailed || residue > command.length)
    return StatusVerdict::Invalid;  // a phase error, or a residue that fits no command of this length
  if (status == csw::kFailed)
    return StatusVerdict::Failed;
  // A read of 2048 bytes that moved 1536 must report a residue of 512. For data to the device any
  // residue up to the length passes. The test of moved against length keeps the unsigned
  // subtraction from wrapping.
  if (command.toHost && command.moved <= command.length && residue != command.length - command.moved)
    return StatusVerdict::Invalid;  // the device counts other data than came
  return StatusVerdict::Passed;
}

bool buildCommandWrapper(std::span<uint8_t, kCbwSize> out, uint32_t tag, uint32_t length, bool toHost, uint8_t lun,
                         std::span<const uint8_t> commandBlock) {
  namespace cbw = massproto::cbw;
  // Checked before anything is written, so a refused command block leaves the caller's wrapper as
  // it was.
  if (commandBlock.empty() || commandBlock.size() > cbw::kMaxBlockLength)
    return false;
  // The zeros also pad the command block field: a ten-byte command leaves its last six bytes zero.
  std::fill(out.begin(), out.end(), 0);
  plat::writeField(out, cbw::kSignature, kCbwSignature);
  plat::writeField(out, cbw::kTag, tag);
  plat::writeField(out, cbw::kLength, length);
  plat::writeField(out, cbw::kFlags, toHost ? cbw::kFlagToHost : 0);
  plat::writeField(out, cbw::kLun, lun);
  plat::writeField(out, cbw::kBlockLength, static_cast<uint8_t>(commandBlock.size()));
  std::ranges::copy(commandBlock, plat::fieldSpan(out, cbw::kBlock).begin());

  return true;
}

}  // namespace svusbdisk
