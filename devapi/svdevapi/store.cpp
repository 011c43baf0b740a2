// The per-port attribute record, the command wrapper and the registration tables.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "devapi.h"
#include "plat/ascii.h"
#include "plat/bytes.h"

namespace mfd {

namespace {

// The fields of MfdAttrRecord: id and width in bytes, laid out one after the other.
struct Field {
  // Searched by slotOf, which takes the first match, so an id must appear once.
  uint16_t id;
  // Must not be 0, because slotOf uses a width of 0 to report an unknown id.
  uint16_t width;
};
constexpr Field kFields[] = {
    {1033, 4},  {1036, 4},  {1045, 4},  {1047, 64}, {1325, 2},   {1326, 2},   {1327, 4},   {1328, 5850}, {1331, 4},
    {1409, 4},  {1500, 4},  {1501, 4},  {1800, 2},  {1801, 128}, {1802, 128}, {1811, 4},   {6501, 4},    {6502, 4},
    {6503, 4},  {10000, 4}, {10002, 4}, {10003, 4}, {10006, 4},  {10008, 4},  {10009, 4},  {10010, 4},   {10013, 4},
    {10015, 4}, {10016, 4}, {10027, 4}, {11015, 4}, {11046, 4},  {11152, 4},  {11153, 76}, {11154, 76},
};

// Fields start on a word; each takes its width rounded up to whole words.
constexpr size_t words(uint16_t width) { return (width + 3u) / 4u; }

// Must round as slotOf does; otherwise the last fields would lie beyond the allocated words.
constexpr size_t recordWords() {
  size_t n = 0;
  for (const Field& f : kFields)
    n += words(f.width);
  return n;
}

// Ids that no code writes: they always read as zeros.
bool reserved(uint16_t id) { return id == 1047 || id == 11152; }

}  // namespace

struct AttrRecord::Slot {
  size_t word;  // the first word of the field
  uint16_t width;
};

// Adds up the fields before the wanted one. Ids 1033, 1036 and 1045 take words 0 to 2, 1047 starts
// at word 3 and fills 16, so 1325 starts at word 19.
AttrRecord::Slot AttrRecord::slotOf(uint16_t id) {
  size_t word = 0;
  for (const Field& f : kFields) {
    if (f.id == id)
      return {word, f.width};
    word += words(f.width);
  }
  // Word 0 belongs to a real field, so callers must test the width, not the word.
  return {0, 0};
}

AttrRecord::AttrRecord() : m_words(std::make_unique<std::atomic<uint32_t>[]>(recordWords())) {
  // Relaxed stores are enough, since no other thread can hold the record during construction.
  for (size_t i = 0; i < recordWords(); ++i)
    m_words[i].store(0, std::memory_order_relaxed);
  // A new record is offline until a device connect succeeds.
  const uint8_t offline[2] = {1, 0};
  std::lock_guard g(m_write);
  write(slotOf(SVAID_DEVICE_FLAGS), offline);
}

uint16_t AttrRecord::width(uint16_t id) { return slotOf(id).width; }

// Reads without a lock and repeats until no write has overlapped the copy. At most the field's
// width is copied; bytes of out beyond that are left as they were, so callers zero their buffer
// first.
void AttrRecord::read(const Slot& s, std::span<uint8_t> out) const {
  const size_t n = std::min<size_t>(out.size(), s.width);
  for (;;) {
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    if (before & 1)
      continue;  // a write is under way
    for (size_t i = 0; i < n; i += 4) {
      uint8_t w[4];
      plat::storeLe32(w, m_words[s.word + i / 4].load(std::memory_order_relaxed));
      // The last word may be needed only in part: a 6-byte read copies 4 bytes and then 2.
      std::memcpy(out.data() + i, w, std::min<size_t>(4, n - i));
    }
    // Keeps the word loads above ahead of the second look at the sequence; without it a torn copy
    // could pass the check.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (m_sequence.load(std::memory_order_relaxed) == before)
      return;
  }
}

// The caller must hold m_write. Two writers at once would disturb the odd and even steps of the
// sequence that read() depends on.
void AttrRecord::write(const Slot& s, std::span<const uint8_t> bytes) {
  const size_t n = std::min<size_t>(bytes.size(), s.width);
  const uint32_t seq = m_sequence.load(std::memory_order_relaxed);
  // An odd sequence tells readers to wait. The fence that follows keeps the new words from being
  // seen ahead of it.
  m_sequence.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < n; i += 4) {
    std::atomic<uint32_t>& word = m_words[s.word + i / 4];
    uint8_t w[4];
    // The old word is loaded first so that a short write keeps the remaining bytes: 2 bytes into a
    // 4-byte field change only the first two.
    plat::storeLe32(w, word.load(std::memory_order_relaxed));
    std::memcpy(w, bytes.data() + i, std::min<size_t>(4, n - i));
    word.store(plat::loadLe32(w), std::memory_order_relaxed);
  }
  // Even again, and different from before, so a reader that overlapped the write repeats its copy.
  // The release order publishes the words along with it.
  m_sequence.store(seq + 2, std::memory_order_release);
}

