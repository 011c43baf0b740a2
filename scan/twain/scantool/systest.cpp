// The console's commands, printing and event processing.
#include "systest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"

namespace scantool {

using namespace plat::twain;

namespace {

// One print or log call keeps at most 1023 characters plus the closing zero; longer text is cut.
constexpr size_t kFormatBuffer = 1024;
// Values after the 256th in an enumeration typed to setcap are dropped.
constexpr size_t kMaxEnumItems = 256;
// One less than the format buffer, so an echoed file line of full length still fits with its
// closing zero.
constexpr size_t kMaxFileLine = 1023;

struct CapName {
  // The table is read both ways, from name to number without regard to case and from number to
  // name. Both scans take the first match, so a row repeating an earlier one changes nothing.
  const char* name;
  uint32_t id;
};
constexpr CapName kCapNames[] = {
    {"CAP_AUTHOR", 0x1000},
    {"CAP_AUTOFEED", 0x1007},
    {"CAP_PAPERDETECTABLE", 0x100D},
    {"CAP_CAPTION", 0x1001},
    {"CAP_CLEARPAGE", 0x1008},
    {"CAP_CUSTOMBASE", 0x8000},
    {"CAP_DEVICEONLINE", 0x100F},
    {"CAP_EXTENDEDCAPS", 0x1006},
    {"CAP_FEEDERENABLED", 0x1002},
    {"CAP_FEEDERLOADED", 0x1003},
    {"CAP_FEEDERORDER", 0x102E},
    {"CAP_FEEDERALIGNMENT", 0x102D},
    {"CAP_FEEDPAGE", 0x1009},
    {"CAP_INDICATORS", 0x100B},
    {"CAP_PAPERDETECTABLE", 0x100D},
    {"CAP_REWINDPAGE", 0x100A},
    {"CAP_SUPPORTEDCAPS", 0x1005},
    {"CAP_SUPPORTEDCAPSEXT", 0x100C},
    {"CAP_TIMEDATE", 0x1004},
    {"CAP_UICONTROLLABLE", 0x100E},
    {"CAP_XFERCOUNT", 0x0001},
    {"ICAP_AUTOBRIGHT", 0x1100},
    {"ICAP_BITDEPTH", 0x112B},
    {"ICAP_BITDEPTHREDUCTION", 0x112C},
    {"ICAP_BITORDER", 0x111C},
    {"ICAP_BITORDERCODES", 0x1126},
    {"ICAP_BRIGHTNESS", 0x1101},
    {"ICAP_CCITTKFACTOR", 0x111D},
    {"ICAP_COMPRESSION", 0x0100},
    {"ICAP_CONTRAST", 0x1103},
    {"ICAP_CUSTHALFTONE", 0x1104},
    {"ICAP_EXPOSURETIME", 0x1105},
    {"ICAP_FILTER", 0x1106},
    {"ICAP_FLASHUSED", 0x1107},
    {"ICAP_FRAMES", 0x1114},
    {"ICAP_GAMMA", 0x1108},
    {"ICAP_HALFTONES", 0x1109},
    {"ICAP_HIGHLIGHT", 0x110A},
    {"ICAP_IMAGEFILEFORMAT", 0x110C},
    {"ICAP_JPEGPIXELTYPE", 0x1128},
    {"ICAP_LAMPSTATE", 0x110D},
    {"ICAP_LIGHTPATH", 0x111E},
    {"ICAP_LIGHTSOURCE", 0x110E},
    {"ICAP_MAXFRAMES", 0x111A},
    {"ICAP_ORIENTATION", 0x1110},
    {"ICAP_PHYSICALHEIGHT", 0x1112},
    {"ICAP_PHYSICALWIDTH", 0x1111},
    {"ICAP_PIXELFLAVOR", 0x111F},
    {"ICAP_PIXELFLAVORCODES", 0x1127},
    {"ICAP_PIXELTYPE", 0x0101},
    {"ICAP_PLANARCHUNKY", 0x1120},
    {"ICAP_ROTATION", 0x1121},
    {"ICAP_SHADOW", 0x1113},
    {"ICAP_SUPPORTEDSIZES", 0x1122},
    {"ICAP_THRESHOLD", 0x1123},
    {"ICAP_TILES", 0x111B},
    {"ICAP_TIMEFILL", 0x112A},
    {"ICAP_UNDEFINEDIMAGESIZE", 0x112D},
    {"ICAP_UNITS", 0x0102},
    {"ICAP_XFERMECH", 0x0103},
    {"ICAP_XNATIVERESOLUTION", 0x1116},
    {"ICAP_XRESOLUTION", 0x1118},
    {"ICAP_XSCALING", 0x1124},
    {"ICAP_YNATIVERESOLUTION", 0x1117},
    {"ICAP_YRESOLUTION", 0x1119},
    {"ICAP_YSCALING", 0x1125},
};
// Adding or removing a row means changing this count too, or the build stops.
static_assert(std::size(kCapNames) == 66);

struct Command {
  // This table feeds only the help screen. runLine compares the names on its own, so a new command
  // needs a row here and a branch there.
  const char* name;
  const char* help;
};
constexpr const char* kComment = "start a comment, NOTE: put a space after the // ";
constexpr Command kCommands[] = {
    {"rem", kComment},
    {"//", kComment},
    {"echoon", "Turn on command echoing"},
    {"echooff", "Turn off command echoing"},
    {"logfile", "Set the name of the SYSTEST log file"},
    {"loadtwain", "Load the twain source manager"},
    {"unloadtwain", "Unload the twain source manager"},
    {"opentwain", "Open twain"},
    {"closetwain", "Close twain"},
    {"selectsource", "Select a twain source"},
    {"opensource", "open a twain source"},
    {"closesource", "close a twain source"},
    {"start", "load twain, open twain, open source, in that order"},
    {"stop", "close source, close twain, unload twain, in that order"},
    {"run", "run a set of commands; e.g. run <filename>"},
    {"capreset", "reset a capability:              capreset #"},
    {"getdef", "get a default capability value:  getdef #"},
    {"getcur", "get a current capability value:  getcur #"},
    {"getcap", "get a capability:                getcap #"},
    {"getcaplist", "get the capability list:         getcaplist"},
    {"setcap", "set a capability:                setcap # value"},
    {"enable", "enable a source"},
    {"disable", "disable a source"},
    {"setfilexfer", "Setup for file transfer"},
    {"setnativexfer", "Setup for DIB transfer"},
    {"noui", "Use UI-Less acquire"},
    {"yesui", "Use UI to acquire"},
    {"drawdibfile", "Paint a dibfile onto the window"},
    {"getlayout", "Get image layout"},
    {"setlayout", "Set image layout"},
    {"exit", "Exit the program"},
    {"help", "this screen"},
};
static_assert(std::size(kCommands) == 32);

struct TypeWord {
  // The words are those typed after setcap; itemTypeName gives the TWTY names used for output
  // instead.
  const char* word;
  uint16_t type;
};
constexpr TypeWord kTypeWords[] = {{"char", TWTY_INT8},     {"uchar", TWTY_UINT8}, {"short", TWTY_INT16},
                                   {"ushort", TWTY_UINT16}, {"int", TWTY_INT32},   {"uint", TWTY_UINT32},
                                   {"bool", TWTY_BOOL},     {"float", TWTY_FIX32}};

// Returns an int so that -1 can mean an unknown word; 0 cannot, because it is TWTY_INT8, the type
// of "char".
int typeOf(std::string_view w) {
  for (const TypeWord& t : kTypeWords)
    if (plat::equalNoCase(w, t.word))
      return t.type;
  return -1;
}

// Float to fixed point: x × 65536 + 0.5 with the sign of x, truncated toward zero.
TW_UINT32 toFix32(double x) {
  // The whole part goes into the low half of the item and the fraction into the high half,
  // matching the field order of TW_FIX32 in memory. 1.5 gives 98304 = 0x18000 and so the item
  // 0x80000001; -0.25 gives -16384 = 0xFFFFC000 and so 0xC000FFFF.
  const auto n = int32_t(x * 65536 + (x < 0 ? -0.5 : 0.5));
  return TW_UINT32(uint16_t(uint32_t(n) >> 16)) | (TW_UINT32(uint16_t(uint32_t(n) & 0xFFFF)) << 16);
}

double fix32Value(TW_UINT32 item) { return fix32ToDouble(fix32FromItem(item)); }

// A value word as an item of the type: 1-byte types and short widened with sign, the others as
// they are, float to fixed point.
TW_UINT32 valueOf(uint16_t type, const std::string& w) {
  if (type == TWTY_FIX32)
    return toFix32(std::strtod(w.c_str(), nullptr));
  // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. A word
  // that does not begin with a number gives 0. Parsing in 64 bits lets the whole unsigned 32-bit
  // range through without clamping.
  const long long v = std::strtoll(w.c_str(), nullptr, 0);
  // The narrowing cast sets the range and the outer one the upper bits: -1 as short becomes
  // 0xFFFFFFFF but as ushort 0x0000FFFF, and 300 as uchar wraps to 44.
  switch (type) {
    case TWTY_INT8:
      return TW_UINT32(int32_t(int8_t(v)));
    case TWTY_UINT8:
      return TW_UINT32(uint8_t(v));
    case TWTY_INT16:
      return TW_UINT32(int32_t(int16_t(v)));
    case TWTY_UINT16:
    case TWTY_BOOL:
      return TW_UINT32(uint16_t(v));
    default:
      return TW_UINT32(v);
  }
}

// A container's item as the console prints it: widened with sign to 32 bits.
std::string itemText(uint16_t type, TW_UINT32 v) {
  // Large enough for the longest results, " -32768.0000" and a space with ten digits. The leading
  // space lets callers string items together without a separator.
  char b[32];
  switch (type) {
    case TWTY_FIX32:
      std::snprintf(b, sizeof b, " %0.4f", fix32Value(v));
      break;
    case TWTY_INT8:
      // Printed unsigned after the sign has been spread, so an item of -1 appears as 4294967295.
      std::snprintf(b, sizeof b, " %u", unsigned(int32_t(int8_t(v))));
      break;
    case TWTY_INT16:
      std::snprintf(b, sizeof b, " %u", unsigned(int32_t(int16_t(v))));
      break;
    case TWTY_UINT8:
    case TWTY_UINT16:
    case TWTY_BOOL:
    case TWTY_INT32:
    case TWTY_UINT32:
      std::snprintf(b, sizeof b, " %u", unsigned(v));
      break;
    default:
      return " ?";
  }
  return b;
}

}  // namespace

// Each single space ends a word, so "a  b" gives three words with an empty one in the middle, and
// a leading space gives an empty first word. A trailing space adds nothing.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tells a quoted empty word at the end of the line, which counts, from no word at all, which
  // does not.
  bool any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      // Quoted text joins whatever touches it, so a"b c"d is the one word "ab cd". Without a
      // closing quote the rest of the line is taken.
      word.append(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      any = true;
      if (end == std::string_view::npos)
        break;
      // Stands on the closing quote, which the loop's increment then steps over.
      i = end;
    } else if (c == ' ') {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // collected.
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any || !word.empty())
    words.push_back(std::move(word));
  return words;
}

