// The event object: the event-status thread and its handler, the fax-reception, fax-log and
// upload threads, and the event hooks.
#include "event.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "mfl.h"
#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "text.h"

namespace mfd {

namespace {

// Longest time startWorker waits for a new thread's "started" signal. When it runs out, the worker
// still counts as started and stays busy.
constexpr uint32_t kStartWaitMs = 5000;

// The scan toolbar: its window class, the message that tells it which device asks for a scan,
// and its program in the machine's program folder.
constexpr char kToolbarClass[] = "SorvanaToolbar";
constexpr uint32_t kToolbarScanMessage = 1226;
constexpr char kToolbarProgram[] = "svscanbar.exe";
constexpr uint16_t kToolbarTraceModule = 0x0040;
constexpr uint32_t kToolbarLookMs = 1500;
constexpr int kToolbarLooks = 11;

// The text lies over the flag bytes that handleEvent reads, so test for it first. Its seventh
// letter, 'E' (0x45), sits in byte 6 and has bit 0x40 set, which would otherwise count as a
// printer status change.
bool bufferSaysOffline(const uint8_t* b) { return std::memcmp(b, "OFFLINE", 7) == 0; }

// For traces only; a code outside the list gives a fixed text, so the result can go straight to
// %s.
const char* faxStatusName(uint32_t status) {
  switch (status) {
    case STATUS_IDLE:
      return "STATUS_IDLE";
    case STATUS_STARTING:
      return "STATUS_STARTING";
    case STATUS_SUCCESS:
      return "STATUS_SUCCESS";
    case STATUS_FAILURE:
      return "STATUS_FAILURE";
    case STATUS_TX_WAIT_CONNECT:
      return "STATUS_TX_WAIT_CONNECT";
    case STATUS_TX_REDIAL:
      return "STATUS_TX_REDIAL";
  }
  return "STATUS_UNKNOWN";
}

bool isFaxFunction(uint32_t f) {
  return f == DEV_FUNC_SEND_FAX || f == DEV_FUNC_RECV_FAX || f == DEV_FUNC_LOCAL_SEND_FAX;
}

}  // namespace

// The wake event is manual-reset because several threads sleep on it: once set it stays set, so
// one stop request ends all of their sleeps, including those that begin later.
EventObject::EventObject(MfdDevice& device)
    : m_device(device), m_wake(plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset)) {
  // Each of these events has a single waiter, so auto-reset fits: the wait that sees the signal
  // also consumes it.
  for (WorkerThread* w : {&m_eventStatus, &m_scanButton, &m_reception, &m_faxLog, &m_upload}) {
    w->started = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    w->done = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  }
}

EventObject::~EventObject() { stop(); }

// The pause used by the polling loops. Returns true when the caller must end. The flag is tested
// on both sides of the wait and decides alone, so the result of the wait itself can be ignored.
bool EventObject::sleepOrStop(uint32_t ms) {
  if (stopping())
    return true;
  (void)plat::waitForSingleObject(m_wake, ms);  // the wake event or the time-out: both end the sleep
  return stopping();
}

// Takes the device's interfaces first, since the threads use them without a check, then does the
// fax work, and starts the event-status thread last. Succeeds only if that thread finds the device
// online.
Status EventObject::start() {
  m_wrp = m_device.wrp();
  m_attr = m_device.attr();
  if (!m_wrp)
    return fail(4);
  m_pollInterval = readPoolTimer();
  // Must be cleared before the fax steps below: rebuildFaxLog gives up and startWorker starts
  // nothing while the stop flag is set.
  m_stopFlag = 0;
  if (hasFax(m_device.deviceType())) {
    SV_TRACE(kModule, 1, "---------- FaxLog Initialize ----------.\n");
    // Runs on the caller's thread, so the first list is built before any worker exists. A failure
    // is only traced and does not fail the start.
    rebuildFaxLog();
    SV_TRACE(kModule, 1, "---------- FaxRx GetFileId Thread Create ----------.\n");
    startWorker(m_upload, &EventObject::uploadThread, nullptr);
  }
  SV_TRACE(kModule, 1, "---------- Event Status Thread Create ----------.\n");
  m_eventStatus.thread = plat::createThread([this] { return eventStatusThread(); });
  if (!m_eventStatus.thread) {
    SV_TRACE(kModule, 1, "ThreadCreate failed!.\n");
    return fail(8);
  }
  // The thread signals "started" on each of its paths, after its first pass over the device;
  // waiting for it without a limit keeps a slow first pass from failing the open of a device
  // that is there.
  (void)plat::waitForSingleObject(m_eventStatus.started, plat::kInfinite);
  // The thread writes m_running before it signals "started", so the value is final for its first
  // pass: false here means that the buffer said OFFLINE.
  return m_running ? Status{} : Status{fail(MFDERR_NO_DEVICE)};
}

