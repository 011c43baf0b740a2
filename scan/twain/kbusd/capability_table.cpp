// The family KB capability table: 49 rows over containers that the process shares (several ids
// share one), the hooks that check the hardware or change dependent capabilities, and the
// capability operations of the driver object.
#include <algorithm>

#include "plat/bytes.h"
#include "usd_device.h"

namespace kbusd {

namespace {

// Holds the values a host can negotiate with the scanner and applies the rules for reading and
// changing them. A request enters through escapeCapability, is looked up by id in the table,
// passes the row's hook where one applies, and ends in the container the row points to. Containers
// and rows are process-wide, so device objects that use the table see each other's changes. Get
// hooks refresh or hide a row according to the hardware; set hooks can refuse a value or adjust
// related rows. MakeCapabilityTable has to succeed before the other operations find anything.
CapContainer one(uint32_t v) { return {ConType::OneValue, {v, v}, {}}; }
CapContainer frame(uint32_t l, uint32_t t, uint32_t r, uint32_t b) { return {ConType::Frame, {l, t, r, b}, {}}; }
// The words are minimum, maximum, step, default, current. The default comes before the current
// value here, the reverse of the one-value and enumeration layouts, so other code should go
// through currentOf and defaultOf.
CapContainer range(uint32_t mn, uint32_t mx, uint32_t st, uint32_t df, uint32_t cu) {
  return {ConType::Range, {mn, mx, st, df, cu}, {}};
}
CapContainer enumeration(std::vector<uint32_t> items, uint32_t current) {
  // The words are item count, current, default; both values are the item itself, not its index.
  // Braced initializers are evaluated left to right, so items.size() is read before the vector is
  // moved away.
  return {ConType::Enumeration, {uint32_t(items.size()), current, current}, std::move(items)};
}

// The containers of the library, with the alternatives the hooks put in place.
struct Containers {
  // Table rows hold pointers to these members, so the object has to stay at one address for the
  // life of the process.
  CapContainer autofeed, paperDetectable, online, feeder, loaded, alignment, order, uiControllable, duplex,
      duplexEnabled, autoBright, bitOrder, brightness, contrast, frames, lightPath, maxFrames, minHeight, minWidth,
      physicalHeight, physicalWidth, pixelFlavor, pixelType, planarChunky, threshold, xNative, xResolution, yNative,
      yResolution, halftoneOn, filmType, negativeType, custom8064, halftonePattern, custom806D, adfMaxLength,
      adfMaxWidth, filmMaxLength, filmMaxWidth, descreen, descreenAvailable, deviceX, deviceY, adfPresent, filmPresent;
  // Alternatives.
  CapContainer lightPathFilm, framesFilm, xResFeeder, yResFeeder, deviceXFeeder, deviceYFeeder, xResFlatbed,
      yResFlatbed, deviceXFlatbed, deviceYFlatbed;
};

Containers initialContainers() {
  Containers c;
  c.autofeed = enumeration({0, 1}, 0);
  c.paperDetectable = enumeration({0, 1}, 1);
  c.online = enumeration({0, 1}, 0);
  c.feeder = enumeration({0, 1}, 0);
  c.loaded = enumeration({0, 1}, 0);
  c.alignment = enumeration({0, 2}, 1);
  c.order = enumeration({0}, 0);
  c.uiControllable = enumeration({0, 1}, 1);
  c.duplex = enumeration({0, 0}, 0);
  c.duplexEnabled = enumeration({0, 0}, 0);
  c.autoBright = one(0);
  c.bitOrder = enumeration({1}, 1);
  c.brightness = range(0, 100, 1, 50, 50);
  c.contrast = range(0, 100, 1, 50, 50);
  c.frames = frame(0, 0, 637, 825);
  // Both items are 0, so a light path of 1 fails the item test until MakeCapabilityTable puts
  // lightPathFilm, which lists 0 and 1, in its place.
  c.lightPath = enumeration({0, 0}, 0);
  c.maxFrames = one(1);
  c.minHeight = one(64);
  c.minWidth = one(64);
  c.physicalHeight = one(7020);
  // The default slots of the two physical sizes double as the flatbed's limits: SelectSource and
  // sizeWithin read them back from there. Code that changes the size must write just the current
  // slot.
  c.physicalWidth = one(5100);
  c.pixelFlavor = enumeration({0, 1}, 0);
  c.pixelType = enumeration({0, 1, 2}, 2);
  c.planarChunky = enumeration({0}, 0);
  c.threshold = range(0, 255, 1, 128, 128);
  c.xNative = one(600);
  c.xResolution = range(30, 9600, 1, 75, 75);
  c.yNative = one(600);
  c.yResolution = range(30, 9600, 1, 75, 75);
  c.halftoneOn = enumeration({0, 1}, 0);
  c.filmType = enumeration({0, 1, 2, 3}, 0);
  c.negativeType = enumeration({0, 1, 2, 3}, 0);
  c.custom8064 = enumeration({0, 1}, 0);
  c.halftonePattern = enumeration({0, 1, 2, 3, 4, 5, 6, 7, 8}, 0);
  c.custom806D = one(0);
  c.adfMaxLength = one(23622);
  c.adfMaxWidth = one(5100);
  c.filmMaxLength = one(6472);
  c.filmMaxWidth = one(4800);
  c.descreen = enumeration({0, 1}, 0);
  c.descreenAvailable = enumeration({0, 1}, 0);
  c.deviceX = range(30, 600, 1, 75, 75);
  c.deviceY = range(30, 1200, 1, 75, 75);
  c.adfPresent = enumeration({0, 1}, 0);
  c.filmPresent = enumeration({0, 1}, 0);
  c.lightPathFilm = enumeration({0, 1}, 0);
  c.framesFilm = frame(0, 0, 600, 809);
  // The feeder ranges start at 100 where the flatbed ones start at 75, so a host that never chose
  // a resolution can see its current value change with the source.
  c.xResFeeder = range(30, 600, 1, 100, 100);
  c.yResFeeder = range(30, 600, 1, 100, 100);
  c.deviceXFeeder = range(30, 600, 1, 75, 75);
  c.deviceYFeeder = range(30, 600, 1, 75, 75);
  c.xResFlatbed = range(30, 9600, 1, 75, 75);
  c.yResFlatbed = range(30, 9600, 1, 75, 75);
  c.deviceXFlatbed = range(30, 600, 1, 75, 75);
  c.deviceYFlatbed = range(30, 1200, 1, 75, 75);
  return c;
}

Containers& containers() {
  // Built on first use, which lets initialRows take addresses from it whatever the order of static
  // initialization.
  static Containers c = initialContainers();
  return c;
}

std::vector<CapabilityEntry> initialRows() {
  Containers& c = containers();
  using D = UsdDevice;
  struct Row {
    uint32_t id;
    CapContainer* container;
    // Applies to sets from outside alone; storeCurrent writes such rows freely. The set hook of a
    // read-only row isn't reached through SetCapabilityValue, which refuses first.
    bool ro;
    SetHook set;
    GetHook get;
  };
  // Some ids share a container: 0x806C with 0x1112, 0x806B with 0x1111, 0x806F with 0x1130 and
  // 0x806E with 0x1131. A width set through the writable 0x806B therefore shows up under the
  // read-only 0x1111 as well.
  const Row rows[] = {
      {0x1007, &c.autofeed, false, &D::hookAutofeedSet, &D::hookAutofeedGet},
      {0x100D, &c.paperDetectable, false, nullptr, &D::hookOnlyWithAdf},
      {0x100F, &c.online, false, &D::hookOnlineSet, &D::hookOnlineGet},
      {0x1002, &c.feeder, false, &D::hookFeederSet, nullptr},
      {0x1003, &c.loaded, true, nullptr, &D::hookLoadedGet},
      {0x102D, &c.alignment, true, nullptr, &D::hookOnlyWithAdf},
      {0x102E, &c.order, true, nullptr, &D::hookOnlyWithAdf},
      {0x100E, &c.uiControllable, true, nullptr, nullptr},
      {0x1012, &c.duplex, true, nullptr, nullptr},
      {0x1013, &c.duplexEnabled, true, nullptr, nullptr},
      {0x1100, &c.autoBright, false, nullptr, nullptr},
      {0x111C, &c.bitOrder, false, nullptr, nullptr},
      {0x1101, &c.brightness, false, nullptr, nullptr},
      {0x1103, &c.contrast, false, nullptr, nullptr},
      {0x1114, &c.frames, false, nullptr, &D::hookFrameGet},
      {0x111E, &c.lightPath, false, &D::hookLightPathSet, nullptr},
      {0x111A, &c.maxFrames, true, nullptr, nullptr},
      {0x1130, &c.minHeight, true, nullptr, nullptr},
      {0x1131, &c.minWidth, true, nullptr, nullptr},
      {0x1112, &c.physicalHeight, true, &D::hookHeightSet, nullptr},
      {0x1111, &c.physicalWidth, true, &D::hookWidthSet, nullptr},
      {0x111F, &c.pixelFlavor, false, nullptr, nullptr},
      {0x0101, &c.pixelType, false, nullptr, nullptr},
      {0x1120, &c.planarChunky, false, nullptr, nullptr},
      {0x1123, &c.threshold, false, nullptr, nullptr},
      {0x1116, &c.xNative, true, nullptr, nullptr},
      {0x1118, &c.xResolution, false, &D::hookXResolutionSet, nullptr},
      {0x1117, &c.yNative, true, nullptr, nullptr},
      {0x1119, &c.yResolution, false, &D::hookYResolutionSet, nullptr},
      {0x8067, &c.halftoneOn, false, nullptr, nullptr},
      {0x8065, &c.filmType, false, nullptr, nullptr},
      {0x8066, &c.negativeType, false, nullptr, nullptr},
      {0x8064, &c.custom8064, false, nullptr, nullptr},
      {0x8068, &c.halftonePattern, false, nullptr, nullptr},
      {0x806C, &c.physicalHeight, false, &D::hookHeightSet, nullptr},
      {0x806B, &c.physicalWidth, false, &D::hookWidthSet, nullptr},
      {0x806D, &c.custom806D, true, nullptr, nullptr},
      {0x806F, &c.minHeight, true, nullptr, nullptr},
      {0x806E, &c.minWidth, true, nullptr, nullptr},
      {0x8076, &c.adfMaxLength, true, nullptr, nullptr},
      {0x8075, &c.adfMaxWidth, true, nullptr, nullptr},
      {0x8078, &c.filmMaxLength, true, nullptr, nullptr},
      {0x8077, &c.filmMaxWidth, true, nullptr, nullptr},
      {0x807D, &c.descreen, false, nullptr, nullptr},
      {0x807E, &c.descreenAvailable, false, nullptr, nullptr},
      {0x807F, &c.deviceX, true, nullptr, nullptr},
      {0x8080, &c.deviceY, true, nullptr, nullptr},
      {0x8085, &c.adfPresent, false, nullptr, &D::hookAdfPresentGet},
      {0x8086, &c.filmPresent, false, nullptr, &D::hookFilmPresentGet},
  };
  static_assert(std::size(rows) == kCapabilityRows);
  std::vector<CapabilityEntry> out;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The value kind and negotiation numbers below go by the row's position counted from one, not
    // by its id. Row 27, for instance, is 0x1118 and gets kind 4 and negotiation 2. Inserting or
    // moving a row shifts these assignments, so the conditions have to be adjusted with it.
    const size_t n = i + 1;
    const bool dots =
        n == 15 || (n >= 18 && n <= 21) || n == 26 || n == 28 || n == 35 || n == 36 || (n >= 38 && n <= 43);
    const uint32_t kind = dots ? 3 : (n == 27 || n == 29) ? 4 : 0;
    const uint32_t negotiation = (n == 1 || n == 4 || n == 5)                 ? 3
                                 : (n == 2 || n == 6 || n == 7)               ? 1
                                 : (n == 23 || n == 27 || n == 29 || n == 45) ? 2
                                                                              : 0;
    const Row& r = rows[i];
    out.push_back({r.id, r.container->type, kind, r.ro, negotiation, r.set, r.get, r.container});
  }
  return out;
}

uint32_t currentOf(const CapContainer& c) {
  switch (c.type) {
    case ConType::OneValue:
      return c.w[0];
    case ConType::Range:
      return c.w[4];
    case ConType::Enumeration:
      return c.w[1];
    // A frame has four words and no single current value, so it reads as 0; callers that must tell
    // this apart check the type first.
    case ConType::Frame:
      break;
  }
  return 0;
}

uint32_t defaultOf(const CapContainer& c) {
  switch (c.type) {
    case ConType::OneValue:
      return c.w[1];
    case ConType::Range:
      return c.w[3];
    case ConType::Enumeration:
      return c.w[2];
    case ConType::Frame:
      break;
  }
  return 0;
}

// An internal set: no hook, no read-only check, no range test.
void storeCurrent(uint32_t id, uint32_t v) {
  // Writes to whichever container the row points to now, including one swapped in by
  // ReplaceCapabilityContainer. Unknown ids and frames are ignored. Hooks use this to change
  // dependent rows without setting off further hooks.
  if (CapabilityEntry* e = capabilityTable().find(id)) {
    CapContainer& c = *e->container;
    if (c.type == ConType::OneValue)
      c.w[0] = v;
    else if (c.type == ConType::Range)
      c.w[4] = v;
    else if (c.type == ConType::Enumeration)
      c.w[1] = v;
  }
}

uint32_t currentOfId(uint32_t id) {
  const CapabilityEntry* e = capabilityTable().find(id);
  return e ? currentOf(*e->container) : 0;
}
uint32_t defaultOfId(uint32_t id) {
  const CapabilityEntry* e = capabilityTable().find(id);
  return e ? defaultOf(*e->container) : 0;
}

}  // namespace