int32_t capabilityId(std::string_view w) {
  // Names are tried first, then 0x numbers, then plain decimals; -1 means that none of them fits.
  for (const CapName& c : kCapNames)
    if (plat::equalNoCase(w, c.name))
      return int32_t(c.id);
  if (w.size() > 2 && (w.substr(0, 2) == "0x" || w.substr(0, 2) == "0X")) {
    uint32_t v = 0;
    for (char c : w.substr(2)) {
      const int d = std::isdigit(uint8_t(c)) ? c - '0' : std::isxdigit(uint8_t(c)) ? std::tolower(c) - 'a' + 10 : -1;
      // Tested before the multiplication: a value of at most 28 bits still fits 32 after one more
      // digit. Eight significant digits therefore pass and a ninth is refused, while leading zeros
      // do not count.
      if (d < 0 || v > 0xFFFFFFF)
        return -1;
      v = v * 16 + uint32_t(d);
    }
    // Dropping the top bit keeps the result from being negative, which callers take as failure:
    // 0xFFFFFFFF comes back as 0x7FFFFFFF.
    return int32_t(v & 0x7FFFFFFF);
  }
  // Nine digits reach 999999999 at most, which fits an int32_t, so the sum below needs no overflow
  // check.
  if (w.empty() || w.size() > 9)
    return -1;
  uint32_t v = 0;
  for (char c : w) {
    // A sign is no digit either, so "-1" is refused instead of being read as a number.
    if (!std::isdigit(uint8_t(c)))
      return -1;
    v = v * 10 + uint32_t(c - '0');
  }
  return int32_t(v);
}