// Runs one of the member functions in its own slot, at most one thread per slot. A request that
// comes while the slot is busy is dropped, not queued. The body has to signal "started" early and
// clear "busy" when it ends, or the slot stays blocked.
void EventObject::startWorker(WorkerThread& w, uint32_t (EventObject::*body)(), const char* trace) {
  if (w.busy || stopping())
    return;
  // Besides the join, both events are reset below. A body that signalled "started" only after the
  // time-out of the last call leaves that signal set, and it would end the new wait at once.
  if (w.thread) {
    // The last one has ended (it is no longer busy); it is joined before the next one starts.
    (void)plat::waitForSingleObject(w.thread, plat::kInfinite);
    w.thread.close();
  }
  (void)plat::resetEvent(w.started);
  (void)plat::resetEvent(w.done);
  if (trace)
    SV_TRACE(kModule, 1, "%s", trace);
  // Set before the thread exists: a very short body may clear it before createThread returns, and
  // setting it afterwards would leave the slot busy with no thread.
  w.busy = true;
  w.thread = plat::createThread([this, body] { return (this->*body)(); });
  if (!w.thread) {
    // Released again, so that the next event can try once more.
    w.busy = false;
    SV_TRACE(kModule, 1, "ThreadCreate failed!.\n");
    return;
  }
  (void)plat::waitForSingleObject(w.started, kStartWaitMs);  // a slow start only delays the handler
}

// Sets the flag before the wake event, so a thread that wakes finds stopping() true. May be called
// again, as the destructor does: joined threads have their handles closed and are skipped.
void EventObject::stop() {
  m_stopFlag = 1;
  (void)plat::setEvent(m_wake);
  if (m_device.stopEvent())
    (void)plat::setEvent(m_device.stopEvent());
  // Every thread is woken by the flag and the wake event and ends within its current device
  // command, so each one is joined without limit: none outlives the object.
  for (WorkerThread* w : {&m_eventStatus, &m_scanButton, &m_reception, &m_faxLog, &m_upload}) {
    // A slot that was never used has no thread. The event-status thread comes first in the list
    // because it starts the scan-button, reception and fax-log workers; once it is joined, none of
    // these can appear behind the loop.
    if (!w->thread)
      continue;
    SV_TRACE(kModule, 2, "Event..WaitForSingleObject...\n");
    (void)plat::waitForSingleObject(w->thread, plat::kInfinite);
    SV_TRACE(kModule, 2, "Event..WaitForSingleObject...Break.\n");
    w->thread.close();
  }
}

// Operation 0 empties the whole list of this kind, whatever the value; 1 appends a pair; any other
// number changes nothing and still succeeds. The kind is used as an index without a check, so it
// must be a real HookKind.
Status EventObject::hook(HookKind kind, uint16_t operation, uint32_t value, uint32_t context) {
  std::lock_guard g(m_hookLock);
  HookList& list = m_hooks[static_cast<size_t>(kind)];
  if (operation == 0) {
    list = {};
    return {};
  }
  if (operation != 1)
    return {};
  // Zero is refused as a hook value.
  if (value == 0)
    return fail(MFDERR_INVALID_PARAMETER);
  // The list has a fixed size. A full one refuses the new pair and keeps those it has.
  if (list.count >= list.pairs.size())
    return fail(MFDERR_PARAM_RANGE_ERROR);
  // Equal pairs are not merged: adding the same one twice takes two places.
  list.pairs[list.count++] = {value, context};
  return {};
}

// Returns a copy made under the lock, so the caller can walk through it while hook() changes the
// original.
HookList EventObject::hooks(HookKind kind) const {
  std::lock_guard g(m_hookLock);
  return m_hooks[static_cast<size_t>(kind)];
}

// ---------------------------------------------------------------------------------------------

