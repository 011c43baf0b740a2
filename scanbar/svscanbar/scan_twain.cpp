// The TWAIN link of the scan jobs: the manager, the source, capabilities and the file transfers.
#include "scan_twain.h"

#include <cmath>
#include <cstring>

#include "plat/bytes.h"
#include "toolbar.h"

namespace scanbar {

using namespace plat::twain;

// Adds half a unit away from zero, then lets the cast truncate, so the nearest 1/65536 is kept.
// The sum must fit 32 bits, about -32768 to 32768. 8.5 becomes 557056 (0x00088000), Whole 8 and
// Frac 0x8000.
TW_FIX32 toFix32(double value) {
  const double scaled = value * 65536.0 + (value >= 0 ? 0.5 : -0.5);
  const auto raw = int32_t(scaled);
  return TW_FIX32{TW_INT16(int16_t(uint16_t(uint32_t(raw) >> 16))), TW_UINT16(uint32_t(raw) & 0xFFFF)};
}

// Frac is unsigned and counts up from Whole, also below zero: -0.25 is stored as Whole -1, Frac
// 0xC000, and comes back as -1 + 0.75.
double fromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

TW_IDENTITY toolbarIdentity(const TW_VERSION& version, const char* productName) {
  TW_IDENTITY identity{};
  identity.Version = version;
  identity.ProtocolMajor = 1;
  identity.ProtocolMinor = 8;
  identity.SupportedGroups = DG_MASK_CONTROL_IMAGE;
  std::strcpy(identity.Manufacturer, "Tarvex Inc.");
  std::strcpy(identity.ProductFamily, "Sorvana Suite");
  // The struct starts zeroed and one byte is held back, so a product name cut to fit still ends in
  // a NUL.
  std::strncpy(identity.ProductName, productName, sizeof identity.ProductName - 1);
  return identity;
}

namespace {
// The read is bounded by the field's size, so a name that fills its field without a terminator is
// still copied correctly. A null target means the caller does not want the name.
void copyName(const char* from, size_t size, std::string* to) {
  if (to)
    *to = std::string(from, strnlen(from, size));
}
constexpr int kIdOk = 1, kIdYes = 6;
}  // namespace

TwainLink::TwainLink(plat::HWND parent) : m_parent(parent) {
  m_app = toolbarIdentity(TW_VERSION{3, 2, 13, 1, "4.xx"}, kProductName);
  // TIFF stands until CheckFormat accepts another format; SetupFile sends whatever is stored here.
  m_file.Format = TWFF_TIFF;
  m_file.VRefNum = -1;
}

TwainLink::~TwainLink() { CloseAll(); }

// Single gateway to the manager. With no entry point it reports TWRC_FAILURE, so callers take
// their normal failure path when nothing is loaded. A null destination addresses the manager
// itself, otherwise the message goes on to m_source.
uint16_t TwainLink::call(bool toSource, uint32_t dg, uint16_t dat, uint16_t msg, void* data) {
  if (!m_entry)
    return TWRC_FAILURE;
  return m_entry(&m_app, toSource ? &m_source : nullptr, dg, dat, msg, data);
}

// Asks the source when one is open, else the manager. A status that cannot be read also yields 0,
// which SetLayout takes as no objection.
uint16_t TwainLink::conditionCode() {
  TW_STATUS status{};
  if (call(m_sourceOpen, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS)
    return 0;
  return status.ConditionCode;
}

// ---- manager and source ----

uint32_t TwainLink::LoadManager() {
  // Repeated calls succeed at once, so Start and FirstSource can both call this without tracking
  // who came first.
  if (m_managerLoaded)
    return m_error = 0;
  m_library = plat::LoadLibrary("TWAIN_32.DLL");
  // The entry point is looked up by ordinal, the memory functions below by name.
  m_entry = m_library ? plat::procAddress<Entry>(m_library, plat::ordinalName(1)) : nullptr;
  if (m_library) {
    m_memAllocate = plat::procAddress<void* (*)(uint32_t)>(m_library, "DSM_MemAllocate");
    m_memFree = plat::procAddress<void (*)(void*)>(m_library, "DSM_MemFree");
    m_memLock = plat::procAddress<void* (*)(void*)>(m_library, "DSM_MemLock");
    m_memUnlock = plat::procAddress<void (*)(void*)>(m_library, "DSM_MemUnlock");
    m_memSize = plat::procAddress<uint32_t (*)(void*)>(m_library, "DSM_MemSize");
  }
  // All six functions are required, because capability containers are handed over in memory of the
  // manager's own allocator. A library lacking any of them is unloaded, and the cleared entry
  // makes call() fail.
  if (!m_entry || !m_memAllocate || !m_memFree || !m_memLock || !m_memUnlock || !m_memSize) {
    if (m_library)
      (void)plat::FreeLibrary(m_library);
    m_library = nullptr;
    m_entry = nullptr;
    return fail(twerr::kNoManager);
  }
  m_managerLoaded = true;
  return m_error = 0;
}

uint32_t TwainLink::OpenManager() {
  if (m_managerOpen)
    return m_error = 0;
  // The handle is kept in a member because its address is passed here and again when CloseManager
  // closes the manager.
  m_parentForManager = m_parent;
  if (call(false, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &m_parentForManager) != TWRC_SUCCESS)
    return fail(twerr::kManagerNotOpen);
  m_managerOpen = true;
  return m_error = 0;
}

void TwainLink::CloseManager() {
  if (m_managerOpen)
    (void)call(false, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &m_parentForManager);
  m_managerOpen = false;
}

uint32_t TwainLink::SelectSource(std::string* name) {
  // The manager fills this identity with the user's choice, and OpenSource opens exactly what it
  // holds. Cancelling the dialog gets its own code, apart from a failed call.
  m_source = TW_IDENTITY{};
  const uint16_t rc = call(false, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_source);
  if (rc == TWRC_CANCEL)
    return fail(twerr::kSelectCancelled);
  if (rc != TWRC_SUCCESS)
    return fail(twerr::kSelectFailed);
  m_chosen = true;
  copyName(m_source.ProductName, sizeof m_source.ProductName, name);
  return m_error = 0;
}

// Loads and opens the manager itself, then begins a walk in m_walk. The walk has its own identity
// so that listing the sources does not overwrite the one in m_source.
uint32_t TwainLink::FirstSource(std::string* name) {
  if (LoadManager() || OpenManager())
    return m_error;
  m_walk = TW_IDENTITY{};
  if (call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &m_walk) != TWRC_SUCCESS) {
    CloseAll();
    return fail(twerr::kManagerNotOpen);
  }
  m_chosen = true;
  copyName(m_walk.ProductName, sizeof m_walk.ProductName, name);
  return m_error = 0;
}

// Continues from the identity the last step left in m_walk, so FirstSource must have succeeded
// before. The end of the list is reported as kNoSuchSource, which is also the error FindSource
// returns when no name matches.
uint32_t TwainLink::NextSource(std::string* name) {
  const uint16_t rc = call(false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &m_walk);
  if (rc == TWRC_ENDOFLIST)
    return fail(twerr::kNoSuchSource);
  if (rc != TWRC_SUCCESS)
    return fail(twerr::kSelectFailed);
  copyName(m_walk.ProductName, sizeof m_walk.ProductName, name);
  return m_error = 0;
}

// Compares product names exactly, case included; of two sources with the same name the first
// listed wins. A match is copied to m_source for OpenSource.
uint32_t TwainLink::FindSource(const std::string& wanted) {
  std::string name;
  for (uint32_t e = FirstSource(&name); e == 0; e = NextSource(&name)) {
    if (name == wanted) {
      m_source = m_walk;
      return m_error = 0;
    }
  }
  // FirstSource has already set the flag; clearing it makes the next Start choose a source again.
  m_chosen = false;
  return m_error;
}

uint32_t TwainLink::OpenSource() {
  if (m_sourceOpen)
    return m_error = 0;
  // The message is addressed to the manager, with the source's identity as its data. The manager
  // must therefore be open already.
  if (call(false, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source) != TWRC_SUCCESS)
    return fail(twerr::kSourceNotOpen);
  m_sourceOpen = true;
  return m_error = 0;
}

void TwainLink::CloseSource() {
  if (m_sourceOpen) {
    (void)call(false, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
    // Gives the foreground back to the toolbar's window once the source and its own windows are
    // gone.
    if (m_parent)
      (void)plat::SetForegroundWindow(m_parent);
  }
  m_sourceOpen = false;
}

uint32_t TwainLink::EnableSource() {
  // The same m_ui is sent again by DisableSource, so it has to outlive this call.
  m_ui.ShowUI = m_showUi;
  m_ui.ModalUI = m_showUi;
  m_ui.hParent = reinterpret_cast<TW_HANDLE>(uintptr_t(m_parent));
  const uint16_t rc = call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &m_ui);
  if (rc == TWRC_CANCEL)
    return fail(twerr::kCancelled);
  if (rc != TWRC_SUCCESS)
    return fail(twerr::kNotEnabled);
  m_enabled = true;
  return m_error = 0;
}

void TwainLink::DisableSource() {
  if (m_enabled)
    (void)call(true, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &m_ui);
  m_enabled = false;
}

// Discards the images the source still has queued. CloseAll needs this first, since a source with
// transfers pending cannot be disabled.
void TwainLink::ResetTransfers() {
  if (m_sourceOpen)
    (void)call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &m_pendingXfers);
}