std::string capabilityName(uint32_t id) {
  for (const CapName& c : kCapNames)
    if (c.id == id)
      return c.name;
  // Ids without a row are printed as at least four hexadecimal digits, a form that capabilityId
  // reads back. Even eight digits fit the buffer.
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", unsigned(id));
  return b;
}

const char* returnCodeName(uint16_t rc) {
  // The return code is the index, so the order of the names is fixed: 3 must be TWRC_CANCEL. Codes
  // from 8 up give RCUNKNOWN.
  constexpr const char* kNames[] = {"TWRC_SUCCESS", "TWRC_FAILURE",    "TWRC_CHECKSTATUS", "TWRC_CANCEL",
                                    "TWRC_DSEVENT", "TWRC_NOTDSEVENT", "TWRC_XFERDONE",    "TWRC_ENDOFLIST"};
  return rc < std::size(kNames) ? kNames[rc] : "RCUNKNOWN";
}

const char* conditionCodeName(uint16_t cc) {
  // Indexed by the condition code. The two null entries hold the places of 7 and 8, which have no
  // name here, so that TWCC_BADPROTOCOL stays at 9.
  constexpr const char* kNames[] = {"TWCC_SUCCESS",
                                    "TWCC_BUMMER",
                                    "TWCC_LOWMEMORY",
                                    "TWCC_NODS",
                                    "TWCC_MAXCONNECTIONS",
                                    "TWCC_OPERATIONERROR",
                                    "TWCC_BADCAP",
                                    nullptr,
                                    nullptr,
                                    "TWCC_BADPROTOCOL",
                                    "TWCC_BADVALUE",
                                    "TWCC_SEQERROR",
                                    "TWCC_BADDEST",
                                    "TWCC_CAPUNSUPPORTED",
                                    "TWCC_CAPBADOPERATION",
                                    "TWCC_CAPSEQERROR"};
  return cc < std::size(kNames) && kNames[cc] ? kNames[cc] : "CCUNKNOWN";
}

const char* itemTypeName(uint16_t type) {
  switch (type) {
    case TWTY_INT8:
      return "TWTY_INT8";
    case TWTY_INT16:
      return "TWTY_INT16";
    case TWTY_INT32:
      return "TWTY_INT32";
    case TWTY_UINT8:
      return "TWTY_UINT8";
    case TWTY_UINT16:
      return "TWTY_UINT16";
    case TWTY_UINT32:
      return "TWTY_UINT32";
    case TWTY_BOOL:
      return "TWTY_BOOL";
    case TWTY_FIX32:
      return "TWTY_FIX32";
    default:
      return "UNKNOWN";
  }
}