uint32_t EventObject::eventStatusThread() {
  // Makes one forced pass over the device, reports to start(), then loops in one of two ways: with
  // a transport event it sleeps until that or the wake event is set; without one it asks the
  // device for its event bytes at each poll interval. Going offline ends the thread.
  SV_TRACE(kModule, 1, "EventStatus Thread..START.\n");
  uint8_t* buffer = m_device.eventBuffer();
  // Exit for a device that is offline from the beginning. It has to signal "started" too, because
  // start() waits for that without a limit.
  auto end = [&] {
    m_running = false;
    (void)plat::setEvent(m_eventStatus.started);
    (void)plat::setEvent(m_eventStatus.done);
    return 0u;
  };
  if (bufferSaysOffline(buffer)) {
    SV_TRACE(kModule, 1, "EventStatus..OFFLINE..return.\n");
    m_device.goOffline(nullptr);
    return end();
  }
  // Sets the scanner, printer and device-record flags by hand, so the first handleEvent call
  // refreshes all three even if the device reported no change.
  buffer[6] |= 0x08 | 0x40;
  buffer[7] |= 0x10;
  if (!handleEvent())
    SV_TRACE(kModule, 1, "EventStatus Thread..Error return.\n");
  // Has to come before the signal: start() reads it as soon as it wakes.
  m_running = true;
  (void)plat::setEvent(m_eventStatus.started);

  const plat::Handle& transport = m_device.transportEvent();
  while (!stopping()) {
    if (transport) {
      SV_TRACE(kModule, 2, "EventStatus Thread..WaitForMultipleObjects...\n");
      // The order matters: index 0 is the stop request and index 1 the device, and the test below
      // compares with kObject0 + 1.
      const plat::Handle waits[] = {m_wake, transport};
      const uint32_t r = plat::waitForMultipleObjects(waits, plat::WaitFor::Any, plat::kInfinite);
      // Any result but the transport event ends the loop, a failed wait included, so an error
      // cannot turn into a busy loop.
      if (r != plat::wait::kObject0 + 1 || stopping()) {
        SV_TRACE(kModule, 2, "EventStatus Thread..WaitForMultipleObjects..signalled to stop.\n");
        break;
      }
      SV_TRACE(kModule, 2, "EventStatus Thread..WaitForMultipleObjects..event signalled.\n");
      if (bufferSaysOffline(buffer)) {
        m_device.goOffline(nullptr);
        break;
      }
      (void)handleEvent();  // failures are traced by the refreshes
      continue;
    }
    SV_TRACE(kModule, 2, "NexaGetCommandRequest...\n");
    std::memset(buffer, 0, 4);
    // One failed request is enough to take the device offline; there is no second try.
    if (m_wrp->NexaGetCommandRequest(buffer) != 0) {
      SV_TRACE(kModule, 1, "NexaGetCommandRequest...OFFLINE??\n");
      m_device.goOffline(nullptr);
      break;
    }
    // Eight zero bytes mean that nothing happened, and the handler is skipped for this round.
    if (std::any_of(buffer, buffer + 8, [](uint8_t b) { return b != 0; }))
      (void)handleEvent();
    if (sleepOrStop(m_pollInterval))
      break;
  }
  if (stopping())
    SV_TRACE(kModule, 1, "EventStatus Thread..Shutdown.\n");
  m_running = false;
  (void)plat::setEvent(m_eventStatus.done);
  return 0;
}