// The result points into the rows vector, so it holds until resetCapabilityTable rebuilds the
// rows.
CapabilityEntry* CapabilityTable::find(uint32_t id) {
  for (CapabilityEntry& e : rows)
    if (e.id == id)
      return &e;
  return nullptr;
}

CapabilityTable& capabilityTable() {
  static CapabilityTable t{initialRows()};
  return t;
}

// Assigning in place keeps the addresses of the containers and the table, so a device's m_table
// stays usable. Rebuilding the rows as well points them back at the original containers after
// swaps. Entry pointers taken earlier are no longer valid.
void resetCapabilityTable() {
  containers() = initialContainers();
  capabilityTable().rows = initialRows();
}

// The header is 24 bytes for each type: the type word plus room for five words, with unused ones
// left zero. Items follow at offset 24. The pixel type with its three items takes 24 + 12 = 36
// bytes: count 3, current 2 and default 2 at offsets 4, 8 and 12, then 0, 1, 2 from offset 24.
std::vector<uint8_t> encodeContainerRecord(const CapContainer& c) {
  const size_t count = c.type == ConType::Enumeration ? c.items.size() : 0;
  std::vector<uint8_t> r(24 + 4 * count);
  plat::storeLe32(r, 0, uint32_t(c.type));
  const size_t words = c.type == ConType::OneValue ? 2
                       : c.type == ConType::Frame  ? 4
                       : c.type == ConType::Range  ? 5
                                                   : 3;
  for (size_t i = 0; i < words; ++i)
    plat::storeLe32(r, 4 + 4 * i, c.w[i]);
  for (size_t i = 0; i < count; ++i)
    plat::storeLe32(r, 24 + 4 * i, c.items[i]);
  return r;
}

