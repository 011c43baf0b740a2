// The text-command channel: opening, sending, and the reading and parsing of the device's
// messages.
//
// Message grammar (text read from MFL_RX, messages back to back, possibly NUL-separated):
//   "Inf" token ("=" | "," | ";") token ... ";"   up to 16 tokens; InfFaxPhase's sixth token is a
//                                                  fixed 16-character field
//   keyword ["=" value ("," | ";" value)*] ";"    keyword "Opr" + name, or LocRequest,
//                                                  DispLanguage, MemBlockSize, MemBlockCount,
//                                                  Destination
// A message ends before a NUL or before the next "Inf", "Opr", "Loc", "Err" or "Clr" that follows
// a ";"; its last byte (the ";") is dropped.
#include "mfl.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "text.h"

namespace mfd {

namespace {

// A name's position is the number stored as the country id, so "USA" is 1 and "Germany" is 25.
// Inserting or reordering entries changes the meaning of ids already written; a new name belongs
// at the end.
constexpr const char* kCountries[] = {
    "Japan",   "USA",      "Canada",  "Europe",    "UK",        "Sweden",   "Switzerland", "Austria",
    "Denmark", "Norway",   "Holland", "Belgium",   "Australia", "Finland",  "NZ",          "Italy",
    "Spain",   "Portugal", "Ireland", "Hongkong",  "Malaysia",  "Hungary",  "SouthAfrica", "Korea",
    "China",   "Germany",  "France",  "Singapore", "Czech",     "Slovenia",
};

// The reads of one Receive call, bounded so that a device that keeps its attention flag raised
// cannot hold the event-status thread for ever.
constexpr int kMaxReads = 64;

bool eq(std::string_view a, std::string_view b) { return plat::equalNoCase(a, b); }

// Leading spaces are skipped and the digits up to the first other character are read, so " 12x"
// gives 12. Text without leading digits, or a number too large for 32 bits, leaves 0, which
// callers cannot tell from a real 0.
uint32_t number(std::string_view v) {
  uint32_t n = 0;
  while (!v.empty() && v.front() == ' ')
    v.remove_prefix(1);
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

// Reads three bytes at p, so the caller must have that many readable there. The comparison is
// case-sensitive, unlike the name comparisons made with eq.
bool startsMessage(const uint8_t* p) {
  for (const char* k : {"Inf", "Opr", "Loc", "Err", "Clr"})
    if (std::memcmp(p, k, 3) == 0)
      return true;
  return false;
}

// The code a table gives a name (compared without regard to case), or `otherwise`.
template <size_t N>
uint32_t codeOf(const std::pair<const char*, uint32_t> (&table)[N], std::string_view v, uint32_t otherwise) {
  for (const auto& [name, code] : table)
    if (eq(v, name))
      return code;
  return otherwise;
}

uint32_t paperSize(std::string_view v) {
  constexpr std::pair<const char*, uint32_t> kPapers[] = {{"A4", 2},    {"A4H", 2}, {"Letter", 1}, {"LetterH", 1},
                                                          {"Legal", 3}, {"A3", 6},  {"B5", 9},     {"B5H", 9},
                                                          {"B4", 7},    {"A5H", 5}};
  return codeOf(kPapers, v, 12);
}

uint32_t language(std::string_view v) {
  constexpr std::pair<const char*, uint32_t> kLanguages[] = {{"English", 1}, {"Japanese", 0}, {"French", 2},
                                                             {"Spanish", 3}, {"German", 4},   {"Italian", 5}};
  return codeOf(kLanguages, v, 16);
}

}  // namespace

std::span<const char* const> countryNames() { return kCountries; }

// Without an attribute record the value is dropped silently, so the parsers can call this without
// a check of their own.
void MflChannel::setU32(uint16_t id, uint32_t value) {
  if (AttrRecord* a = m_owner.attr())
    a->setU32(id, value);
}

Status MflChannel::open() {
  (void)m_owner.queueClose(queue::kMflTx);  // a channel left open by an earlier connection
  (void)m_owner.queueClose(queue::kMflRx);
  if (!m_owner.queueOpen(queue::kMflTx))
    SV_TRACE(kModule, 1, "MFL_TX open failed.\n");
  if (!m_owner.queueOpen(queue::kMflRx))
    SV_TRACE(kModule, 1, "MFL_RX open failed.\n");
  // The commands are sent even when a queue failed to open; such a failure shows only in the trace
  // and in the result of the last send. The answer to the jam query comes back as a message and is
  // handled in parseKeyword.
  Status rc = send("OprStatus=Enable;");
  rc = send("OprPrinterJam=?;");
  const uint16_t type = m_owner.deviceType();
  // For these three types the additional command is the last one, so its result becomes the result
  // of open.
  if (type == 22 || type == 23 || type == 24)
    rc = send("TmoNexa=60;");
  // Both status records start as all zeros, the same content that writeStatus stores for
  // STATUS_IDLE, so nothing from an earlier connection stays visible.
  if (AttrRecord* a = m_owner.attr()) {
    const std::array<uint8_t, kMfdDeviceStatusSize> zero{};
    a->set(SVAID_RSC_DEV_STATUS_0, zero);
    a->set(SVAID_RSC_DEV_STATUS_1, zero);
  }
  return rc;
}

void MflChannel::shutdown() {
  if (!m_owner.queueClose(queue::kMflTx))
    SV_TRACE(kModule, 1, "MFL_TX close failed.\n");
  if (!m_owner.queueClose(queue::kMflRx))
    SV_TRACE(kModule, 1, "MFL_RX close failed.\n");
}

// The text goes out exactly as given, so the caller has to include the closing ";".
Status MflChannel::send(std::string_view text) {
  uint32_t written = 0;
  Status rc = m_owner.queueWrite(queue::kMflTx, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &written);
  if (!rc)
    SV_TRACE(kModule, 1, "MFL send failed (%d).\n", int(rc.error()));
  return rc;
}

// A fax function and a non-fax function are named here because writeStatus picks the record by
// function; together the two calls clear both records. The fax activity held in m_faxFunction is
// left as it is.
void MflChannel::reset() {
  writeStatus(DEV_FUNC_SEND_FAX, STATUS_IDLE, 0, {}, {});
  writeStatus(DEV_FUNC_COPY, STATUS_IDLE, 0, {}, {});
}

bool MflChannel::receive() {
  for (int round = 0; round < kMaxReads; ++round) {
    // Each round starts with an empty buffer, so the bytes of one read are parsed on their own and
    // nothing is carried over to the next.
    m_buffer.fill(0);
    m_fill = 0;
    m_parsePosition = 0;
    // The request is kept to an even number of bytes; with an empty buffer it is the full 2048.
    const uint16_t ask = static_cast<uint16_t>((kBufferSize - m_fill) & ~size_t{1});
    uint16_t length = 0;
    uint8_t overflow = 0;
    int32_t attention = 0;
    if (!m_owner.queueRead(queue::kMflRx, std::span(m_buffer.data() + m_fill, ask), &length, &overflow, &attention))
      return false;
    // The reported length is capped at what was asked for, so the span handed to consume cannot
    // run past the buffer.
    m_fill = static_cast<uint16_t>(m_fill + std::min(length, ask));
    consume(std::span(m_buffer.data(), m_fill));
    if (!attention)
      return true;
  }
  // Running out of rounds is not a read failure: what was read has been parsed, so the result is
  // still true.
  SV_TRACE(kModule, 1, "MFL receive: the device kept its attention flag.\n");
  return true;
}

void MflChannel::consume(std::span<const uint8_t> bytes) {
  // One more byte than a read can fill, so that a NUL always follows the text.
  std::array<uint8_t, kBufferSize + 1> text{};
  const size_t fill = std::min(bytes.size(), kBufferSize);
  std::copy_n(bytes.begin(), fill, text.begin());
  // For "OprCover=Printer,Open;InfCopyPage=1;" the first message runs from 0 to 22, where "Inf"
  // follows a ";", and parse gets its first 21 characters. The second runs from 22 to the fill of
  // 36, and parse gets 13 characters.
  size_t pos = 0;
  while (pos < kScanLimit && pos < fill) {
    if (text[pos] == 0) {
      ++pos;
      continue;
    }
    // Starting two bytes on keeps a message from ending at its own keyword, and keeps the look
    // back at text[at - 1] inside this message.
    size_t end = pos + 2;
    // A keyword starts a new message only behind the ";" of the one before, so that a value
    // such as "Error" or a remote name such as "Oprah" does not cut its own message.
    auto boundary = [&](size_t at) { return text[at] == 0 || (text[at - 1] == ';' && startsMessage(&text[at])); };
    while (end < fill && end < kScanLimit && !boundary(end))
      ++end;
    if (end < fill && !boundary(end))
      break;  // no end below the limit: the rest is not a complete message
    // When a single byte is left, pos + 2 lies beyond the fill. With pos 9 and fill 10, end goes
    // from 11 back to 10 and the message is empty instead of reaching past the text.
    end = std::min(end, fill);
    // The message's last byte (its ";") is its terminator.
    parse(std::string_view(reinterpret_cast<const char*>(&text[pos]), end - pos - 1));
    pos = end;
  }
  m_parsePosition = static_cast<uint16_t>(pos);
}

// The prefix test is case-sensitive. Everything else goes to parseKeyword, including messages that
// begin with "Err" or "Clr", which have no branch there and are only traced.
void MflChannel::parse(std::string_view message) {
  if (message.substr(0, 3) == "Inf")
    parseInf(message);
  else
    parseKeyword(message);
}

void MflChannel::parseInf(std::string_view message) {
  message = message.substr(0, 127);
  // The tokens are views into the caller's text, so they are valid only while this message is
  // being parsed; whatever must outlast it has to be copied.
  std::array<std::string_view, 16> tokens{};
  size_t count = 0;
  // The character after the name must be a separator or the end, so a longer name that merely
  // begins with "InfFaxPhase" does not get the fixed-field treatment.
  const bool isFaxPhase = plat::startsWithNoCase(message, "InfFaxPhase") &&
                          (message.size() == 11 || std::string_view("=,;").find(message[11]) != std::string_view::npos);
  size_t pos = 0;
  while (count < tokens.size() && pos <= message.size()) {
    // Five tokens are stored, so the next is t[5]. It is taken by length, not by separator,
    // because a "," or ";" inside the field would otherwise split it and shift the page number out
    // of t[6].
    if (isFaxPhase && count == 5) {
      if (message.size() - pos < 16)
        break;  // the fixed field is absent
      size_t end = pos + 16;
      tokens[count++] = message.substr(pos, 16);
      if (end >= message.size() || message[end] == ';')
        break;
      pos = end + 1;
      continue;
    }
    const size_t sep = message.find_first_of("=,;", pos);
    // Empty tokens are stored as well, so a blank field does not move the ones after it: "a,,b"
    // gives three tokens.
    tokens[count++] = message.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (sep == std::string_view::npos || message[sep] == ';')
      break;
    pos = sep + 1;
  }
  if (count == 0)
    return;
  if (eq(tokens[0], "InfCopyPage"))
    copyPage(tokens, count);
  else if (eq(tokens[0], "InfFaxPhase"))
    faxPhase(tokens, count);
  else if (eq(tokens[0], "InfPrintPhase"))
    printPhase(tokens, count);
  else
    SV_TRACE(kModule, 2, "MFL: unknown message %.*s.\n", int(tokens[0].size()), tokens[0].data());
}

void MflChannel::parseKeyword(std::string_view message) {
  const size_t kwEnd = message.find_first_of("=;");
  const std::string_view keyword = message.substr(0, kwEnd);
  // Values are kept by position, empty ones included, and anything after the eighth is ignored.
  // "OprCassette=2,A4,NoPaper" gives "2", "A4" and "NoPaper", which store paper size 2 and paper
  // presence 1.
  std::array<std::string_view, 8> v{};
  size_t n = 0;
  if (kwEnd != std::string_view::npos && message[kwEnd] == '=') {
    size_t pos = kwEnd + 1;
    while (n < v.size()) {
      const size_t sep = message.find_first_of(",;", pos);
      v[n++] = message.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
      if (sep == std::string_view::npos)
        break;
      pos = sep + 1;
    }
  }
  // An absent value reads as empty text, which matches no name, so each branch below falls to its
  // default.
  auto value = [&](size_t i) { return i < n ? v[i] : std::string_view{}; };

  if (keyword.substr(0, 3) == "Opr") {
    const std::string_view name = keyword.substr(3);
    if (eq(name, "Cassette")) {
      const uint32_t cassette = number(value(0));
      const std::string_view c = value(0);
      // Only a single digit from 1 to 5 counts, and the stored count is only ever raised: it
      // follows the highest cassette number reported, whatever the order of the messages.
      if (c.size() == 1 && c[0] >= '1' && c[0] <= '5') {
        if (AttrRecord* a = m_owner.attr(); a && cassette > a->getU32(SVAID_CASSETTE_COUNT))
          setU32(SVAID_CASSETTE_COUNT, cassette);
      }
      setU32(SVAID_CASSETTE_PAPER_SIZE, paperSize(value(1)));
      const std::string_view state = value(2);
      setU32(SVAID_PAPER_PRESENCE, eq(state, "NoCassette") ? 3 : eq(state, "NoPaper") ? 1 : 2);
    } else if (eq(name, "Adf")) {
      const std::string_view s = value(0);
      // This list has its own fallback, 13, where paperSize gives 12; the two are not
      // interchangeable.
      setU32(SVAID_ADF_PAPER_SIZE, eq(s, "A4") ? 2 : eq(s, "B4") ? 7 : eq(s, "A3") ? 6 : 13);
    } else if (eq(name, "Cover")) {
      if (eq(value(0), "Printer"))
        setU32(SVAID_PRINTER_COVER, eq(value(1), "Open") ? 2 : 1);
    } else if (eq(name, "Cartridge")) {
      const bool none = eq(value(0), "None");
      setU32(SVAID_CARTRIDGE, none ? 2 : 1);
      if (!none)
        (void)send("OprInkStatus=" + std::string(value(1)) + ",?,?;");  // the answer comes as a message
    } else if (eq(name, "InkStatus")) {
      setU32(SVAID_INK_STATUS, eq(value(1), "NoInk") ? 2 : 1);
    } else if (eq(name, "PrinterOnline")) {
      setU32(SVAID_PRINTER_ONLINE, eq(value(0), "Offline") ? 2 : 1);
    } else if (eq(name, "PrinterJam")) {
      // updateErrorFlag takes 1 to raise a flag and 2 to lower it, so any value other than "Jam"
      // lowers it.
      const bool jam = eq(value(0), "Jam");
      setU32(SVAID_PRINTER_JAM, jam ? 2 : 1);
      m_owner.updateErrorFlag(PRINTER_PAPERJAM, jam ? 1 : 2);
    } else if (eq(name, "PrtCassette")) {
      setU32(SVAID_CASSETTE_ERROR, eq(value(1), "Error") ? number(value(0)) : 0);
    } else {
      SV_TRACE(kModule, 2, "MFL: unknown keyword %.*s.\n", int(keyword.size()), keyword.data());
    }
    return;
  }
  if (eq(keyword, "LocRequest")) {
    if (eq(value(0), "Scan")) {
      // The flag is lowered before it is raised, so a push is signalled anew even if an earlier
      // one left the flag up.
      m_owner.updateErrorFlag(SCANNER_BUTTON_PUSHED, 2);
      m_owner.updateErrorFlag(SCANNER_BUTTON_PUSHED, 1);
    }
  } else if (eq(keyword, "DispLanguage")) {
    setU32(SVAID_DISPLAY_LANGUAGE, language(value(0)));
  } else if (eq(keyword, "MemBlockSize")) {
    m_blockSize = number(value(0));
  } else if (eq(keyword, "MemBlockCount")) {
    // The product uses the block size from an earlier MemBlockSize message, so that message has to
    // come first; until then the size is 0 and so is the result. A size of 4 and a count of 512
    // store 2048, the same figure used when no count is given.
    setU32(SVAID_PRINT_MEMORY, n > 0 ? number(value(0)) * m_blockSize : 2048);
  } else if (eq(keyword, "Destination")) {
    // An unknown or missing name keeps index 0, the same value as "Japan".
    uint32_t country = 0;
    for (size_t i = 0; i < std::size(kCountries); ++i)
      if (eq(value(0), kCountries[i]))
        country = static_cast<uint32_t>(i);
    setU32(SVAID_RSC_COUNTRY_ID, country);
    uint8_t b[4];
    plat::storeLe32(b, country);
    (void)m_owner.writeSettingItem(SVAID_RSC_COUNTRY_ID, b, 4);  // an item of every settings object
  } else {
    SV_TRACE(kModule, 2, "MFL: unknown keyword %.*s.\n", int(keyword.size()), keyword.data());
  }
}

void MflChannel::faxPhase(const std::array<std::string_view, 16>& t, size_t count) {
  if (count < 3)
    return;
  const std::string_view phase = t[2];
  const uint32_t page = count > 6 ? number(t[6]) : 0;
  // The activity is chosen by the first dialing, redial or receive phase and then held until idle,
  // because later phases such as termination do not say which kind of fax they belong to. Bit 0x4
  // of the device activity separates a host's send from a local one.
  if (m_faxFunction == 0) {
    if (eq(phase, "dialing") || eq(phase, "redial")) {
      AttrRecord* a = m_owner.attr();
      const bool host = a && (a->getU32(SVAID_DEVICE_ACTIVITY) & 0x4);
      m_faxFunction = host ? DEV_FUNC_SEND_FAX : DEV_FUNC_LOCAL_SEND_FAX;
    } else if (eq(phase, "receive")) {
      m_faxFunction = DEV_FUNC_RECV_FAX;
    } else {
      SV_TRACE(kModule, 2, "MFL: fax phase %.*s without a fax activity.\n", int(phase.size()), phase.data());
    }
  }
  const bool reception = m_faxFunction == DEV_FUNC_RECV_FAX;
  bool change = true;
  uint32_t status = 0;
  if (eq(phase, "dialing")) {
    status = STATUS_STARTING;
    m_noProgress = true;
  } else if (eq(phase, "waitconnect")) {
    status = STATUS_TX_WAIT_CONNECT;
    m_noProgress = true;
  } else if (eq(phase, "transmit")) {
    // A page number is the evidence of progress: with page 0 the call still counts as connecting,
    // and m_noProgress stays true for the termination phase to judge.
    status = page ? STATUS_IN_PROGRESS : STATUS_TX_WAIT_CONNECT;
    m_noProgress = page == 0;
  } else if (eq(phase, "receive")) {
    status = page ? STATUS_IN_PROGRESS : STATUS_STARTING;
    if (!page)
      m_receivedFaxPrinted = false;
    m_noProgress = page == 0;
  } else if (eq(phase, "negotiation")) {
    if (page) {
      status = STATUS_IN_PROGRESS;
      m_faxPages = static_cast<uint16_t>(page);
    } else {
      status = reception ? STATUS_STARTING : STATUS_TX_WAIT_CONNECT;
    }
    m_noProgress = page == 0;
  } else if (eq(phase, "termination")) {
    // The outcome rests on earlier phases. A local send that went dialing, transmit with page 1,
    // termination is a success; without the page it is a failure. A reception with pages succeeds
    // only after printPhase has seen "Rx". In the remaining cases, a host's send among them, the
    // record keeps its last status.
    if (m_faxFunction == DEV_FUNC_LOCAL_SEND_FAX)
      status = m_noProgress ? STATUS_FAILURE : STATUS_SUCCESS;
    else if (reception && m_noProgress)
      status = STATUS_FAILURE;
    else if (reception && m_receivedFaxPrinted)
      status = STATUS_SUCCESS;
    else
      change = false;
  } else if (eq(phase, "idle")) {
    status = STATUS_IDLE;
    m_noProgress = true;
  } else if (eq(phase, "redial")) {
    status = STATUS_TX_REDIAL;
    m_noProgress = true;
  } else {
    SV_TRACE(kModule, 2, "MFL: unknown fax phase %.*s.\n", int(phase.size()), phase.data());
    change = false;
    // An unknown phase writes no status but does forget the progress, so a termination right after
    // it is judged as if no page had passed.
    m_noProgress = true;
  }
  if (!change)
    return;
  writeStatus(m_faxFunction, status, page, count > 4 ? t[4] : std::string_view{},
              count > 5 ? t[5] : std::string_view{});
  // Cleared only after the write, since writeStatus needs the function to choose the fax record;
  // with 0 the idle status would go to the other record.
  if (status == STATUS_IDLE)
    m_faxFunction = 0;
}

void MflChannel::printPhase(const std::array<std::string_view, 16>& t, size_t count) {
  if (count < 2)
    return;
  const std::string_view kind = t[1];
  const uint32_t page = count >= 3 ? number(t[2]) : 0;
  // Page 0 marks both the start and the end of a job, and m_printStarted tells them apart: pages
  // 0, 1, 0 give STATUS_STARTING, STATUS_IN_PROGRESS, STATUS_SUCCESS. Page 1 also sets the flag,
  // so the closing 0 is recognised when the opening one was not received.
  auto local = [&](uint32_t function, std::string_view text) {
    m_owner.updateErrorFlag(PRINTER_COVEROPEN, 2);
    if (page == 0) {
      writeStatus(function, m_printStarted ? STATUS_SUCCESS : STATUS_STARTING, 0, {}, text);
      m_printStarted = true;
    } else {
      writeStatus(function, STATUS_IN_PROGRESS, page, {}, text);
      if (page == 1)
        m_printStarted = true;
    }
  };
  if (eq(kind, "idle")) {
    // Without this the first page 0 of the next job would be reported as STATUS_SUCCESS.
    m_printStarted = false;
    writeStatus(DEV_FUNC_LOCAL_PRINT, STATUS_IDLE, 0, {}, {});
    m_owner.updateErrorFlag(PRINTER_COVEROPEN, 2);
  } else if (eq(kind, "cartridge")) {
    m_owner.updateErrorFlag(PRINTER_COVEROPEN, 1);
  } else if (eq(kind, "card")) {
    local(DEV_FUNC_LOCAL_PHOTOPRINT, "card");
  } else if (eq(kind, "printer")) {
    local(DEV_FUNC_LOCAL_PRINT, "printer");
  } else if (eq(kind, "copy")) {
    // The page passed here is a constant 2; the page number in the message is not used for this
    // kind, nor for "Report" and "Rx".
    writeStatus(DEV_FUNC_COPY, STATUS_IN_PROGRESS, 2, {}, {});
    m_owner.updateErrorFlag(PRINTER_COVEROPEN, 2);
  } else if (eq(kind, "Report") || eq(kind, "Rx")) {
    writeStatus(DEV_FUNC_LOCAL_PRINT, STATUS_IN_PROGRESS, 2, {}, {});
    m_owner.updateErrorFlag(PRINTER_COVEROPEN, 2);
    if (eq(kind, "Rx"))
      m_receivedFaxPrinted = true;
  }
}

void MflChannel::copyPage(const std::array<std::string_view, 16>& t, size_t count) {
  // Page 0 alone changes nothing: "InfCopyPage=0" leaves the record, while a fourth token that
  // reads as 0 as well, as in "InfCopyPage=0,1,0", sets it idle.
  const uint32_t page = count >= 2 ? number(t[1]) : 0;
  const uint32_t second = count >= 4 ? number(t[3]) : 1;
  if (page != 0)
    writeStatus(DEV_FUNC_COPY, STATUS_IN_PROGRESS, page, {}, {});
  else if (count >= 4 && second == 0)
    writeStatus(DEV_FUNC_COPY, STATUS_IDLE, 0, {}, {});
}

void MflChannel::writeStatus(uint32_t function, uint32_t status, uint32_t page, std::string_view first,
                             std::string_view second) {
  AttrRecord* a = m_owner.attr();
  if (!a)
    return;
  // The record starts as zeros and stays so for STATUS_IDLE, whatever function and page were
  // passed.
  std::array<uint8_t, kMfdDeviceStatusSize> r{};
  if (status != STATUS_IDLE) {
    namespace ds = device_status;
    plat::storeLe32(r, ds::kFunction, function);
    plat::storeLe32(r, ds::kStatus, status);
    plat::storeLe32(r, ds::kPage, page);
    // Cutting to one less than the field size leaves a zero byte of the cleared record behind the
    // text as its terminator.
    const std::string one = trimBlanks(first).substr(0, ds::kTextSize - 1);
    std::memcpy(r.data() + ds::kFirstText, one.data(), one.size());
    char converted[ds::kTextSize] = {};
    // The view need not end in a NUL, so it is copied into a string first; the length passed on
    // counts that string's terminator.
    const std::string raw(second.substr(0, ds::kTextSize - 1));
    fromDeviceText(converted, raw.c_str(), raw.size() + 1, m_owner);
    const std::string two = trimBlanks(converted).substr(0, ds::kTextSize - 1);
    std::memcpy(r.data() + ds::kSecondText, two.data(), two.size());
  }
  // Copy, local print and photo print share the second record, so the latest of them replaces what
  // the others wrote.
  const bool fax =
      function == DEV_FUNC_SEND_FAX || function == DEV_FUNC_RECV_FAX || function == DEV_FUNC_LOCAL_SEND_FAX;
  a->setIfChanged(fax ? SVAID_RSC_DEV_STATUS_0 : SVAID_RSC_DEV_STATUS_1, r);
}

}  // namespace mfd