// A null window is allowed for: printing then only collects lines, and "exit" posts nothing.
Systest::Systest(plat::HWND window) : m_window(window) {}

// Gives back only the library. An open source or source manager is closed by the "stop" command,
// not here.
Systest::~Systest() {
  if (m_library)
    (void)plat::FreeLibrary(m_library);
}

void Systest::startLog() {
  const plat::LocalTime t = plat::Clock::instance().localTime();
  const auto path = plat::Machine::current().pathFromWindows(m_logPath);
  // CreateAlways empties an earlier log. Later writes come from logV, which appends and also
  // creates the file if this call never ran or failed.
  if (auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::Read,
                                 plat::files::Disposition::CreateAlways)) {
    char b[64];
    // With two-digit fields the header is 30 characters, well inside the buffer, so the returned
    // length is what was written.
    const int n = std::snprintf(b, sizeof b, "Log started %02u/%02u/%02u %02u:%02u:%02u\n", t.month, t.day,
                                t.year % 100, t.hour, t.minute, t.second);
    (void)f->writeAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b), size_t(n)));
  }
}

void Systest::printV(const char* format, va_list args) {
  char b[kFormatBuffer];
  std::vsnprintf(b, sizeof b, format, args);
  // Text up to a newline completes a line, and the rest waits in m_current for the next call. That
  // is how a prompt "% " and a later "help\n" end up as the single line "% help".
  for (const char* p = b; *p; ++p) {
    if (*p != '\n') {
      m_current.push_back(*p);
      continue;
    }
    m_lines.push_back(std::move(m_current));
    m_current.clear();
    // Each newline adds one line, so dropping one from the front is enough to hold the limit.
    if (m_lines.size() > kScrollBack)
      m_lines.pop_front();
  }
  if (m_window)
    (void)plat::ui::invalidateRect(m_window, nullptr, true);  // shown at the next paint
}

void Systest::logV(const char* format, va_list args) {
  char b[kFormatBuffer];
  const int n = std::vsnprintf(b, sizeof b, format, args);
  // vsnprintf returns the length it would have needed, or a negative number on error. A text of
  // 2000 characters is therefore written as 1023, and a failed format as nothing.
  const size_t len = std::min<size_t>(size_t(std::max(n, 0)), sizeof b - 1);
  const auto path = plat::Machine::current().pathFromWindows(m_logPath);
  // The file is opened anew for each call, so a changed m_logPath takes effect with the next
  // message. OpenAlways keeps what is already there.
  auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::Read,
                             plat::files::Disposition::OpenAlways);
  if (!f)
    return;  // a log that cannot be opened is skipped
  // If the seek fails nothing is written, as the text would otherwise overwrite the start of the
  // log.
  if (f->seek(0, plat::files::SeekFrom::End))
    (void)f->writeAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b), len));
}

void Systest::print(const char* format, ...) {
  va_list a;
  va_start(a, format);
  printV(format, a);
  va_end(a);
}

void Systest::log(const char* format, ...) {
  va_list a;
  va_start(a, format);
  logV(format, a);
  va_end(a);
}

void Systest::both(const char* format, ...) {
  va_list a, b;
  va_start(a, format);
  // Formatting uses up an argument list, so the log needs its own copy, made before printV runs.
  va_copy(b, a);
  printV(format, a);
  logV(format, b);
  va_end(b);
  va_end(a);
}

uint16_t Systest::call(TW_IDENTITY* dest, uint32_t dg, uint16_t dat, uint16_t msg, void* data) {
  // Without a loaded manager each request fails here, so commands given before "loadtwain" are
  // harmless to the console and simply return a failure code.
  if (!m_entry)
    return TWRC_FAILURE;
  // A null dest addresses the source manager itself, anything else the source it names; m_app
  // always goes along as the sender.
  return m_entry(&m_app, dest, dg, dat, msg, data);
}

int Systest::loadTwain() {
  // A repeated "loadtwain" keeps the library it has, so the single FreeLibrary in unloadTwain
  // stays in balance. The entry point is looked up again each time.
  if (!m_library)
    m_library = plat::LoadLibrary("twain_32.dll");
  m_entry = m_library ? plat::procAddress<decltype(&DSM_Entry)>(m_library, "DSM_Entry") : nullptr;
  print("LIB=%08x PROC=%08X\n", unsigned(reinterpret_cast<uintptr_t>(m_library)),
        unsigned(reinterpret_cast<uintptr_t>(m_entry)));
  // The negative result differs from TWAIN return codes, which are never negative; the Start menu
  // command stops on either kind.
  return m_library && m_entry ? 0 : -1;
}

int Systest::unloadTwain() {
  if (m_library)
    (void)plat::FreeLibrary(m_library);
  m_library = nullptr;
  // Cleared along with the library, so that call refuses further requests instead of jumping into
  // unloaded code.
  m_entry = nullptr;
  return 0;
}