// --- Operations of the driver object ---

int UsdDeviceKB::MakeCapabilityTable() {
  if (m_deviceClass != 10) {
    m_lastError = code::kBadTable;
    return 0;
  }
  m_table = &capabilityTable();
  m_rows = uint32_t(m_table->rows.size());
  // The result is dropped on purpose: once lightPathFilm is in place, a second call is refused
  // because the row already points to it, and the table is still usable.
  if (IsFilmUnitPresent())
    (void)ReplaceCapabilityContainer(0x111E, ConType::Enumeration, &containers().lightPathFilm);
  return 1;
}

// With withGetHook the hook runs before the entry is returned, so the caller reads a container
// already brought up to date. A hook that answers false makes the row look unknown, although
// hookOnlyWithAdf, for one, leaves m_lastError as it was.
CapabilityEntry* UsdDevice::FindCapability(uint32_t id, bool withGetHook) {
  CapabilityEntry* e = m_table ? m_table->find(id) : nullptr;
  if (!e)
    return nullptr;
  if (withGetHook && e->getHook && !(this->*(e->getHook))())
    return nullptr;
  return e;
}

// Runs no get hook, so it returns the value as last stored. A caller that needs the hardware state
// calls FindCapability with true first, as the kCurrent escape does. On failure *value is left
// alone.
bool UsdDevice::GetCapabilityCurrent(uint32_t id, uint32_t* value) {
  CapabilityEntry* e = FindCapability(id, false);
  if (!e || e->container->type == ConType::Frame)
    return false;
  *value = currentOf(*e->container);
  return true;
}