uint16_t AttrRecord::set(uint16_t id, std::span<const uint8_t> bytes) {
  const Slot s = slotOf(id);
  if (s.width == 0)
    return 7;
  // A write to a reserved id is dropped but reported as success, unlike an unknown id, which gives
  // 7.
  if (reserved(id))
    return 0;
  std::lock_guard g(m_write);
  write(s, bytes);
  return 0;
}

uint16_t AttrRecord::get(uint16_t id, std::span<uint8_t> out) const {
  const Slot s = slotOf(id);
  if (s.width == 0)
    return 7;
  read(s, out);
  return 0;
}

// Returns true only if something was stored. Only the bytes given are compared, cut to the field's
// width.
bool AttrRecord::setIfChanged(uint16_t id, std::span<const uint8_t> bytes) {
  const Slot s = slotOf(id);
  if (s.width == 0 || reserved(id))
    return false;
  const size_t n = std::min<size_t>(bytes.size(), s.width);
  // Held over both the comparison and the write, so no other writer can come in between. read()
  // takes no lock and can be called under it.
  std::lock_guard g(m_write);
  std::vector<uint8_t> now(n);
  read(s, now);
  if (std::memcmp(now.data(), bytes.data(), n) == 0)
    return false;
  write(s, bytes.first(n));
  return true;
}

// The bytes are stored low first, so a 2-byte field takes the low half: 0x00012345 becomes 0x2345.
uint16_t AttrRecord::setU32(uint16_t id, uint32_t v) {
  uint8_t b[4];
  plat::storeLe32(b, v);
  return set(id, b);
}

uint16_t AttrRecord::setU16(uint16_t id, uint16_t v) {
  uint8_t b[2];
  plat::storeLe16(b, v);
  return set(id, b);
}

uint32_t AttrRecord::getU32(uint16_t id) const {
  uint8_t b[4] = {};
  // An unknown id gives 0, the same as a stored 0; get() tells them apart. For a 2-byte field the
  // upper bytes stay 0.
  return get(id, b) == 0 ? plat::loadLe32(b) : 0;
}

uint16_t AttrRecord::getU16(uint16_t id) const {
  uint8_t b[2] = {};
  return get(id, b) == 0 ? plat::loadLe16(b) : 0;
}

// Changes bits in one locked step, where a separate get and set could lose another thread's
// update. A field that is not 4 bytes wide gives {0, 0}, which a caller sees as no change.
std::pair<uint32_t, uint32_t> AttrRecord::updateBits(uint16_t id, uint32_t setBits, uint32_t clearBits) {
  const Slot s = slotOf(id);
  if (s.width != 4)
    return {0, 0};
  std::lock_guard g(m_write);
  const uint32_t old = m_words[s.word].load(std::memory_order_relaxed);
  // Clearing comes first, so a bit in both masks ends up set: old 0x5, clear 0x1, set 0x8 gives
  // 0xC.
  const uint32_t now = (old & ~clearBits) | setBits;
  uint8_t b[4];
  plat::storeLe32(b, now);
  write(s, b);
  return {old, now};
}

// Returns the new count, which wraps from 0xFFFFFFFF to 0. A 0 also comes back for a field that is
// not 4 bytes wide.
uint32_t AttrRecord::increment(uint16_t id) {
  const Slot s = slotOf(id);
  if (s.width != 4)
    return 0;
  std::lock_guard g(m_write);
  const uint32_t now = m_words[s.word].load(std::memory_order_relaxed) + 1;
  uint8_t b[4];
  plat::storeLe32(b, now);
  write(s, b);
  return now;
}