int Systest::openTwain() {
  // Starts from a blank identity, because the manager assigns the application's Id during
  // MSG_OPENDSM and one from an earlier session must not be sent.
  m_app = TW_IDENTITY{};
  m_app.Version = TW_VERSION{3, 5, 13, 1, "Twain Tester"};
  m_app.ProtocolMajor = 1;
  m_app.ProtocolMinor = 8;
  m_app.SupportedGroups = DG_MASK_CONTROL_IMAGE;
  std::strcpy(m_app.Manufacturer, "test");
  std::strcpy(m_app.ProductFamily, "test");
  std::strcpy(m_app.ProductName, "test");
  // The manager expects a pointer to the window handle, not the handle itself, hence the local
  // copy.
  plat::HWND parent = m_window;
  return call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
}

int Systest::closeTwain() {
  // Forgets the chosen source, so after reopening, "opensource" works from a blank identity until
  // "selectsource" is used again.
  m_source = TW_IDENTITY{};
  plat::HWND parent = m_window;
  return call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
}

int Systest::selectSource() {
  m_source = TW_IDENTITY{};
  // The manager shows its selection dialog and writes the choice into m_source. A cancel comes
  // back as a nonzero code, which makes the Start menu command back out.
  return call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_source);
}

// With a blank m_source the manager opens the default source, which is why "start" can do without
// a selection. On success it fills in the identity that closeSource later needs.
int Systest::openSource() { return call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source); }
int Systest::closeSource() { return call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source); }

int Systest::enable() {
  m_ui.hParent = reinterpret_cast<TW_HANDLE>(uintptr_t(m_window));
  // The flag is what makes processEvent forward window messages, so it is set only on success. The
  // command itself returns 0 either way, and m_ui.ShowUI decides whether the source's own window
  // is asked for.
  if (toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &m_ui) == TWRC_SUCCESS)
    m_enabled = true;
  return 0;
}

int Systest::disable() {
  m_ui.hParent = reinterpret_cast<TW_HANDLE>(uintptr_t(m_window));
  (void)toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &m_ui);
  // Cleared whatever the source answers, so no more messages are forwarded to it.
  m_enabled = false;
  return 0;
}

int Systest::runFile(const Words& w) {
  if (w.size() != 2) {
    print("Usage: run filename\n");
    return 0;
  }
  // A file that runs itself would otherwise recurse without end. At the limit the inner "run" does
  // nothing and the outer files carry on.
  if (m_runDepth >= kMaxRunDepth)
    return 0;  // command files running each other stop here
  auto bytes = plat::files::readAll(plat::Machine::current().pathFromWindows(w[1]));
  if (!bytes)
    return 0;
  ++m_runDepth;
  std::string text(bytes->begin(), bytes->end());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    // The newline stays in the line, for the echo; runLine strips it. A line over 1023 characters
    // is cut, and its remainder is skipped because the next start is taken from the newline, not
    // from the cut.
    std::string line = text.substr(at, std::min(end - at + 1, kMaxFileLine));
    at = end + 1;
    // Checked for each line, so an "echooff" inside the file is itself echoed and silences the
    // lines after it. The %s keeps percent signs in the file from being read as formats.
    if (m_echo) {
      print("%s", line.c_str());
      log("%s", line.c_str());
      // A cut line, or a last one without a newline, gets one here, so that the command's output
      // starts on a fresh line.
      if (line.empty() || line.back() != '\n')
        both("\n");
    }
    (void)runLine(line);
  }
  --m_runDepth;
  return 0;
}

void Systest::printContainer(uint32_t id, const TW_CAPABILITY& cap) {
  both("%-32s", capabilityName(id).c_str());
  auto c = readContainer(cap);
  if (!c)
    return;
  const char* type = itemTypeName(c->itemType);
  switch (c->conType) {
    case TWON_ARRAY: {
      // Console and log use different layouts for the heading, so they are written separately; the
      // items that follow are the same in both.
      print("%-16s %s", "TWON_ARRAY", type);
      log("TWON_ARRAY: %s", type);
      for (TW_UINT32 v : c->items)
        both("%s", itemText(c->itemType, v).c_str());
      both("\n");
      break;
    }
    case TWON_ENUMERATION: {
      // The two numbers are zero-based positions in the bracketed list, not values from it.
      both("%-16s %s %u %u [", "TWON_ENUMERATION", type, unsigned(c->currentIndex), unsigned(c->defaultIndex));
      for (TW_UINT32 v : c->items)
        both("%s", itemText(c->itemType, v).c_str());
      both("]\n");
      break;
    }
    case TWON_ONEVALUE:
      // Fixed-point values need their own format. For the other types the + 1 skips the space that
      // itemText puts in front.
      if (c->itemType == TWTY_FIX32)
        both("%-16s %s %04u %0.4f\n", "TWON_ONEVALUE", type, unsigned(c->itemType), fix32Value(c->items[0]));
      else
        both("%-16s %s %04u %s\n", "TWON_ONEVALUE", type, unsigned(c->itemType),
             itemText(c->itemType, c->items[0]).c_str() + 1);
      break;
    // The five items are minimum, maximum, step, default and current value, in that order, which
    // is also how setCap builds them.
    case TWON_RANGE:
      if (c->itemType == TWTY_FIX32)
        both("\t\tRange = (%f to %f) s=%f d=%f c=%f\n", fix32Value(c->items[0]), fix32Value(c->items[1]),
             fix32Value(c->items[2]), fix32Value(c->items[3]), fix32Value(c->items[4]));
      else
        both("%-16s %s (%u-%u) s=%u d=%u c=%u\n", "TWON_RANGE", type, unsigned(c->items[0]), unsigned(c->items[1]),
             unsigned(c->items[2]), unsigned(c->items[3]), unsigned(c->items[4]));
      break;
    default:
      break;
  }
}