// Turns the flag bytes into work: byte 2 bit 0x80 is fax reception, byte 6 bits 0x08 and 0x40 are
// scanner and printer status, byte 7 bit 0x10 the device records. The stop flag is tested before
// each step because the steps can involve slow device commands.
Status EventObject::handleEvent() {
  uint8_t* b = m_device.eventBuffer();
  auto shutdown = [&] {
    SV_TRACE(kModule, 1, "EventStatus Thread..Shutdown.\n");
    return Status{};
  };
  if (stopping())
    return shutdown();
  m_device.updateErrorFlag(SCANNER_BUTTON_PUSHED, 2);
  SV_TRACE(kModule, 2, "------------------------------.\n");
  SV_TRACE(kModule, 2, "EventData = %2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx,%2lx \n", long(b[0]), long(b[1]), long(b[2]),
           long(b[3]), long(b[4]), long(b[5]), long(b[6]), long(b[7]));
  SV_TRACE(kModule, 2, "------------------------------.\n");
  // One event at most is written from this at the end, and later steps overwrite earlier ones.
  // With byte 6 = 0x48 and byte 7 = 0x10 it goes from scanner status to print status to monitor,
  // and only the monitor event is written.
  uint32_t kind = 0;
  const uint16_t type = m_device.deviceType();

  if (stopping())
    return shutdown();
  // Reception and upload share SVAID_FAXUPLOAD_STATUS and the SVAID_RCV_ attributes, so no
  // reception starts while either is busy. The bit is then ignored for this pass and does not set
  // the kind.
  if ((b[2] & 0x80) && hasFax(type) && !m_upload.busy && !m_reception.busy) {
    startWorker(m_reception, &EventObject::receptionStatusThread,
                "---------- ReceiveFaxStatus Thread Create. ----------.\n");
    kind = SVSIF_EVENTTYPE_RECEIVEFAX;
  }
  if (stopping())
    return shutdown();
  if (b[6] & 0x08) {
    (void)m_device.refreshScannerStatus();  // a failed refresh keeps the last status
    kind = SVSIF_EVENTTYPE_SCANNERSTATUS;
  }
  if (stopping())
    return shutdown();
  if (b[6] & 0x40) {
    (void)m_device.refreshPrinterStatus();
    kind = SVSIF_EVENTTYPE_PRINTSTATUS;
  }
  if (stopping())
    return shutdown();
  if (b[7] & 0x10) {
    if (MflChannel* mfl = m_device.mfl())
      (void)mfl->receive();  // a failed read leaves the records as they were
    if (m_attr->getU32(SVAID_DEVICE_ERROR_FLAGS) & SCANNER_BUTTON_PUSHED) {
      const uint16_t deviceType = m_attr->getU16(SVAID_DEVICE_TYPE);
      if (m_device.isWindowsXp())
        m_device.writeScannerEvent(SVSIF_EVENTTYPE_PUSHBUTTON);
      // Written at once and apart from the kind, so a button push is reported even when a monitor
      // event follows in the same pass.
      m_device.writeMonitorEvent(SVSIF_EVENTTYPE_PUSHBUTTON, deviceType);
      startWorker(m_scanButton, &EventObject::scanButtonThread, nullptr);
    }
    std::array<uint8_t, kMfdDeviceStatusSize> record{};
    (void)m_attr->get(SVAID_RSC_DEV_STATUS_0, record);  // the id is in every record
    const uint32_t function = plat::loadLe32(record, device_status::kFunction);
    const uint32_t status = plat::loadLe32(record, device_status::kStatus);
    SV_TRACE(kModule, 2, "Event SVAID_RSC_DEV_STATUS_0(%s).\n", faxStatusName(status));
    // The start of a fax is remembered across calls, since its end arrives in a later event.
    if (isFaxFunction(function) &&
        (status == STATUS_STARTING || status == STATUS_TX_WAIT_CONNECT || status == STATUS_TX_REDIAL))
      m_faxInProgress = true;
    // The function is not tested here, so an idle record without a fax function also ends the job.
    // Example: a send with STATUS_STARTING sets the mark; a later STATUS_SUCCESS clears it and
    // rebuilds the log once, and further idle records do nothing.
    if (m_faxInProgress && (status == STATUS_IDLE || status == STATUS_SUCCESS || status == STATUS_FAILURE)) {
      m_faxInProgress = false;
      startWorker(m_faxLog, &EventObject::faxLogThread, "---------- UpdateFaxLog Thread Create. ----------.\n");
    }
    if (function == DEV_FUNC_SEND_FAX && (status == STATUS_SUCCESS || status == STATUS_FAILURE)) {
      SV_TRACE(kModule, 2, "EventNotify. FaxTxFunc!. but JobStatus is SUCCESS or FAILURE.\n");
      // Also drops a kind set by the scanner or printer step above, so this pass writes no monitor
      // event at the end and calls goOnline() instead.
      kind = 0;
    } else {
      kind = SVSIF_EVENTTYPE_MONITOR;
    }
  }
  if (kind != 0)
    m_device.writeMonitorEvent(kind, m_attr->getU32(SVAID_DEVICE_ACTIVITY));
  else
    m_device.goOnline();
  // Clears the handled flags so that they are not acted on again. A pass cut short by a stop
  // returns earlier and leaves them.
  std::memset(b, 0, 16);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The scan button: the toolbar program is told (and started when it does not run).

namespace {

// The toolbar's program file: only from the program folder as installed, which is read from
// HKLM (users cannot change it); nullopt when the folder is not set or holds no such program.
std::optional<std::filesystem::path> toolbarProgram() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0)
    return std::nullopt;
  // A missing value and an empty one are treated alike: no program.
  std::string folder = k.readString("ProgramFolder").value_or("");
  if (folder.size() > 256)
    folder.resize(256);
  if (folder.empty())
    return std::nullopt;
  return plat::Machine::appendWindowsPath(plat::Machine::current().pathFromWindows(folder), kToolbarProgram);
}