// Counts the holders of a bit so that one user's release does not clear it for another. After two
// holds, the first release leaves the count at 1 and the bit set; the second clears it. A release
// without a hold leaves the count at 0.
uint32_t AttrRecord::holdActivityBit(uint32_t bit, bool hold) {
  const Slot s = slotOf(SVAID_DEVICE_ACTIVITY);
  std::lock_guard g(m_write);
  uint32_t& holders = m_bitHolders[bit];
  if (hold)
    ++holders;
  else if (holders > 0)
    --holders;
  const uint32_t old = m_words[s.word].load(std::memory_order_relaxed);
  const uint32_t now = holders ? old | bit : old & ~bit;
  uint8_t b[4];
  plat::storeLe32(b, now);
  write(s, b);
  return now;
}

// ---------------------------------------------------------------------------------------------

Wrapper::Wrapper() : m_mutex(SvBaseMutexCreate()) {}

Wrapper::~Wrapper() {
  if (m_mutex)
    SvBaseMutexDestroy(m_mutex);
}

uint16_t Wrapper::NexaOpen(const char* portName, uint16_t* deviceType, char* modelName, int32_t* aux) {
  // The handle passed to the lambda is ignored because this call fills in m_handle.
  return locked([&](NexaHandle*) { return ::NexaOpen(portName, deviceType, modelName, &m_handle, aux); });
}

uint16_t Wrapper::NexaClose() {
  return locked([&](NexaHandle* h) {
    const uint16_t r = ::NexaClose(h);
    // Dropped even if the close reports an error, and inside the locked call, so the old handle is
    // not used again.
    m_handle = nullptr;
    return r;
  });
}

uint16_t Wrapper::NexaRegisterEvent(void* event, uint32_t size, void* buffer, uint32_t reserved) {
  return locked([&](NexaHandle* h) { return ::NexaRegisterEvent(h, event, size, buffer, reserved); });
}

uint16_t Wrapper::NexaUnregisterEvent() {
  return locked([&](NexaHandle* h) { return ::NexaUnregisterEvent(h); });
}

// ---------------------------------------------------------------------------------------------

MfdRegistrationEntry* RegistrationTable::find(const char* portName) const {
  // Port names match without regard to case. The table keeps ownership of the entry returned.
  if (!portName)
    return nullptr;
  for (const auto& e : m_entries)
    if (plat::equalNoCase(e->name, portName))
      return e.get();
  return nullptr;
}

// Does not look for an existing entry: with a repeated name, find() would keep returning the
// first. The caller counts as the first user.
MfdRegistrationEntry* RegistrationTable::add(const char* portName, std::unique_ptr<PortObject> object) {
  auto entry = std::make_unique<MfdRegistrationEntry>();
  std::strncpy(entry->name, portName, sizeof entry->name - 1);
  entry->useCount = 1;
  entry->object = std::move(object);
  m_entries.push_back(std::move(entry));
  return m_entries.back().get();
}

uint16_t RegistrationTable::unregister(MfdRegistrationEntry* entry) {
  // Compares addresses only, so a stale pointer is rejected without being read.
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.get() == entry; });
  if (!entry || it == m_entries.end()) {
    SV_TRACE(kModule, 1, "%s...UnRegisterTable(MFDERR_INVALID_PARAMETER1).\n", m_name);
    return 5;
  }
  if (--entry->useCount > 0)
    return 0;
  SV_TRACE(kModule, 1, "delete %s\n", m_name);
  // The object's last release runs before the slot goes, so that what it stops (threads,
  // queues) still finds the other objects of the port.
  entry->object->shutdown();
  // Searched again because shutdown() runs foreign code, and a change to m_entries in the meantime
  // would make the earlier iterator invalid.
  m_entries.erase(std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.get() == entry; }));
  return 0;
}

uint16_t RegistrationTable::releaseAll() {
  // Removes entries from the front in the order they were added, whatever their use counts, and
  // without the shutdown() call that unregister makes.
  while (!m_entries.empty()) {
    SV_TRACE(kModule, 1, "delete %s\n", m_name);
    m_entries.erase(m_entries.begin());
  }
  return 0;
}

}  // namespace mfd