void Systest::requestAndPrint(uint32_t id, uint16_t msg) {
  // The container is left empty for the source to allocate, and it becomes the caller's to free.
  // Only the low 16 bits of the id are sent.
  TW_CAPABILITY cap{TW_UINT16(id), TWON_DONTCARE16, nullptr};
  const uint16_t rc = toSource(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
  if (rc != TWRC_SUCCESS) {
    // The condition code belongs to the source's latest failure, so it is fetched at once, before
    // another request can replace it.
    TW_STATUS st{};
    (void)toSource(DG_CONTROL, DAT_STATUS, MSG_GET, &st);
    char codes[64];
    std::snprintf(codes, sizeof codes, "%s/%s", returnCodeName(rc), conditionCodeName(st.ConditionCode));
    both("%-32s%s\n", capabilityName(id).c_str(), codes);
    return;
  }
  printContainer(id, cap);
  // Freed after printing, since printContainer reads the values out of this memory.
  if (cap.hContainer)
    DSM_MemFree(cap.hContainer);
}

int Systest::capabilityRequest(const Words& w, uint16_t msg) {
  if (w.size() < 2)
    return 0;
  // Serves "getcap", "getcur", "getdef" and "capreset", which differ only in the message sent. A
  // missing or unreadable capability word ends the command without output.
  const int32_t id = capabilityId(w[1]);
  if (id < 0)
    return 0;
  requestAndPrint(uint32_t(id), msg);
  return 0;
}

int Systest::setCap(const Words& w) {
  if (w.size() < 3) {
    print("Usage error.  Use one of the following forms\n");
    for (const char* t : {"char  ", "uchar ", "short ", "ushort", "int   ", "uint  ", "float ", "bool  "})
      print("       setcap CAPABILITY %s value\n", t);
    for (const char* t : {"char  ", "uchar ", "short ", "ushort", "int   ", "uint  ", "float "})
      print("       setcap CAPABILITY enum %s cur def v1...vN\n", t);
    for (const char* t : {"char  ", "uchar ", "short ", "ushort", "int   ", "uint  ", "float "})
      print("       setcap CAPABILITY array %s v1...vN\n", t);
    print("       setcap CAPABILITY range cur def min max step\n\n");
    print("  Where:\n");
    print("   cur  = the current value\n");
    print("   v1   = the first value in an enumeration or array\n");
    print("   vN   = the N-th value in an enumeration or array\n");
    print("   min  = the min value of a range\n");
    print("   max  = the max value of a range\n");
    print("   step = the step size of a range\n");
    return 0;
  }
  // May be -1; the forms below treat that differently, so it is not checked here.
  const int32_t id = capabilityId(w[1]);
  // Sends one container and frees it, as the sender keeps ownership. The answer to MSG_SET is not
  // examined; the capability is read back instead, so the console shows what the source actually
  // holds afterwards.
  auto send = [&](uint32_t capId, const Container& c) {
    TW_CAPABILITY cap{TW_UINT16(capId), c.conType, allocContainer(c)};
    (void)toSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    if (cap.hContainer)
      DSM_MemFree(cap.hContainer);
    requestAndPrint(capId, MSG_GET);
  };
  if (plat::equalNoCase(w[2], "range")) {
    // Nine words are the command, the capability, "range", the type and five values.
    if (w.size() != 9) {
      print("       setcap CAPABILITY range type cur def min max step\n");
      return 0;
    }
    if (id < 0) {
      print("       setcap CAPABILITY range type cur min max step\n");
      return 0;
    }
    const int type = typeOf(w[3]);
    if (type < 0)
      return 0;
    const auto t = uint16_t(type);
    // Words are typed as current, default, minimum, maximum, step, but passed on as minimum,
    // maximum, step, default, current. For "range short 0 5 -10 10 1" that makes -10, 10, 1, 5, 0.
    send(uint32_t(id),
         range(t, valueOf(t, w[6]), valueOf(t, w[7]), valueOf(t, w[8]), valueOf(t, w[5]), valueOf(t, w[4])));
    return 0;
  }
  if (plat::equalNoCase(w[2], "enum")) {
    // Needs at least seven words, so the list has one value or more.
    if (w.size() <= 6 || id < 0) {
      print("       setcap CAPABILITY enum type cur def v0 v1...vn\n");
      return -1;
    }
    const int type = typeOf(w[3]);
    if (type < 0)
      return 0;
    const auto t = uint16_t(type);
    const TW_UINT32 cur = valueOf(t, w[4]), def = valueOf(t, w[5]);
    std::vector<TW_UINT32> items;
    TW_UINT32 curIndex = 0, defIndex = 0;
    // Current and default are typed as values but sent as positions. With "enum ushort 4 2 1 2 4"
    // the items are 1, 2, 4, the current index is 2 and the default index 1. Values are compared
    // after conversion, so 0x4 matches 4; a value missing from the list leaves its index at 0.
    for (size_t i = 6; i < w.size() && items.size() < kMaxEnumItems; ++i) {
      const TW_UINT32 v = valueOf(t, w[i]);
      if (v == cur)
        curIndex = TW_UINT32(items.size());
      else if (v == def)
        defIndex = TW_UINT32(items.size());
      items.push_back(v);
    }
    send(uint32_t(id), enumeration(t, items, curIndex, defIndex));
    return 0;
  }
  if (plat::equalNoCase(w[2], "array")) {
    print("       setcap CAPABILITY array type cur v0 v1...vn\n");
    if (w.size() >= 5 && id < 0)
      print("       setcap CAPABILITY array type cur v0 v1...vn\n");
    return 0;
  }
  const int type = typeOf(w[2]);
  if (type < 0 || w.size() < 4) {
    print("Invalid data type specified\n");
    return 0;
  }
  const auto t = uint16_t(type);
  // An unreadable capability word is still sent, as 0xFFFF, unlike in the range and enum forms, so
  // the source's own answer to it gets printed.
  send(id < 0 ? 0xFFFF : uint32_t(id), oneValue(t, valueOf(t, w[3])));
  return 0;
}

void Systest::nextFileName() {
  std::string name = m_pattern;
  // Replaces just the first "%d", as plain text and not through printf, so other percent signs
  // stay as they are. With the counter at 7, "scan%d.bmp" gives "scan7.bmp" and the next call
  // "scan8.bmp". A pattern without it gives the same name each time.
  if (const size_t at = name.find("%d"); at != std::string::npos)
    name.replace(at, 2, std::to_string(m_fileCounter));
  ++m_fileCounter;
  m_fileName = name.substr(0, 255);
}

int Systest::setFileXfer(const Words& w) {
  if (w.size() < 2)
    return 0;
  // Makes processEvent fetch images as files until "setnativexfer" clears the flag.
  m_fileMode = true;
  m_pattern = w[1];
  nextFileName();
  print("File transfer filename = '%s'\n", m_fileName.c_str());
  TW_SETUPFILEXFER f{};
  // The structure starts zeroed and the last byte is left alone, so a name that had to be cut
  // still ends in a zero.
  std::strncpy(f.FileName, m_fileName.c_str(), sizeof f.FileName - 1);
  f.Format = TWFF_BMP;
  f.VRefNum = 0;
  (void)toSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &f);
  return 0;
}

