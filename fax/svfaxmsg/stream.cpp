// The mailslot data stream: stream objects, their messages, the checks a reading object makes
// before it hands a message on, and the packet readers of the exports.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "fax_packet.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/shell.h"
#include "plat/ui.h"
#include "stream_internal.h"
#include "svbase_trace.h"
#include "svfaxmsg.h"

namespace svfaxmsg {

namespace {

// Carries messages from short-lived writers to a polling reader over a mailslot and answers field
// queries from the message read last. establish makes an object, write frames a payload behind its
// id, waiting polls, and read drains the mailslot until a message passes the repeat and writer
// tests. The accepted bytes stay in the object, where the packet readers index them by fixed
// offsets. The memory of the last id and writer is shared by the objects of the process and kept
// under one lock.
constexpr char kMailslotPrefix[] = "\\\\.\\mailslot\\";
// The id is stored as four little-endian bytes, so a packet of 752 bytes travels as 756 and its
// payload starts at offset 4.
constexpr uint32_t kIdSize = 4;
// Limits how long a redirector that does not answer its window messages can hold up a sender in
// write.
constexpr uint32_t kNotifyTimeoutMs = 100;
constexpr char kRedirectorMissing[] =
    "The Sorvana device cannot process your document because the Sorvana Fax Redirector is not open. \n\n"
    " Please restart your PC.\n";

// The process-wide memory of the stream: the last message read (its id and its writer) and the
// count of refused messages.
struct State {
  // Guards lastId and lastProcess as a pair. The repeat test reads and replaces both in one step,
  // so that readers on two threads cannot combine the id of one message with the writer of
  // another.
  std::mutex lock;
  uint32_t lastId = 0;
  // The writer of the last message; none before the first, when an id 0 of any writer repeats.
  std::optional<uint32_t> lastProcess;
  // Counted outside the lock. Relaxed order is enough because no other data is published through
  // it.
  std::atomic<uint64_t> refused{0};
};

// The function-local static is built on first use, and C++ makes that thread-safe, so no caller
// depends on the order of static initialisation.
State& state() {
  static State s;
  return s;
}

// A 32-bit count of milliseconds that wraps after about 49.7 days; differences have to be taken in
// unsigned arithmetic.
uint32_t tick() { return plat::Clock::instance().tickCount(); }

// Needs object.sender filled by the mailslot read. It leaves the buffer alone: the bytes of a
// dropped message may stay in incoming, but lpData stays null, so no packet reader reaches them.
void refuse(const IPC_OBJ& object, const char* why) {
  state().refused.fetch_add(1, std::memory_order_relaxed);
  SV_TRACE(SVBASE_TRACE_ALL, 1, "FxDsRead %s: message of process %u (account \"%s\", user %u) refused: %s\n",
           object.tszIPCServerObjName.c_str(), object.sender.processId, object.sender.account.c_str(),
           object.sender.userId, why);
}

// The raw pointers go null together with the vector they point into, because payloadOf decides by
// lpData alone whether a message is there. shrink_to_fit asks for the storage to be given back,
// which clear alone does not do.
void releaseMessage(IPC_OBJ& object) {
  object.incoming.clear();
  object.incoming.shrink_to_fit();
  object.lpIncomingData = nullptr;
  object.lpData = nullptr;
  object.dwIncomingSize = 0;
  object.dwDataSize = 0;
}

// Gives an empty span for a null object, for an object without a message and for a message that is
// nothing but its id, so callers need no test beyond the size.
std::span<const uint8_t> payloadOf(const IPC_OBJ* object) {
  if (!object || !object->lpData)
    return {};
  return {object->lpData, object->dwDataSize};
}

// A new zero-filled block of `size` bytes, freed with FxFreeBlock.
char* newBlock(size_t size) { return static_cast<char*>(std::calloc(1, size)); }

// Wide enough for any 32-bit number in decimal (the hexadecimal reply id needs 9 bytes).
char* newTextBlock(const char* format, uint32_t value) {
  // 4294967295 has ten digits, and the terminator makes eleven.
  constexpr size_t kBlockSize = 11;
  char* block = newBlock(kBlockSize);
  if (block)
    std::snprintf(block, kBlockSize, format, static_cast<unsigned>(value));
  return block;
}

// Null when the message may be handed on, else why it is refused. The stream carries any
// payload of a writer it trusts: what a packet says is checked by the readers of its fields and
// by the consumer that acts on it (the page-job file among them).
const char* checkMessage(const IPC_OBJ& object) {
  const MessageCheck check = checkSender(object.sender);
  return check == MessageCheck::Accepted ? nullptr : checkText(check);
}

}  // namespace

// The switch has no default label, so compilers that warn about unhandled enumerators point here
// when MessageCheck grows.
const char* checkText(MessageCheck check) {
  switch (check) {
    case MessageCheck::Accepted:
      return "accepted";
    case MessageCheck::UnknownWriter:
      return "writer unknown";
    case MessageCheck::OtherAccount:
      return "writer runs as another account";
    case MessageCheck::OtherUser:
      return "writer runs as another host user";
    case MessageCheck::NoFile:
      return "no page-job file named";
    case MessageCheck::RelativePath:
      return "page-job file not named by a full path";
    case MessageCheck::NotAFile:
      return "page-job file missing or not a plain file";
    case MessageCheck::NotReadable:
      return "page-job file or its folder not readable by the writer";
  }
  return "refused";  // not reached: every check has its text
}

// The first failing test decides the answer. An empty account comes first, as it would otherwise
// be reported as another account. Account and host user must both pass: the reader's own account
// under a foreign host user still gives OtherUser.
MessageCheck checkSender(const plat::MailslotSender& sender) {
  if (sender.account.empty())
    return MessageCheck::UnknownWriter;
  // Names match without regard to case. The kind of the account is asked for only when the name is
  // not the reader's own.
  if (!plat::equalNoCase(sender.account, plat::currentAccount()) &&
      plat::accountKind(sender.account) != plat::AccountKind::System)
    return MessageCheck::OtherAccount;
  if (sender.userId != ::getuid() && sender.userId != 0)
    return MessageCheck::OtherUser;
  return MessageCheck::Accepted;
}

// Tests run from the name to the file to its permissions, and the first failure is the answer. A
// folder gives NotAFile even to a user who may not read it.
MessageCheck checkPageJobFile(std::string_view windowsPath, uint32_t userId) {
  if (windowsPath.empty())
    return MessageCheck::NoFile;
  // Translated before the tests below, so a drive path such as C:\Fax\win.PGJ is judged by the
  // machine path it maps to, while Fax\job.PGJ is still relative afterwards.
  const std::filesystem::path path = plat::Machine::current().pathFromWindows(windowsPath);
  if (path.is_relative() || !path.has_parent_path())
    return MessageCheck::RelativePath;
  // A lookup that fails and a kind other than File give the same answer, so a missing file is not
  // told apart from a folder or a link.
  const plat::Result<plat::files::EntryKind> kind = plat::files::entryKind(path);
  if (!kind || *kind != plat::files::EntryKind::File)
    return MessageCheck::NotAFile;
  const std::filesystem::path folder = path.parent_path();
  // A permission that cannot be determined counts as not granted. A file open to the user does not
  // make up for a closed folder.
  if (!plat::files::userMayRead(folder, userId).valueOr(false) ||
      !plat::files::userMayRead(path, userId).valueOr(false))
    return MessageCheck::NotReadable;
  return MessageCheck::Accepted;
}

// Runs on for the life of the process, as forgetLastMessage does not reset it; compare two
// readings to count the refusals in between.
uint64_t refusedMessages() { return state().refused.load(std::memory_order_relaxed); }

// Both parts have to be cleared. With the id at 0 but a writer still remembered, a first message
// of id 0 from another process would pass instead of counting as a repeat.
void forgetLastMessage() {
  std::lock_guard<std::mutex> guard(state().lock);
  state().lastId = 0;
  state().lastProcess.reset();
}

namespace {

constexpr char kRedirectorImage[] = "svfaxroute.EXE";
constexpr uint32_t kRedirectorWaitMs = 10000;

// The redirector's entry of the machine's process list: with a window when `windowed` asks for
// one, then also that window.
struct RunningRedirector {
  uint32_t processId = 0;
  plat::HWND window = 0;
};
// Takes the first entry whose image name matches without regard to case. When a window is asked
// for, a matching process without one is passed over and the search goes on to the next.
std::optional<RunningRedirector> redirectorProcess(bool windowed = false) {
  for (const plat::ProcessEntry& p : plat::machineProcesses()) {
    if (!plat::equalNoCase(p.imageName, kRedirectorImage))
      continue;
    RunningRedirector r{p.processId, 0};
    if (!windowed)
      return r;
    (void)plat::EnumWindows([&](plat::HWND w) {
      uint32_t owner = 0;
      // A thread id of 0 means the window vanished during the enumeration, and owner then says
      // nothing.
      if (plat::GetWindowThreadProcessId(w, &owner) != 0 && owner == p.processId)
        r.window = w;
      // Returning false ends the enumeration, so the first window found is kept.
      return r.window == 0;
    });
    if (r.window)
      return r;
  }
  return std::nullopt;
}

int doSetup() {
  // Asks for the process without a window on purpose: a redirector still starting up may have none
  // yet, and demanding one would start a second copy.
  if (redirectorProcess())
    return 1;
  const plat::Result<std::string> system = plat::shell::specialFolderPath(plat::shell::csidl::kSystem);
  if (!system) {
    SV_TRACE(SVBASE_TRACE_ALL, 1, "FxDsDoSetup: Can't get system directory: %u\n", system.error());
    return 0;
  }
  // The full path keeps the program search order out of the start.
  const std::string program = *system + "\\" + kRedirectorImage;
  plat::ProcessInformation info;
  if (!plat::CreateProcess(program.c_str(), program.c_str(), 0, nullptr, &info)) {
    SV_TRACE(SVBASE_TRACE_ALL, 1, "FxDsDoSetup: Can't do CreateProcess: %u\n", plat::lastError());
    return 0;
  }
  (void)plat::WaitForInputIdle(info.process, kRedirectorWaitMs);  // a slow start-up is still a start
  return 1;
}

// Asks the window to close, waits, ends the process by force and waits again, so a call can take
// up to twice kRedirectorWaitMs, or 20 s.
int doCleanup() {
  // Insists on a window because the close request is posted to one.
  const std::optional<RunningRedirector> r = redirectorProcess(true);
  if (!r) {
    plat::setLastError(plat::err::kFileNotFound);
    return 0;
  }
  // Opened before the close is posted. Afterwards the process may be gone and its id given to
  // another, whereas a handle keeps to the process it was opened for.
  plat::Handle process = plat::OpenProcess(0, r->processId);
  (void)plat::PostMessage(r->window, plat::wm::kClose, 0, 0);  // a window gone already ends the same way
  if (!process)
    return 0;
  if (plat::waitForSingleObject(process, kRedirectorWaitMs) == plat::wait::kObject0)
    return 1;
  if (!plat::TerminateProcess(process, 1))
    return 0;
  // TerminateProcess only starts the end of a process, so success is reported after a second wait
  // has seen it happen.
  return plat::waitForSingleObject(process, kRedirectorWaitMs) == plat::wait::kObject0 ? 1 : 0;
}

// The unique_ptr frees the object on the early returns; ownership passes to the caller at release,
// and FxDsShut ends it. When both the client and the server flag are set, the client branch wins.
IPC_OBJ* establish(uint32_t flags, const char* name) {
  if (!name)
    return nullptr;
  auto object = std::make_unique<IPC_OBJ>();
  // Lets the tick move on from the previous object's. A sender that opens one client per message
  // thus writes ids that differ from one message to the next, and read does not take the second
  // for a repeat. The reply mailslot is named by this tick too.
  plat::Clock::instance().sleep(1);
  object->dwCreateTick = tick();
  object->dwLastActivity = object->dwCreateTick;
  object->tszIPCServerObjName = std::string(kMailslotPrefix) + name;
  if (flags & FXDS_CLIENT) {
    // Decided before a reply mailslot is made, so a refused client leaves none behind.
    if (!redirectorProcess()) {
      (void)plat::MessageBox(0, kRedirectorMissing, nullptr,
                             plat::mb::kIconHand | plat::mb::kTopmost | plat::mb::kSetForeground);
      return nullptr;
    }
    if (!(flags & FXDS_ONEWAY)) {
      // A 32-bit number has at most eight hexadecimal digits. Tick 0x1A2B gives a reply mailslot
      // whose last part is 1A2B.SRV.
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", object->dwCreateTick);
      object->tszIPCReplyObjName = std::string(kMailslotPrefix) + hex + ".SRV";
      object->hFile_MeAsAServer = plat::createMailslot(object->tszIPCReplyObjName, 0, 0);
    }
    if (flags & FXDS_NOTIFY)
      object->hWndRedirector = plat::FindWindow(nullptr, FXDS_REDIRECTOR_TITLE);
  } else if (flags & FXDS_SERVER) {
    // Every account may write; FxDsRead refuses the messages of other accounts and logs them.
    object->hFile_MeAsAServer = plat::createMailslot(object->tszIPCServerObjName, 0, 0, plat::MailslotAccess::Everyone);
    // The object is returned even so. Its empty handle makes read report that nothing waits, and
    // waiting goes straight to the idle test.
    if (!object->hFile_MeAsAServer)
      SV_TRACE(SVBASE_TRACE_ALL, 1, "FxDsEstablish: mailslot %s not created (%u)\n",
               object->tszIPCServerObjName.c_str(), plat::lastError());
  }
  object->dwFlags = flags;
  // Set last. For any other tag write and read return 1 and waiting returns 0, without touching a
  // mailslot.
  object->wObjTag = 1;
  return object.release();
}

// A failed write returns 0 and leaves dwLastActivity alone, so it does not put off the idle
// signal.
int write(IPC_OBJ* object, uint32_t size, const void* data) {
  if (!object || object->wObjTag != 1 || !(object->dwFlags & FXDS_CLIENT))
    return 1;  // nothing to write from a server object or a dead one
  // A size of 0 may come with null data; the message is then just its id.
  if (size > 0 && !data)
    return 0;
  // Opened for this write alone, so a client object keeps no hold on the server's mailslot between
  // writes.
  object->hFile_MeAsAClient = plat::openMailslot(object->tszIPCServerObjName);
  if (!object->hFile_MeAsAClient)
    return 0;
  std::vector<uint8_t> message;
  message.reserve(size_t{size} + kIdSize);
  // Id and payload go into one buffer because a mailslot turns each write into a message of its
  // own; two writes would arrive as two messages.
  plat::ByteWriter(message).le32(tick()).bytes({static_cast<const uint8_t*>(data), size});
  uint32_t written = 0;
  const bool ok = plat::writeMailslot(object->hFile_MeAsAClient, message, &written);
  // Closed before the result is looked at, so success and failure both leave the object without a
  // writing handle.
  object->hFile_MeAsAClient = plat::Handle();
  if (!ok)
    return 0;
  object->dwLastActivity = tick();
  // Looked up again after a write because a redirector restarted since FxDsEstablish has a new
  // window.
  object->hWndRedirector = plat::FindWindow(nullptr, FXDS_REDIRECTOR_TITLE);
  if ((object->dwFlags & FXDS_NOTIFY) && object->hWndRedirector) {
    // The notice carries the number of bytes written including the id: 756 for a packet of 752.
    uintptr_t ignored = 0;
    (void)plat::SendMessageTimeout(object->hWndRedirector, FXDS_NOTIFY_MESSAGE, 0, written, plat::kSmtoNormal,
                                   kNotifyTimeoutMs, &ignored);  // a late or missing answer changes nothing
  }
  return 1;
}

// Returns at the first message that passes. Repeats and refused messages are consumed on the way,
// so one call may take several out of the mailslot. A failed mailslot read gives 0 and leaves no
// message in the object.
int read(IPC_OBJ* object) {
  if (!object || object->wObjTag != 1)
    return 1;
  releaseMessage(*object);
  for (;;) {
    plat::MailslotInfo info;
    // A missing handle, a failed query and an empty mailslot all end as "nothing waits", with
    // lpData null.
    if (!object->hFile_MeAsAServer || !plat::getMailslotInfo(object->hFile_MeAsAServer, &info) ||
        info.nextSize == plat::kMailslotNoMessage || info.messageCount == 0)
      return 1;
    // One byte more than the message, always zero, so that a text read from the last field
    // ends inside the block.
    object->incoming.assign(size_t{info.nextSize} + 1, 0);
    uint32_t got = 0;
    // The span leaves out the spare last byte, so the read cannot overwrite it. For a message of
    // 756 bytes the block has 757.
    if (!plat::readMailslot(object->hFile_MeAsAServer, std::span(object->incoming.data(), info.nextSize), &got,
                            &object->sender)) {
      releaseMessage(*object);
      return 0;
    }
    // Dropped before the id memory is touched, as there is no id to remember.
    if (got < kIdSize) {
      refuse(*object, "message without an id");
      continue;
    }
    const uint32_t id = plat::loadLe32(object->incoming.data());
    {
      // The block ends the lock before the writer check, which reaches outside this library, and
      // before the next mailslot read.
      std::lock_guard<std::mutex> guard(state().lock);
      State& s = state();
      // With equal ids from writers A, A, B, A, the second is dropped and the other three pass,
      // because the writer changed each time. With no writer remembered, lastId is 0 and an equal
      // id counts as a repeat.
      const bool repeat = s.lastId == id && (!s.lastProcess || *s.lastProcess == object->sender.processId);
      // Remembered before the writer is checked, so a message refused below still becomes the last
      // one for the next comparison.
      s.lastId = id;
      s.lastProcess = object->sender.processId;
      if (repeat) {
        SV_TRACE(SVBASE_TRACE_ALL, 2, "FxDsRead: repeat of message %08X of process %u dropped\n", id,
                 object->sender.processId);
        continue;
      }
    }
    // Unlike a repeat, which is only traced, a refusal here is counted.
    if (const char* why = checkMessage(*object)) {
      refuse(*object, why);
      continue;
    }
    // Set only for an accepted message. The pointers stay good because incoming is not resized
    // until the next read. At least four bytes were read, so the subtraction cannot wrap: 756 read
    // gives a payload of 752.
    object->lpIncomingData = object->incoming.data();
    object->dwIncomingSize = got;
    object->lpData = object->incoming.data() + kIdSize;
    object->dwDataSize = got - kIdSize;
    return 1;
  }
}

// Waiting data is reported before the idle signal. The count includes messages that read may drop,
// so a positive answer does not promise a message in lpData.
int waiting(IPC_OBJ* object) {
  if (!object || object->wObjTag != 1)
    return 0;
  // A two-way client goes on to poll its own reply mailslot; a one-way client has none and is left
  // with the idle test.
  const bool oneWayClient = (object->dwFlags & FXDS_CLIENT) && (object->dwFlags & FXDS_ONEWAY);
  if (!oneWayClient && object->hFile_MeAsAServer) {
    plat::MailslotInfo info;
    if (plat::getMailslotInfo(object->hFile_MeAsAServer, &info) && info.nextSize != plat::kMailslotNoMessage &&
        info.messageCount > 0) {
      object->dwStatus |= FXDS_STATUS_DATA;
      return static_cast<int>(info.messageCount);
    }
  }
  const uint32_t now = tick();
  // The unsigned difference stays right when the tick count wraps. The division cuts down: 179999
  // ms gives 179 and no signal, 180000 ms gives 180 and the signal.
  if ((now - object->dwLastActivity) / 1000 >= FXDS_IDLE_SECONDS) {
    // Starts the count again, so the signal is given once per interval and not at every poll after
    // it.
    object->dwLastActivity = now;
    object->dwStatus |= FXDS_STATUS_IDLE;
    return -1;
  }
  return 0;
}

// The text field of a field number, as FxDocGetField and FxDocSetField number them.
const TextField* textField(int field) {
  switch (field) {
    case 1:
      return &kImageFileName;
    case 2:
      return &kDocName;
    case 3:
      return &kDocOrigin;
    case 4:
      return &kDocComment;
    case 5:
      return &kAuxText;
    case 6:
      return &kDeviceCode;
    default:
      return nullptr;
  }
}

// A number field of the payload, or `absent` when the payload does not hold it.
uint32_t numberField(const IPC_OBJ* object, uint32_t offset, uint32_t absent) {
  // The field must lie wholly inside the payload. The verb at offset 8 needs twelve bytes, so a
  // payload of nine gives the absent value.
  const std::span<const uint8_t> p = payloadOf(object);
  return p.size() >= offset + 4 ? plat::loadLe32(p, offset) : absent;
}

}  // namespace

}  // namespace svfaxmsg