// Goes down the TWAIN states in reverse: transfers, enabled source, open source, manager, library.
// The library goes last because the earlier steps call through it. Each step checks its own flag,
// so a second call, such as the destructor's, does nothing. m_error, m_source and m_chosen
// survive, which lets a later Start reopen the same source.
void TwainLink::CloseAll() {
  ResetTransfers();
  DisableSource();
  m_pending = false;
  CloseSource();
  CloseManager();
  if (m_library)
    (void)plat::FreeLibrary(m_library);
  m_library = nullptr;
  m_entry = nullptr;
  m_managerLoaded = false;
}

// ---- capabilities ----

uint32_t TwainLink::SetCapability(uint16_t cap, uint16_t itemType, uint32_t value) {
  // Six bytes are one packed one-value container: a 16-bit type and a 32-bit item. The container
  // belongs to this method and is freed on each path once allocated.
  TW_CAPABILITY c{cap, TWON_ONEVALUE, m_memAllocate ? m_memAllocate(6) : nullptr};
  auto* p = c.hContainer ? static_cast<uint8_t*>(m_memLock(c.hContainer)) : nullptr;
  if (!p) {
    if (c.hContainer)
      m_memFree(c.hContainer);
    return fail(twerr::kNoMemory);
  }
  plat::storeLe16(p, itemType);
  // Only the low 16 bits are sent. A count of -1 arrives as 0xFFFF and is stored as FF FF 00 00;
  // the source reads the low half by the item type.
  plat::storeLe32(p + 2, value & 0xFFFF);
  m_memUnlock(c.hContainer);
  // Nothing but TWRC_SUCCESS counts as set; a source that answers with an adjusted value is
  // reported as kCannotSet.
  const uint16_t rc = call(true, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  m_memFree(c.hContainer);
  return rc == TWRC_SUCCESS ? (m_error = 0) : fail(twerr::kCannotSet);
}

// Here the source allocates the container and the caller must free it, so the bytes are copied out
// first. The copy has the size of the memory block, which may exceed the content; readers go by
// the counts inside.
bool TwainLink::getCapability(uint16_t cap, std::vector<uint8_t>* bytes, uint16_t* conType) {
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  if (call(true, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c) != TWRC_SUCCESS)
    return false;
  if (conType)
    *conType = c.ConType;
  if (!c.hContainer)
    return false;
  const auto* p = static_cast<const uint8_t*>(m_memLock(c.hContainer));
  if (p)
    bytes->assign(p, p + m_memSize(c.hContainer));
  m_memUnlock(c.hContainer);
  m_memFree(c.hContainer);
  return p != nullptr;
}

bool TwainLink::enumerationHolds(const std::vector<uint8_t>& bytes, uint16_t value) const {
  // The items start at 14, after the type and three 32-bit fields.
  if (bytes.size() < 14)
    return false;
  const uint32_t count = plat::loadLe32(bytes.data() + 2);
  // The stored count is not relied on beyond the bytes present. With 18 bytes and a count of 5,
  // items at 14 and 16 are compared, then 14 + 4 + 2 = 20 ends the loop.
  for (uint32_t i = 0; i < count && 14 + 2 * size_t(i) + 2 <= bytes.size(); ++i)
    if (plat::loadLe16(bytes.data() + 14 + 2 * i) == value)
      return true;
  return false;
}

// Being able to read the capability is the test; whether the feeder is switched on at the moment
// does not matter. After a refusal the source's status is fetched and dropped.
bool TwainLink::FeederSupported() {
  std::vector<uint8_t> bytes;
  if (getCapability(CAP_FEEDERENABLED, &bytes))
    return true;
  (void)conditionCode();
  return false;
}

std::optional<uint32_t> TwainLink::currentItem(const std::vector<uint8_t>& bytes, uint16_t conType) {
  if (conType == TWON_ONEVALUE && bytes.size() >= 6)
    return plat::loadLe32(bytes.data() + 2);
  // The current value of a range follows the type and four 32-bit fields: 2 + 4 * 4 = 18.
  if (conType == TWON_RANGE && bytes.size() >= 22)
    return plat::loadLe32(bytes.data() + 18);
  if (conType == TWON_ENUMERATION && bytes.size() >= 14) {
    // In an enumeration the current field is an index, not a value. Count 2 and index 1 select the
    // item at 14 + 2 = 16; an index outside the list gives no value.
    const uint32_t count = plat::loadLe32(bytes.data() + 2), index = plat::loadLe32(bytes.data() + 6);
    if (index < count && 14 + 2 * size_t(index) + 2 <= bytes.size())
      return plat::loadLe16(bytes.data() + 14 + 2 * index);
  }
  return std::nullopt;
}

bool TwainLink::FeederLoaded() {
  std::vector<uint8_t> bytes;
  uint16_t type = 0;
  // A source may answer with its list of values: the current one counts.
  const auto loaded = getCapability(CAP_FEEDERLOADED, &bytes, &type) ? currentItem(bytes, type) : std::nullopt;
  // An unreadable answer counts as an empty feeder, so FeederMode asks for paper or gives up.
  if (!loaded) {
    (void)conditionCode();
    return false;
  }
  return *loaded != 0;
}

// The feeder is switched on before its paper is checked, and the page count is set last. Each
// refused step ends the sequence with its error in m_error.
uint32_t TwainLink::FeederMode(int16_t count, bool askForPaper) {
  if (!FeederSupported())
    return fail(twerr::kCannotSet);
  if (SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, 1))
    return m_error;
  // The question repeats until the source reports paper or the user declines. Without a handler
  // for questions the job is treated as cancelled, which keeps this from looping forever.
  while (!FeederLoaded()) {
    if (!askForPaper)
      return fail(twerr::kFeederEmpty);
    if (!ask || !ask(int(twerr::kFeederEmpty), true))
      return fail(twerr::kCancelled);
  }
  if (SetCapability(CAP_AUTOFEED, TWTY_BOOL, 1))
    return m_error;
  // A count of -1 asks for as many pages as the feeder holds. A source that refuses it is asked
  // for one page instead; a refusal of another count stands as the result.
  if (SetCapability(CAP_XFERCOUNT, TWTY_INT16, uint16_t(count)) && count == -1)
    return SetCapability(CAP_XFERCOUNT, TWTY_INT16, 1);
  return m_error;
}