int Systest::getLayout() {
  TW_IMAGELAYOUT l{};
  if (toSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &l) != TWRC_SUCCESS) {
    both("Layout: %s\n", returnCodeName(TWRC_FAILURE));  // what the source refused
    return 0;
  }
  // The edges are in the unit the source currently has set, that of ICAP_UNITS, which this output
  // does not name.
  both("Layout: Frame: Left = %f, Top = %f, Right = %f, Bottom = %f\n", fix32ToDouble(l.Frame.Left),
       fix32ToDouble(l.Frame.Top), fix32ToDouble(l.Frame.Right), fix32ToDouble(l.Frame.Bottom));
  both("        DocumentNumber = %d, PageNumber = %d, FrameNumber = %d\n", int(l.DocumentNumber), int(l.PageNumber),
       int(l.FrameNumber));
  return 0;
}

int Systest::setLayout(const Words& w) {
  if (w.size() < 8) {
    print("Usage error.  Use:\n");
    print("       setlayout Left Top Right Bottom DocNum PageNum FrameNum\n");
    return 0;
  }
  // Edges take the same rounding as setcap values: 8.5 becomes whole part 8 and fraction 32768. A
  // word that is no number gives 0.
  auto edge = [&](size_t i) { return fix32FromItem(toFix32(std::strtod(w[i].c_str(), nullptr))); };
  TW_IMAGELAYOUT l{TW_FRAME{edge(1), edge(2), edge(3), edge(4)}, TW_UINT32(std::strtoul(w[5].c_str(), nullptr, 10)),
                   TW_UINT32(std::strtoul(w[6].c_str(), nullptr, 10)),
                   TW_UINT32(std::strtoul(w[7].c_str(), nullptr, 10))};
  (void)toSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &l);
  return 0;
}

int Systest::help() {
  print("Commands are not case sensitive, and are only listed that way\n");
  print("for readability.\n");
  for (const Command& c : kCommands)
    print("  %-16s%s\n", c.name, c.help);
  return 0;
}