// False means only that no toolbar window exists. The result of the post is ignored, so a true
// result does not prove delivery.
bool postToToolbar(uint16_t deviceType) {
  const plat::HWND toolbar = plat::FindWindow(kToolbarClass, nullptr);
  if (!toolbar)
    return false;
  SV_TRACE(kToolbarTraceModule, 1, "PostMessage!.DeviceType=%d.SorvanaToolbar.\n", int(deviceType));
  (void)plat::PostMessage(toolbar, kToolbarScanMessage, deviceType, 0);
  return true;
}

}  // namespace

// Tries a running toolbar first and starts the program only if there is no window. The slot stays
// busy while it looks for the new window, so further button pushes in that time do not start the
// program again.
uint32_t EventObject::scanButtonThread() {
  (void)plat::setEvent(m_scanButton.started);
  // On Windows XP the scanner event record alone brings the toolbar (the client side turns it
  // into a still-image button event).
  if (!m_device.isWindowsXp()) {
    const uint16_t deviceType = m_attr->getU16(SVAID_DEVICE_TYPE);
    if (!postToToolbar(deviceType)) {
      // The program starts as the machine's console user, detached from this process, with an
      // environment of the machine only; a program of any other folder is never started.
      const auto program = toolbarProgram();
      if (program && plat::startProgramOnDemand(*program)) {
        for (int look = 0; look < kToolbarLooks; ++look) {
          // Pauses before each look, as the program needs time to open its window. A stop request
          // is tested first and prevents the post.
          if (sleepOrStop(kToolbarLookMs) || postToToolbar(deviceType))
            break;
        }
      }
    }
  }
  m_scanButton.busy = false;
  SV_TRACE(kModule, 1, "---------- PushButtonExec Thread Down. ----------.\n");
  (void)plat::setEvent(m_scanButton.done);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Fax reception and the fax log list.

uint32_t EventObject::receptionStatusThread() {
  (void)plat::setEvent(m_reception.started);
  // Common exit: frees the slot so that the next reception event can start a new thread.
  auto end = [&] {
    m_reception.busy = false;
    (void)plat::setEvent(m_reception.done);
    return 0u;
  };
  // Probes until a fax event can be written: up to 30 attempts one second apart, so it gives up
  // after about 30 seconds.
  int tries = 0;
  for (;; ++tries) {
    if (stopping()) {
      SV_TRACE(kModule, 1, "ReceiveFaxStatus..Shutdown.\n");
      return end();
    }
    if (tries == 30) {
      SV_TRACE(kModule, 1, "ReceiveFaxStatus..TIME_OUT RETURN.\n");
      return end();
    }
    if (m_device.writeFaxEvent(SVSIF_EVENTTYPE_PROBE))
      break;
    if (sleepOrStop(1000))
      return end();
  }
  // Only when the first probe failed: one more second before the real event follows.
  if (tries > 0 && sleepOrStop(1000))
    return end();
  // A fax announced earlier is still pending. Going on would overwrite its ids in the shared
  // attributes.
  if (m_attr->getU32(SVAID_FAXUPLOAD_STATUS) == 1) {
    SV_TRACE(kModule, 1, "ReceiveFaxStatus..SVAID_FAXUPLOAD_STATUS == 1 EXIT.\n");
    return end();
  }
  uint16_t status = 0, fileId = 0, activityId = 0, fixedPages = 0;
  // Polls once a second until the file has at least one fixed page. There is no limit on the
  // tries: it ends by a page, an error or a stop. The ids are read anew in each round, so the last
  // round's values are the ones announced.
  while (!stopping()) {
    uint8_t unnamed = 0, fixedFlag = 0;
    if (const uint16_t r = m_wrp->NexaGetReceiveInfo(&status, &unnamed, &fileId, &fixedFlag, &activityId); r != 0) {
      SV_TRACE(kModule, 1, "NexaGetReceiveInfo Error return. RetVal=%d.\n", int(r));
      return end();
    }
    SV_TRACE(kModule, 2, "Detected ids: %d/%d. Status = %d. FixedFlag=%d.\n", int(activityId), int(fileId), int(status),
             int(fixedFlag));
    uint16_t currentPage = 0;
    uint8_t fileFixed = 0;
    fixedPages = 0;
    const uint16_t r = m_wrp->NexaGetFileInfo(fileId, static_cast<uint8_t*>(nullptr), static_cast<uint16_t*>(nullptr),
                                              static_cast<uint8_t*>(nullptr), &fixedPages, &currentPage,
                                              static_cast<uint16_t*>(nullptr), &fileFixed);
    // Here 41 is not an error but "no data yet": the page count is set to 0 and the loop asks
    // again.
    if (r == 41) {
      SV_TRACE(kModule, 2, "ReceiveFaxStatus  No More Data.\n");
      fixedPages = 0;
    } else if (r != 0) {
      SV_TRACE(kModule, 1, "NexaGetFileInfo Error. RetVal=%d.\n", int(r));
      return end();
    }
    SV_TRACE(kModule, 2, " ReceiveFaxStatus NexaGetFileInfo(FixedPages=%d, CurrentPage=%d, FixedFileFlag=%d).\n",
             int(fixedPages), int(currentPage), int(fileFixed));
    if (fixedPages > 0)
      break;
    if (sleepOrStop(1000))
      return end();
  }
  if (stopping())
    return end();
  // Only these two states announce a fax; any other is just traced.
  if (status == 1 || status == 2) {
    SV_TRACE(kModule, 1, "Adding RxFax to pending funcs.  Activity Id: %ld.  File Id: %ld.\n", long(activityId),
             long(fileId));
    // All four attributes are stored before the event is written, so whoever reacts to the event
    // finds the ids and page count in place.
    m_attr->setU32(SVAID_FAXUPLOAD_STATUS, 1);
    m_attr->setU16(SVAID_RCV_ACTIVITYID, activityId);
    m_attr->setU16(SVAID_RCV_FILEID, fileId);
    m_attr->setU16(SVAID_RCV_FIXEDPAGES, fixedPages);
    m_device.writeFaxEvent(SVSIF_EVENTTYPE_RECEIVEFAX);
  } else {
    SV_TRACE(kModule, 1, "No received faxes. Last ActivityID:%ld, Last FileId:%ld. Status from GetRecvInfo=%d\n",
             long(activityId), long(fileId), int(status));
  }
  SV_TRACE(kModule, 1, "---------- ReceiveFaxStatus Thread Down. ----------.\n");
  return end();
}

uint32_t EventObject::uploadThread() {
  (void)plat::setEvent(m_upload.started);
  // This worker is started once, from start(), and stays busy until it has offered its whole list
  // of files; handleEvent starts no reception before that.
  auto end = [&] {
    m_upload.busy = false;
    (void)plat::setEvent(m_upload.done);
    return 0u;
  };
  std::array<uint16_t, 32> ids{};
  uint32_t count = 0;
  uint8_t flag = 0;
  // A failed request and an empty list end the thread in the same quiet way.
  if (m_wrp->NexaGetFileId(uint8_t{3}, uint8_t{0}, ids.data(), uint32_t{32}, &count, &flag) != 0 || count == 0) {
    SV_TRACE(kModule, 1, "!!!! GetFileId !!!! No More Data.\n");
    return end();
  }
  // The reported count is not relied on beyond the size of the array.
  count = std::min<uint32_t>(count, 32);
  auto shutdown = [&] {
    SV_TRACE(kModule, 1, "FaxUpLoadGetFileId..Shutdown.\n");
    return end();
  };
  // Ten seconds in steps of one.
  for (int i = 0; i < 10; ++i)
    if (sleepOrStop(1000))
      return shutdown();
  int tries = 0;
  // Unlike the reception thread, this one probes without a limit, until a fax event can be written
  // or a stop is requested.
  while (!m_device.writeFaxEvent(SVSIF_EVENTTYPE_PROBE)) {
    ++tries;
    if (sleepOrStop(1000))
      return shutdown();
  }
  if (tries > 10 && sleepOrStop(1000))
    return shutdown();
  // Waits until a fax that is already pending has been taken, because the loop below reuses the
  // same attributes.
  while (m_attr->getU32(SVAID_FAXUPLOAD_STATUS) == 1) {
    SV_TRACE(kModule, 2, "ReceiveFaxStatus..SVAID_FAXUPLOAD_STATUS == 1.\n");
    if (sleepOrStop(1000))
      return shutdown();
  }
  SV_TRACE(kModule, 2, "ReceiveFaxStatus..SVAID_FAXUPLOAD_STATUS == 0.\n");
  for (uint32_t i = 0; i < count; ++i) {
    // The list holds the ids as the device sent them, big-endian.
    uint8_t raw[2];
    std::memcpy(raw, &ids[i], 2);
    const uint16_t fileId = plat::loadBe16(raw);
    uint16_t fixedPages = 0, currentPage = 0;
    uint8_t fixedFlag = 0;
    if (const uint16_t r = m_wrp->NexaGetFileInfo(
            fileId, static_cast<uint8_t*>(nullptr), static_cast<uint16_t*>(nullptr), static_cast<uint8_t*>(nullptr),
            &fixedPages, &currentPage, static_cast<uint16_t*>(nullptr), &fixedFlag);
        r != 0) {
      SV_TRACE(kModule, 1, "NexaFileInfo Error. RetVal=%d.\n", int(r));
      // An error on one file ends the thread; the files after it in the list are not offered in
      // this run.
      return end();
    }
    // Skips a file that is not yet fixed or has no fixed page.
    if (!fixedFlag || fixedPages == 0)
      continue;
    m_attr->setU16(SVAID_RCV_FILEID, fileId);
    // The list gives file ids only, so the file id serves as the activity id too.
    m_attr->setU16(SVAID_RCV_ACTIVITYID, fileId);
    m_attr->setU32(SVAID_FAXUPLOAD_STATUS, 1);
    SV_TRACE(kModule, 1, "FaxUpLoading to pending funcs. File Id: %d.\n", int(fileId));
    m_device.writeFaxEvent(SVSIF_EVENTTYPE_RECEIVEFAX);
    // One file at a time: the next would overwrite the ids before this one was taken. A closing
    // device ends the wait as well, since the status might then never change.
    while (m_attr->getU32(SVAID_FAXUPLOAD_STATUS) == 1) {
      if (m_device.closing() || sleepOrStop(1000))
        return shutdown();
    }
  }
  SV_TRACE(kModule, 1, "---------- UpLoad GetFileId Thread Down. ----------.\n");
  return end();
}

// Signals "started" before the rebuild, as the device commands in it would otherwise hold up
// handleEvent for as long as kStartWaitMs.
uint32_t EventObject::faxLogThread() {
  (void)plat::setEvent(m_faxLog.started);
  rebuildFaxLog();
  m_faxLog.busy = false;
  (void)plat::setEvent(m_faxLog.done);
  return 0;
}

namespace {

constexpr size_t kLogEntries = fax_log_entry::kEntries;
constexpr size_t kLogEntrySize = fax_log_entry::kSize;
constexpr size_t kActivityRecordSize = nexa::activity_record::kSize;
// Both the length of the id list and the most records accepted from one reply.
constexpr size_t kActivityIds = 25;

// A zero-terminated text of at most `max` characters from the record, trimmed of blanks.
std::string recordText(std::span<const uint8_t> r, size_t offset, size_t max) {
  std::string t;
  for (size_t i = 0; i < max && r[offset + i] != 0; ++i)
    t += static_cast<char>(r[offset + i]);
  const size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  // For "  555 " the first non-blank is at 2 and the last at 4, so 3 characters from 2 are kept:
  // "555". Blanks inside the text stay.
  return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

// A character that is no digit counts as 0, so "07" gives 7, "1x" gives 10 and two blanks give 0.
uint16_t twoDigits(std::span<const uint8_t> r, size_t offset) {
  auto digit = [&](size_t i) { return r[offset + i] >= '0' && r[offset + i] <= '9' ? r[offset + i] - '0' : 0; };
  return static_cast<uint16_t>(digit(0) * 10 + digit(1));
}

}  // namespace

// Reads the ids, then the records in batches, and replaces the stored list as a whole. A stop or a
// failed id request leaves the old list untouched and writes no event.
void EventObject::rebuildFaxLog() {
  std::array<uint16_t, kActivityIds> ids{};
  uint32_t count = 0;
  uint8_t flag = 0;
  if (const uint16_t r = m_wrp->NexaGetActivityIdList(ids.data(), uint32_t{kActivityIds}, &count, &flag); r != 0) {
    SV_TRACE(kModule, 1, "NexaNexaGetActivityIdList () failed with 0x%lx.\n", long(r));
    return;
  }
  SV_TRACE(kModule, 2, "NexaNexaGetActivityIdList () succeeded, but ActivityidCount == %ld.\n", long(count));
  // Zero-filled, so unused entries and the rest of each text field need no clearing.
  std::vector<uint8_t> list(kLogEntries * kLogEntrySize, 0);
  std::vector<uint8_t> records(kActivityIds * kActivityRecordSize);
  size_t index = 0;
  // The index counts ids and list entries together. If the first reply to 25 ids holds 10 records,
  // they fill entries 0 to 9 and the next request starts from ids[10].
  while (index < kActivityIds && index < count) {
    if (stopping()) {
      SV_TRACE(kModule, 1, "UpdateFaxLogList..Shutdown.\n");
      return;
    }
    uint32_t n = 0;
    uint8_t more = 0;
    if (const uint16_t r = m_wrp->NexaGetActivityInfo(ids[index], records.data(), uint32_t{kActivityIds}, &n, &more);
        r != 0) {
      SV_TRACE(kModule, 1, "      NexaGetActivityInfo () failed with 0x%lx.\n", long(r));
      // Unlike a failed id request, this keeps the entries read so far, and they are published
      // below.
      break;
    }
    // Must end the loop: without a record the index would not move and the same request would
    // repeat forever.
    if (n == 0) {
      SV_TRACE(kModule, 1, "      NexaGetActivityInfo () succeeded, but ActInfoCount == %ld.", long(n));
      break;
    }
    // Bounded by the reply, by the record buffer and by the list, whichever ends first.
    for (uint32_t k = 0; k < std::min<uint32_t>(n, kActivityIds) && index < kLogEntries; ++k, ++index) {
      const std::span<const uint8_t> rec(records.data() + k * kActivityRecordSize, kActivityRecordSize);
      const std::span<uint8_t> e(list.data() + index * kLogEntrySize, kLogEntrySize);
      // Records are matched to ids by position. A reply may run past the last id; such an entry
      // gets the id 0.
      const uint16_t activityId = index < count && index < kActivityIds ? ids[index] : 0;
      namespace fl = fax_log_entry;
      namespace ar = nexa::activity_record;
      plat::storeLe16(e, fl::kActivityId, activityId);
      const std::string number = recordText(rec, ar::kRemoteNumber, 119);
      std::memcpy(e.data() + fl::kNumber, number.data(), number.size());
      char remote[49] = {};
      fromDeviceText(remote, reinterpret_cast<const char*>(rec.data() + ar::kRemoteId), 47, m_device);
      const std::string id = trimBlanks(remote);
      std::memcpy(e.data() + fl::kRemoteId, id.data(), std::min<size_t>(id.size(), fl::kRemoteIdSize));
      // The time is ten digits, two for each part: "2403151742" gives year 24, month 3, day 15,
      // hour 17, minute 42. The year stays at two digits.
      plat::storeLe16(e, fl::kYear, twoDigits(rec, ar::kDateTime));
      plat::storeLe16(e, fl::kMonth, twoDigits(rec, ar::kDateTime + 2));
      plat::storeLe16(e, fl::kDay, twoDigits(rec, ar::kDateTime + 4));
      plat::storeLe16(e, fl::kHour, twoDigits(rec, ar::kDateTime + 6));
      plat::storeLe16(e, fl::kMinute, twoDigits(rec, ar::kDateTime + 8));
      // The device sends 16 bits big-endian; the list holds 32 bits little-endian.
      plat::storeLe32(e, fl::kUsage, plat::loadBe16(rec, ar::kUsageSeconds));
      const uint8_t result = rec[ar::kResult];
      e[fl::kResult] = result;
      // The page count has two sources: a 16-bit field when the result is 0, a single byte for any
      // other result.
      const uint16_t pages = result == 0 ? plat::loadBe16(rec, ar::kPages) : rec[ar::kFailedPages];
      plat::storeLe16(e, fl::kPages, pages);
      SV_TRACE(kModule, 2, "ActivityID=%d. Tel=%s Id=%s. Time=%d/%d/%d/%d. Usage=%d. Result=%d. Pages=%d.\n",
               int(activityId), number.c_str(), id.c_str(), int(twoDigits(rec, ar::kDateTime + 2)),
               int(twoDigits(rec, ar::kDateTime + 4)), int(twoDigits(rec, ar::kDateTime + 6)),
               int(twoDigits(rec, ar::kDateTime + 8)), int(plat::loadBe16(rec, ar::kUsageSeconds)), int(result),
               int(pages));
    }
  }
  // Stored before the event is written, so a reader woken by it gets the new list. With no
  // activities, an all-zero list replaces the old one.
  m_attr->set(SVAID_FAXLOG_LIST, list);
  m_device.writeFaxEvent(SVSIF_EVENTTYPE_FAXLOG);
  SV_TRACE(kModule, 2, "---------- UpdateFaxLogList Thread Down. ----------.\n");
}

}  // namespace mfd