uint32_t TwainLink::FlatbedMode() {
  // With no feeder there is nothing to switch off, and that is a success.
  if (FeederSupported())
    return SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, 0);
  return m_error = 0;
}

uint32_t TwainLink::CheckFormat(uint16_t format) {
  std::vector<uint8_t> bytes;
  if (!getCapability(ICAP_IMAGEFILEFORMAT, &bytes))
    return fail(twerr::kCannotGet);
  if (!enumerationHolds(bytes, format))
    return fail(twerr::kNotOffered);
  // Only remembered here; the source learns of it when SetupFile sends m_file.
  m_file.Format = format;
  return m_error = 0;
}

uint32_t TwainLink::CheckFileTransfer() {
  std::vector<uint8_t> bytes;
  if (!getCapability(ICAP_XFERMECH, &bytes))
    return fail(twerr::kCannotGet);
  // The mechanism is set only after the source has listed file transfer among its choices.
  if (!enumerationHolds(bytes, TWSX_FILE))
    return fail(twerr::kCannotSet);
  return SetCapability(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE);
}

uint32_t TwainLink::ResolutionLimit(uint32_t* limit) {
  // May be called before a scan has opened the source, but the manager must be loaded and open by
  // then.
  if (!m_sourceOpen && OpenSource())
    return m_error;
  std::vector<uint8_t> bytes;
  // 22 bytes are a full range, whose maximum lies at offset 6. It is a FIX32 with the whole part
  // in the low half, so the bytes 58 02 00 00 give 600.
  if (!getCapability(ICAP_XRESOLUTION, &bytes) || bytes.size() < 22)
    return fail(twerr::kCannotGet);
  *limit = uint16_t(plat::loadLe32(bytes.data() + 6) & 0xFFFF);
  return m_error = 0;
}