bool UsdDevice::GetCapabilityDefault(uint32_t id, uint32_t* value) {
  CapabilityEntry* e = FindCapability(id, false);
  if (!e)
    return false;
  if (e->container->type == ConType::Frame) {
    m_lastError = code::kBadTable;
    return false;
  }
  *value = defaultOf(*e->container);
  return true;
}

bool UsdDevice::GetCapabilityFrame(uint32_t id, uint32_t out[4]) {
  CapabilityEntry* e = FindCapability(id, false);
  if (!e || e->container->type != ConType::Frame)
    return false;
  std::copy(e->container->w, e->container->w + 4, out);
  return true;
}

// value must hold four words for a frame and one otherwise. The return value tells whether the
// request was acceptable, *stored whether anything was written: an unknown id or an unchanged
// value gives true with *stored false.
bool UsdDevice::SetCapabilityValue(uint32_t id, const uint32_t* value, bool outside, bool* stored) {
  *stored = false;
  CapabilityEntry* e = m_table ? m_table->find(id) : nullptr;
  if (!e)
    return true;
  CapContainer& c = *e->container;
  // Comparing first means that setting the value already in force succeeds even on a read-only
  // row, and that no hook runs for it.
  if (c.type == ConType::Frame ? std::equal(value, value + 4, c.w) : value[0] == currentOf(c))
    return true;
  if (outside) {
    if (e->readOnly) {
      m_lastError = code::kReadOnly;
      return false;
    }
    // The hook runs before the range or item test below, and c was bound before the hook. A hook
    // must therefore not swap the container of its own row, or the new value would go to the old
    // one; hookFeederSet swaps other rows only.
    if (e->setHook && !(this->*(e->setHook))(value))
      return false;
  }
  uint32_t result = 0;
  switch (c.type) {
    case ConType::OneValue:
      c.w[0] = value[0];
      break;
    case ConType::Frame:
      std::copy(value, value + 4, c.w);
      break;
    case ConType::Range: {
      const uint32_t v = value[0];
      // The first two tests keep the unsigned subtraction from wrapping, and the test for a step
      // of 0 keeps the remainder from dividing by zero.
      if (v < c.w[0] || v > c.w[1] || (c.w[2] != 0 && (v - c.w[0]) % c.w[2] != 0))
        result = code::kNotInRange;
      else
        c.w[4] = v;
      break;
    }
    case ConType::Enumeration:
      if (std::find(c.items.begin(), c.items.end(), value[0]) == c.items.end())
        result = code::kNotInRange;
      else
        c.w[1] = value[0];
      break;
  }
  // Success writes 0 here, which also clears an error left by a replacement that was refused
  // inside the hook.
  m_lastError = result;
  *stored = result == 0;
  return result == 0;
}