int Systest::runLine(std::string line) {
  // Lines from a command file arrive with their line end, possibly both characters; without this
  // the last word would not match.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.empty())
    return 0;
  const Words w = splitWords(line);
  if (w.empty())
    return 0;
  const std::string& c = w[0];
  auto is = [&](const char* name) { return plat::equalNoCase(c, name); };
  if (is("rem") || is("//"))
    return 0;
  // The comma expression sets the flag and returns 0, a form the other switches below use too.
  if (is("echoon"))
    return m_echo = true, 0;
  if (is("echooff"))
    return m_echo = false, 0;
  if (is("logfile")) {
    // An existing file of that name is deleted, so the new log starts empty; logV creates it at
    // the first message. It gets no "Log started" line.
    if (w.size() == 2) {
      (void)plat::files::remove(plat::Machine::current().pathFromWindows(w[1]));
      m_logPath = w[1].substr(0, 511);
    }
    return 0;
  }
  if (is("loadtwain"))
    return loadTwain();
  if (is("unloadtwain"))
    return unloadTwain();
  if (is("opentwain"))
    return openTwain();
  if (is("closetwain"))
    return closeTwain();
  if (is("selectsource"))
    return selectSource();
  if (is("opensource"))
    return openSource();
  if (is("closesource"))
    return closeSource();
  // Opens without asking for a source. Results are ignored, so a failed step shows only in what
  // later commands do.
  if (is("start")) {
    (void)loadTwain();
    (void)openTwain();
    (void)openSource();
    return 0;
  }
  // Closes in the reverse order of opening, and unloads the library even when a close is refused.
  if (is("stop")) {
    (void)closeSource();
    (void)closeTwain();
    (void)unloadTwain();
    return 0;
  }
  if (is("run"))
    return runFile(w);
  if (is("capreset"))
    return capabilityRequest(w, MSG_RESET);
  if (is("getdef"))
    return capabilityRequest(w, MSG_GETDEFAULT);
  if (is("getcur"))
    return capabilityRequest(w, MSG_GETCURRENT);
  if (is("getcap"))
    return capabilityRequest(w, MSG_GET);
  if (is("getcaplist"))
    return 0;
  if (is("setcap"))
    return setCap(w);
  if (is("enable"))
    return enable();
  if (is("disable"))
    return disable();
  if (is("setfilexfer"))
    return setFileXfer(w);
  if (is("setnativexfer"))
    return m_fileMode = false, 0;
  // Only stored here; the source sees the choice at the next "enable".
  if (is("noui"))
    return m_ui.ShowUI = 0, 0;
  if (is("yesui"))
    return m_ui.ShowUI = 1, 0;
  if (is("drawdibfile"))
    return 0;  // this console draws no images
  if (is("getlayout"))
    return getLayout();
  if (is("setlayout"))
    return setLayout(w);
  if (is("exit")) {
    // The close message is posted, not sent, so this command and its caller finish before the
    // window goes. Its destruction then ends the message loop.
    if (m_window)
      (void)plat::PostMessage(m_window, plat::wm::kClose, 0, 0);
    return 0;
  }
  if (is("help"))
    return help();
  print("Invalid command, try HELP\n");
  return 0;
}

bool Systest::processEvent(const plat::MSG& msg) {
  if (!m_enabled)
    return false;
  // TW_EVENT wants a pointer to a message it may write to, so the source gets a copy and the
  // caller's message stays unchanged.
  plat::MSG copy = msg;
  TW_EVENT ev{&copy, MSG_NULL};
  const uint16_t rc = toSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
  if (ev.TWMessage == MSG_XFERREADY) {
    TW_PENDINGXFERS pending{};
    if (m_fileMode) {
      print("Got XFERREADY message\nPerforming file xfer\n");
      // Each image must be closed with MSG_ENDXFER, whose answer says how many are still waiting;
      // the loop runs until that is 0. The count is zeroed beforehand, so a request that fails
      // without filling it in ends the loop too.
      do {
        (void)toSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
        pending = TW_PENDINGXFERS{};
        (void)toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        if (pending.Count != 0)
          nextFileName();
      } while (pending.Count != 0);
      // Moves on after the last image as well, so the next batch does not begin with a name
      // already used.
      nextFileName();
    } else {
      print("Got XFERREADY message\nPerforming native xfer\n");
      do {
        TW_HANDLE h = nullptr;
        // On TWRC_XFERDONE the bitmap memory belongs to the application, which has to unlock and
        // free it below.
        if (toSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h) == TWRC_XFERDONE && h) {
          const TW_UINT32 size = DSM_MemSize(h);
          const auto* p = static_cast<const uint8_t*>(DSM_MemLock(h));
          // Of each bitmap only the width, height and bits per pixel are kept, at offsets 4, 8 and
          // 14 of the BITMAPINFOHEADER. The last of them ends at byte 16, hence the minimum size.
          if (p && size >= 16)
            m_transferred.push_back(
                {int32_t(plat::loadLe32(p + 4)), int32_t(plat::loadLe32(p + 8)), plat::loadLe16(p + 14)});
          DSM_MemUnlock(h);
          DSM_MemFree(h);
        }
        pending = TW_PENDINGXFERS{};
        (void)toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      } while (pending.Count != 0);
    }
  } else if (ev.TWMessage == MSG_CLOSEDSREQ) {
    print("Got request to close UI\n");
    (void)disable();
    (void)closeSource();
    (void)closeTwain();
    (void)unloadTwain();
  }
  // Any answer other than TWRC_NOTDSEVENT means the message was the source's, and the message loop
  // then skips its own dispatch.
  return rc != TWRC_NOTDSEVENT;
}

}  // namespace scantool