uint32_t TwainLink::PhysicalSize(double* width, double* height) {
  // Width is written before height is tried, so on failure *width may already be changed; use the
  // results only when 0 is returned.
  for (auto [cap, out] : {std::pair{ICAP_PHYSICALWIDTH, width}, std::pair{ICAP_PHYSICALHEIGHT, height}}) {
    std::vector<uint8_t> bytes;
    if (!getCapability(cap, &bytes) || bytes.size() < 6)
      return fail(twerr::kCannotGet);
    *out = fromFix32(fix32FromItem(plat::loadLe32(bytes.data() + 2)));
  }
  return m_error = 0;
}

uint32_t TwainLink::SetLayout(double width, double height) {
  m_layout = TW_IMAGELAYOUT{};
  m_layout.Frame.Right = toFix32(width);
  // 13.8 * 65536 rounds up to 904397, which is Whole 13 and Frac 0xCCCD. Lowering Frac by one
  // keeps the frame just under 13.8.
  m_layout.Frame.Bottom = toFix32(height);
  // 13.8 inches would reach some sources as a hair over their glass.
  if (m_layout.Frame.Bottom.Whole == 13 && m_layout.Frame.Bottom.Frac == 0xCCCD)
    m_layout.Frame.Bottom.Frac = 0xCCCC;
  if (call(true, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &m_layout) == TWRC_SUCCESS)
    return m_error = 0;
  // A result other than success without a condition code behind it, such as a frame the source
  // adjusted, is accepted. Only a real condition leads to the question.
  if (conditionCode() == 0)
    return m_error = 0;
  if (!ask || !ask(int(twerr::kLayoutQuestion), false))
    return fail(twerr::kCancelled);
  // After a yes the frame becomes the full scan area the source reports. The outcome is not
  // checked: if this fails too, the scan goes on with the source's own layout.
  double w = 0, h = 0;
  if (PhysicalSize(&w, &h) == 0) {
    m_layout = TW_IMAGELAYOUT{};
    m_layout.Frame.Right = toFix32(w);
    m_layout.Frame.Bottom = toFix32(h);
    (void)call(true, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &m_layout);
  }
  (void)conditionCode();
  return m_error = 0;
}