bool UsdDevice::ReplaceCapabilityContainer(uint32_t id, ConType type, CapContainer* next) {
  CapabilityEntry* e = m_table ? m_table->find(id) : nullptr;
  // The type has to match because the row keeps its own copy of it, which isn't updated here.
  if (!e || !next || next->type != type || e->container->type != type) {
    m_lastError = code::kBadArgument;
    return false;
  }
  CapContainer& old = *e->container;
  if (type == ConType::Range) {
    // A range counts as the same container when its limits and step agree, even at another
    // address.
    if (next->w[0] == old.w[0] && next->w[1] == old.w[1] && next->w[2] == old.w[2]) {
      m_lastError = code::kBadArgument;
      return false;
    }
    const uint32_t cur = old.w[4];
    // A value the host chose is carried over and clamped to the new limits; one still at the old
    // default is not, and the new container keeps its own. Going from flatbed to feeder, an x
    // resolution of 1200 becomes 600, while an untouched 75 gives way to the feeder's own value,
    // at first 100.
    if (cur != old.w[3] && cur != next->w[4])
      next->w[4] = std::clamp(cur, next->w[0], next->w[1]);
  } else if (next == e->container) {
    m_lastError = code::kBadArgument;
    return false;
  }
  e->container = next;
  return true;
}