using namespace svfaxmsg;

extern "C" {

IPC_OBJ* FxDsEstablish(uint32_t flags, const char* name) {
  return plat::guardExport<IPC_OBJ*>(nullptr, [&] { return establish(flags, name); });
}

int FxDsWrite(IPC_OBJ* object, uint32_t size, const void* data) {
  return plat::guardExport(0, [&] { return write(object, size, data); });
}

int FxDsRead(IPC_OBJ* object) {
  return plat::guardExport(0, [&] { return read(object); });
}

int FxIsDataToBeRead(IPC_OBJ* object) {
  return plat::guardExport(0, [&] { return waiting(object); });
}

int FxDsDoSetup() {
  return plat::guardExport(0, [] { return doSetup(); });
}

int FxDsDoCleanup() {
  return plat::guardExport(0, [] { return doCleanup(); });
}

// Deleting null does nothing, so the result of a failed FxDsEstablish may be passed in.
int FxDsShut(IPC_OBJ* object) {
  return plat::guardExport(1, [&] {
    delete object;  // closes its mailslot handles and frees its message
    return 1;
  });
}

// The absent value is the verb of an error reply, so callers see an object without a message, or
// one cut short, as an error.
uint32_t FxGetActionVerb(IPC_OBJ* object) {
  return plat::guardExport<uint32_t>(ERROR_REPLY, [&] { return numberField(object, kOffActionVerb, ERROR_REPLY); });
}

int FxIsImgNameAvailable(IPC_OBJ* object) {
  return plat::guardExport(0, [&] { return numberField(object, kOffActionVerb, ERROR_REPLY) == IMAGENAME_AVAILABLE; });
}

uint32_t FxGetSubFunction(IPC_OBJ* object) {
  return plat::guardExport<uint32_t>(0, [&] { return numberField(object, kOffSubFunction, 0); });
}

uint32_t FxGetIsColor(IPC_OBJ* object) {
  return plat::guardExport<uint32_t>(0, [&] { return numberField(object, kOffIsColor, 0); });
}

// Null pointers are skipped. The others are always written, with 0 for a field the payload does
// not hold.
void FxGetImageInfo(IPC_OBJ* object, uint32_t* resolution, uint32_t* width, uint32_t* lines) {
  plat::guardExportVoid([&] {
    if (resolution)
      *resolution = numberField(object, kOffResolution, 0);
    if (width)
      *width = numberField(object, kOffImageWidth, 0);
    if (lines)
      *lines = numberField(object, kOffImageLines, 0);
  });
}

// Answers without looking at the object, so it says nothing about whether a message was read.
int FxNumImgDocs(IPC_OBJ*) { return 1; }

char* FxDocGetField(IPC_OBJ* object, int, int field) {
  return plat::guardExport<char*>(nullptr, [&]() -> char* {
    const std::span<const uint8_t> p = payloadOf(object);
    if (p.empty())
      return nullptr;
    // Handled before textField, which knows no number 7 and would lead to the aux text. The error
    // packet of eight bytes is long enough for this field.
    if (field == 7)
      return p.size() >= kOffReplyId + 4 ? newTextBlock("%X", plat::loadLe32(p, kOffReplyId)) : nullptr;
    const TextField* f = textField(field);
    if (!f)
      f = &kAuxText;
    // A text is handed out only when the message holds it whole, terminated within its width.
    if (p.size() < f->offset + f->width || !std::memchr(p.data() + f->offset, 0, f->width))
      return nullptr;
    // Points into the stored message, so a later FxDocSetField on the same field shows through it.
    return reinterpret_cast<char*>(object->lpData + f->offset);
  });
}

// Changes the stored message in place, so later reads of the field return the new text.
int FxDocSetField(IPC_OBJ* object, int, int field, const char* text) {
  return plat::guardExport(0, [&] {
    const TextField* f = textField(field);
    const std::span<const uint8_t> p = payloadOf(object);
    if (!f || !text || p.size() < f->offset + f->width)
      return 0;
    // Looks at no more than width less one characters: a text of 80 in a field of 64 keeps 63. The
    // text must lie outside the field, which is cleared before the copy.
    const size_t n = strnlen(text, f->width - 1);
    // Clearing the whole width supplies the terminator and removes what a longer old text would
    // leave behind.
    std::memset(object->lpData + f->offset, 0, f->width);
    std::memcpy(object->lpData + f->offset, text, n);
    return 1;
  });
}

// The packet reference is filled only on success. Without an object the reply id is 0, and a null
// path is sent as an empty text.
int FxSetupDocToRasterize(IPC_OBJ* object, const char* imagePath, FaxPacketRef* packet) {
  return plat::guardExport(0, [&] {
    if (!packet)
      return 0;
    FaxDocumentPacket p;
    p.dwActionVerb = DOC_TO_RASTERIZE;
    p.dwReplyId = object ? object->dwCreateTick : 0;
    p.szImageFileName = imagePath ? imagePath : "";
    const std::vector<uint8_t> bytes = encodePacket(p);
    // The encoded bytes live in a vector that ends with this call, so the caller gets a copy from
    // calloc that FxFreeBlock can free.
    char* block = newBlock(bytes.size());
    if (!block) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "pFDX_2SvFaxRoute alloc fails\n");
      return 0;
    }
    std::memcpy(block, bytes.data(), bytes.size());
    packet->size = static_cast<uint32_t>(bytes.size());
    packet->data = block;
    return 1;
  });
}

// Points at the library's constant and not at a new block, so this data must not go to
// FxFreeBlock.
void FxSetupErrorPacket(IPC_OBJ*, FaxPacketRef* packet) {
  if (!packet)
    return;
  packet->size = kErrorPacketSize;
  packet->data = kErrorPacket.data();
}

// For a null object number 2 gives the text "0" and number 3 gives null; number 1 does not look at
// the object.
void* FxDataReadGetField(IPC_OBJ* object, int, int number) {
  return plat::guardExport<void*>(nullptr, [&]() -> void* {
    switch (number) {
      case 1:
        return newTextBlock("%u", 1);
      case 2:
        return newTextBlock("%u", object ? object->dwDataSize : 0);
      case 3:
        return object ? object->lpData : nullptr;
      default:
        return nullptr;
    }
  });
}

// Must stay the partner of the calloc in newBlock.
void FxFreeBlock(void* block) { std::free(block); }

}  // extern "C"