uint32_t TwainLink::SetFileName(const std::string& name) {
  if (name.empty())
    return fail(twerr::kNoFileName);
  // Clearing the field first and copying at most its size less one leaves a terminator; a longer
  // name is cut.
  std::memset(m_file.FileName, 0, sizeof m_file.FileName);
  std::memcpy(m_file.FileName, name.data(), std::min(name.size(), sizeof m_file.FileName - 1));
  return m_error = 0;
}

// Sends name and format together, so SetFileName and CheckFormat must have run before.
// TransferLoop repeats it for each page because the name can change.
uint32_t TwainLink::SetupFile() {
  m_file.VRefNum = -1;
  if (call(true, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &m_file) != TWRC_SUCCESS)
    return fail(twerr::kCannotSet);
  return m_error = 0;
}

// ---- the scan ----

uint32_t TwainLink::PageBegin(int32_t, int32_t, int bitsPerPixel, int, int) {
  // Black and white, 8-bit and 24-bit images pass; other depths stop the loop before the transfer
  // begins.
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)
    return fail(twerr::kNotOffered);
  return m_error;
}

uint32_t TwainLink::TransferEnded() { return m_error; }

uint32_t TwainLink::Start(bool showUi, bool closeAtEnd, const std::string& sourceName, int driverType,
                          std::string* chosen) {
  // Each stage runs only while m_error is 0, so the first failure skips the rest and reaches the
  // CloseAll at the end.
  m_showUi = showUi;
  m_closeAtEnd = closeAtEnd;
  m_error = 0;
  // A source chosen by an earlier run is kept and no dialog appears. Otherwise an empty name opens
  // the manager's dialog and a given name is searched for.
  if (!m_chosen) {
    if (LoadManager() == 0 && OpenManager() == 0) {
      if (sourceName.empty())
        (void)SelectSource(chosen);
      else if (FindSource(sourceName) == 0 && chosen)
        *chosen = sourceName;
    }
  }
  // Both calls return at once if the choice above has just made them; they do the work when the
  // source was already chosen and everything had been closed.
  if (m_error == 0 && LoadManager() == 0 && OpenManager() == 0)
    (void)OpenSource();
  // Negotiation is left out for driver type 1 with the source's own window, where the user makes
  // the settings.
  if (m_error == 0 && !(driverType == 1 && showUi))
    (void)Negotiate();
  if (m_error == 0) {
    if (EnableSource() == 0)
      m_pending = true;
    else if (m_error != twerr::kCancelled)
      m_error = twerr::kNotEnabled;
  }
  if (m_error != 0)
    CloseAll();
  return m_error;
}