// Sets the physical size to the full area of a source: 0 is the feeder with 5100 by 23622, 1 the
// film unit with 4800 by 6472, 2 the flatbed with 5100 by 7020. A missing unit is refused before
// either size is written, so width and height change together or not at all.
bool UsdDevice::SelectSource(uint32_t source) {
  uint32_t width = 0, height = 0;
  switch (source) {
    case 0:
      if (!IsAdfPresent()) {
        m_lastError = code::kBadArgument;
        return false;
      }
      width = defaultOfId(0x8075), height = defaultOfId(0x8076);
      break;
    case 1:
      if (!IsFilmUnitPresent()) {
        m_lastError = code::kBadArgument;
        return false;
      }
      width = defaultOfId(0x8077), height = defaultOfId(0x8078);
      break;
    case 2:
      width = defaultOfId(0x1111), height = defaultOfId(0x1112);
      break;
    default:
      m_lastError = code::kBadArgument;
      return false;
  }
  storeCurrent(0x1111, width);
  storeCurrent(0x1112, height);
  return true;
}

// --- Hooks ---

bool UsdDevice::hookAutofeedSet(const uint32_t* v) {
  if (v[0] == 1 && !IsAdfReady()) {
    m_lastError = code::kNotPossible;
    return false;
  }
  return true;
}

bool UsdDevice::hookAutofeedGet() {
  // Switches automatic feeding off when the feeder is fitted but no longer ready, so the host
  // doesn't read a stale 1. The test for presence leaves the value alone where there is no feeder.
  if (IsAdfPresent() && currentOfId(0x1007) == 1 && !IsAdfReady())
    storeCurrent(0x1007, 0);
  return true;
}

// Hides the row on reads through the get hook when there is no feeder. The value kind and
// negotiation escapes skip the hook and still answer.
bool UsdDevice::hookOnlyWithAdf() { return IsAdfPresent() != 0; }

bool UsdDevice::hookOnlineSet(const uint32_t* v) {
  if (v[0] == 1 && !IsDeviceReady()) {
    m_lastError = code::kNotPossible;
    return false;
  }
  return true;
}

bool UsdDevice::hookOnlineGet() {
  // The device state replaces whatever was stored, so a read reports the present condition and not
  // the last value set.
  storeCurrent(0x100F, IsDeviceReady() ? 1 : 0);
  return true;
}

bool UsdDevice::hookFeederSet(const uint32_t* v) {
  Containers& c = containers();
  const bool on = v[0] == 1;
  if (on) {
    if (!IsAdfPresent()) {
      m_lastError = code::kNotPossible;
      return false;
    }
    (void)SelectSource(0);  // its result is not looked at
  } else {
    (void)SelectSource(currentOfId(0x111E) == 1 ? 1 : 2);
    storeCurrent(0x1007, 0);
  }
  if (m_deviceClass != 10) {
    m_lastError = code::kWrongDevice;
    return false;
  }
  // Results are dropped because some replacements are refused as a matter of course: 0x807F has
  // the range 30 to 600 with either source, so its row keeps its container. For 0x8080 the maximum
  // really changes between 1200 and 600.
  if (on) {
    (void)ReplaceCapabilityContainer(0x1118, ConType::Range, &c.xResFeeder);
    (void)ReplaceCapabilityContainer(0x1119, ConType::Range, &c.yResFeeder);
    (void)ReplaceCapabilityContainer(0x807F, ConType::Range, &c.deviceXFeeder);
    (void)ReplaceCapabilityContainer(0x8080, ConType::Range, &c.deviceYFeeder);
  } else {
    (void)ReplaceCapabilityContainer(0x1118, ConType::Range, &c.xResFlatbed);
    (void)ReplaceCapabilityContainer(0x1119, ConType::Range, &c.yResFlatbed);
    (void)ReplaceCapabilityContainer(0x807F, ConType::Range, &c.deviceXFlatbed);
    (void)ReplaceCapabilityContainer(0x8080, ConType::Range, &c.deviceYFlatbed);
  }
  return true;
}