bool TwainLink::FilterEvent(const plat::MSG& msg) {
  // Set by Start once the source is enabled and cleared by CloseAll; outside that span messages go
  // straight back to the toolbar.
  if (!m_pending)
    return false;
  // TWAIN takes a non-const pointer, so the source is given a copy.
  plat::MSG copy = msg;
  TW_EVENT event{&copy, MSG_NULL};
  if (call(true, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT)
    return false;
  // The whole transfer runs inside this call. The done message is posted, not sent, so it is
  // handled after the filter has returned and with the link already closed.
  if (event.TWMessage == MSG_XFERREADY) {
    TransferLoop();
    (void)TransferEnded();
    (void)plat::PostThreadMessage(plat::GetCurrentThreadId(), TOOLBAR_SCAN_DONE_MSG, 0, 0);
  } else if (event.TWMessage == MSG_CLOSEDSREQ) {
    // The source asks to be closed, as when its window is dismissed without a scan, so the job
    // ends as cancelled.
    m_error = twerr::kCancelled;
    CloseAll();
    (void)TransferEnded();
    (void)plat::PostThreadMessage(plat::GetCurrentThreadId(), TOOLBAR_SCAN_DONE_MSG, 0, 0);
  }
  return true;
}

// Per page: the job names the file, the source is told, the image is described, PageBegin may
// refuse it, the source writes the file, PageEnd takes it, and the transfer is acknowledged.
// Breaking out at any point leads to the shared cleanup below.
void TwainLink::TransferLoop() {
  bool cancelled = false;
  while (m_enabled) {
    if (PrepareNextFile())
      break;
    if (SetupFile())
      break;
    TW_SETUPFILEXFER setup{};
    if (call(true, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &m_info) != TWRC_SUCCESS ||
        call(true, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
      m_error = twerr::kCannotGet;
      break;
    }
    if (PageBegin(m_info.ImageWidth, m_info.ImageLength, m_info.BitsPerPixel, m_info.XResolution.Whole,
                  m_info.YResolution.Whole))
      break;
    const uint16_t rc = call(true, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc == TWRC_CANCEL) {
      (void)call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &m_pendingXfers);
      cancelled = true;
      break;
    }
    if (rc == TWRC_FAILURE) {
      m_error = twerr::kTransferFailed;
      break;
    }
    if (rc != TWRC_XFERDONE) {
      cancelled = true;
      break;
    }
    // The file is complete at this point, so the job handles it before the source is released to
    // the next image.
    if (PageEnd(false))
      break;
    // Acknowledging the page also brings back the number of images left in m_pendingXfers.Count,
    // which the next test reads.
    if (call(true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &m_pendingXfers) != TWRC_SUCCESS) {
      cancelled = true;
      break;
    }
    // Zero means no more images. An unknown number is reported as -1, which is not zero, so the
    // loop goes on.
    if (onePageOnly() || m_pendingXfers.Count == 0)
      break;
  }
  ResetTransfers();
  // PageEnd(true) runs on each way out, after a normal end too, and may change m_error. The loop's
  // own error is saved first and restored last; only a cancelled scan reports what PageEnd(true)
  // returned.
  const uint32_t own = m_error;
  const uint32_t discarded = PageEnd(true);
  CloseAll();
  m_error = cancelled ? discarded : own;
}

}  // namespace scanbar