bool UsdDevice::hookLoadedGet() {
  storeCurrent(0x1003, IsAdfPresent() && IsAdfReady() ? 1 : 0);
  return true;
}

bool UsdDevice::hookFrameGet() {
  CapabilityEntry* e = m_table ? m_table->find(0x1114) : nullptr;
  if (!e)
    return false;
  // One branch is a temporary, so the conditional yields a copy that the reference keeps alive;
  // the shared framesFilm isn't aliased. The copy below overwrites the stored frame each time the
  // hook runs.
  const CapContainer& f = IsFilmUnitPresent() ? containers().framesFilm : frame(0, 0, 637, 825);
  std::copy(f.w, f.w + 4, e->container->w);
  return true;
}

bool UsdDevice::hookLightPathSet(const uint32_t* v) {
  bool ok = false;
  if (v[0] == 1) {
    if (!IsFilmUnitPresent()) {
      m_lastError = code::kNotPossible;
      return false;
    }
    ok = SelectSource(1);
  } else if (v[0] == 0) {
    // Going back to reflective light picks the feeder's area whenever a feeder is fitted; the
    // feeder setting 0x1002 isn't consulted.
    ok = SelectSource(IsAdfPresent() ? 0 : 2);
  } else {
    m_lastError = code::kBadArgument;
    return false;
  }
  return ok;
}

namespace {

// The upper limit follows the active source, with the feeder setting taking precedence over the
// light path. With the feeder off and the light path at 1, a width of 5000 is refused because the
// film limit is 4800; on the flatbed it fits under 5100. Both limits are inclusive.
bool sizeWithin(UsdDevice& d, uint32_t v, uint32_t minId, uint32_t adfId, uint32_t filmId, uint32_t flatId,
                uint32_t physicalId) {
  uint32_t max = defaultOfId(flatId);
  if (currentOfId(0x1002) == 1)
    max = defaultOfId(adfId);
  else if (currentOfId(0x111E) == 1)
    max = defaultOfId(filmId);
  if (v < defaultOfId(minId) || v > max) {
    d.setLastError(code::kBadArgument);
    return false;
  }
  storeCurrent(physicalId, v);
  return true;
}

// The device resolution for a requested one within its range.
uint32_t deviceResolution(uint32_t id, uint32_t r) {
  // Used without a null check, so id must be in the table; the callers pass 0x807F and 0x8080. The
  // limits come from the container now in place and so follow the source.
  const CapabilityEntry* e = capabilityTable().find(id);
  const uint32_t mn = e->container->w[0], mx = e->container->w[1];
  if (r > mx)
    return mx;
  if (r < mn)
    return mn;
  // Up to 300 the request is used as it is; above that it is rounded up to 600 or to the maximum.
  // With a maximum of 1200, 400 gives 600 and 700 gives 1200.
  if (r <= 300)
    return r;
  if (r <= 600)
    return 600;
  return mx;
}

}  // namespace

bool UsdDevice::hookWidthSet(const uint32_t* v) {
  return sizeWithin(*this, v[0], 0x1131, 0x8075, 0x8077, 0x1111, 0x1111);
}
bool UsdDevice::hookHeightSet(const uint32_t* v) {
  return sizeWithin(*this, v[0], 0x1130, 0x8076, 0x8078, 0x1112, 0x1112);
}

bool UsdDevice::hookXResolutionSet(const uint32_t* v) {
  storeCurrent(0x807F, deviceResolution(0x807F, v[0]));
  return true;
}

bool UsdDevice::hookYResolutionSet(const uint32_t* v) {
  uint32_t r = deviceResolution(0x8080, v[0]);
  // While descreening is on, 1200 is used only if asked for exactly. A request of 700 would round
  // up to 1200 and is lowered to 600 instead.
  if (r == 1200 && v[0] != 1200 && currentOfId(0x807D) == 1)
    r = 600;
  storeCurrent(0x8080, r);
  return true;
}

bool UsdDevice::hookAdfPresentGet() {
  storeCurrent(0x8085, IsAdfPresent() ? 1 : 0);
  return true;
}

bool UsdDevice::hookFilmPresentGet() {
  storeCurrent(0x8086, IsFilmUnitPresent() ? 1 : 0);
  return true;
}

// --- The escapes of the table ---

HRESULT UsdDevice::escapeCapability(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t* actual) {
  using plat::com::E_FAIL;
  using plat::com::S_OK;
  auto* o = static_cast<uint8_t*>(out);
  const auto* i = static_cast<const uint8_t*>(in);
  auto fail = [&](uint32_t e) {
    m_lastError = e;
    return E_FAIL;
  };
  // Handled ahead of the m_table test, since this is the call that sets m_table. in must be
  // non-null although its contents aren't read.
  if (code == esc::kMakeTable) {
    if (!in || !out || outSize < 4)
      return fail(code::kBadArgument);
    if (!MakeCapabilityTable())
      return E_FAIL;
    plat::storeLe32(o, m_rows);
    if (actual)
      *actual = 4;
    return S_OK;
  }
  if (!m_table)
    return fail(code::kBadTable);
  if (code == esc::kListIds) {
    // With the 49 rows the caller needs room for 196 bytes. The ids come out in table order.
    if (!out || outSize < 4 * m_rows)
      return fail(code::kBadArgument);
    for (uint32_t r = 0; r < m_rows; ++r)
      plat::storeLe32(o + 4 * r, m_table->rows[r].id);
    if (actual)
      *actual = 4 * m_rows;
    return S_OK;
  }
  if (!in || inSize < 4 || !out || outSize < 4)
    return fail(code::kBadArgument);
  const uint32_t id = plat::loadLe32(i);
  switch (code) {
    case esc::kValueKind:
    case esc::kNegotiation: {
      const CapabilityEntry* e = FindCapability(id, false);
      if (!e)
        return fail(code::kUnknownCapability);
      plat::storeLe32(o, code == esc::kValueKind ? e->valueKind : e->negotiation);
      return S_OK;
    }
    case esc::kCurrent: {
      uint32_t v = 0;
      // The first call is made for its get hook, which refreshes the value that the second then
      // reads.
      if (!FindCapability(id, true) || !GetCapabilityCurrent(id, &v))
        return E_FAIL;
      plat::storeLe32(o, v);
      return S_OK;
    }
    case esc::kContainer: {
      const CapabilityEntry* e = FindCapability(id, true);
      if (!e)
        return E_FAIL;
      const std::vector<uint8_t> rec = encodeContainerRecord(*e->container);
      // The needed size is reported before the room is checked, so a caller whose buffer is too
      // small learns what to allocate. The nine halftone patterns need 24 + 36 = 60 bytes.
      if (actual)
        *actual = uint32_t(rec.size());
      if (outSize < rec.size())
        return fail(code::kBadArgument);
      std::copy(rec.begin(), rec.end(), o);
      return S_OK;
    }
    case esc::kSet: {
      const CapabilityEntry* e = m_table->find(id);
      uint32_t v[4] = {};
      // The new value is read from the out buffer; in carries just the id. A frame takes 16 bytes,
      // anything else 4. An unknown id counts as one word and then ends as success with nothing
      // stored.
      const size_t words = e && e->container->type == ConType::Frame ? 4 : 1;
      if (outSize < 4 * words)
        return fail(code::kBadArgument);
      for (size_t k = 0; k < words; ++k)
        v[k] = plat::loadLe32(o + 4 * k);
      bool stored = false;
      const bool ok = SetCapabilityValue(id, v, true, &stored);
      // For this code *actual is not a byte count but a flag: 1 if the value was stored, 0 if it
      // was refused or already in force.
      if (actual)
        *actual = stored ? 1 : 0;
      return ok ? S_OK : E_FAIL;
    }
    default:
      // A code without a case succeeds with no output, provided the table exists and the buffers
      // passed the checks above.
      return S_OK;
  }
}

}  // namespace kbusd
