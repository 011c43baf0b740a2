// The redirector's hidden window: the mailslot, the send queue, the messages of other programs
// and of the system, and the stop sequence.
#include <algorithm>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "redirector.h"

namespace svfaxroute {

namespace {

// readMailslot queues verbs 1, 4 and 5 alike and answers 2 with an error packet; a message with
// another verb is read and dropped.
constexpr uint32_t kVerbSend = 1, kVerbError = 2, kVerbJob = 4, kVerbFile = 5;
constexpr plat::WPARAM kPowerSuspend = 2, kPowerResume = 3;

// Null and empty fields both give the fallback, so the document's name, origin and comment are not
// left blank in the request.
std::string field(IPC_OBJ* o, int n, const char* fallback) {
  const char* text = FxDocGetField(o, 1, n);
  return text && *text ? text : fallback;
}

std::unique_ptr<FaxSendRequest> requestFrom(IPC_OBJ* o) {
  auto r = std::make_unique<FaxSendRequest>();
  if (const char* image = FxDocGetField(o, 1, 1))
    r->imagePath = image;
  r->documentName = field(o, 2, "Document Name Unknown");
  r->documentOrigin = field(o, 3, "Document Origin Unknown");
  r->documentComment = field(o, 4, " <None> ");
  r->isColor = FxGetIsColor(o);
  r->jobReference = FxGetSubFunction(o);
  if (const char* device = FxDocGetField(o, 1, 6))
    r->deviceKey = device;
  FxGetImageInfo(o, &r->resolution, &r->pageWidth, &r->pageHeight);
  r->verb = FxGetActionVerb(o);
  return r;
}

// While a send thread runs, the request goes to the back of the queue, where kRetrySend takes it
// up later. r.queued repeats the queue's length and has to be set after each push or pop.
void queueRequest(IPC_OBJ* o) {
  Redirector& r = redirector();
  auto request = requestFrom(o);
  if (sendThreadRunning()) {
    r.queue.push_back(std::move(request));
    r.queued = r.queue.size();
    return;
  }
  (void)startSendThread(std::move(request));  // a thread that cannot start drops the request
}

// Field 7 names the mailbox of the program that wants the answer. An absent or empty name, or "0",
// means nobody waits for one; "ab12" becomes the endpoint "AB12.SRV".
void sendErrorReply(IPC_OBJ* o) {
  char* replyId = o && o->lpData ? FxDocGetField(o, 1, 7) : nullptr;
  if (!replyId)
    return;
  // The name is copied before FxFreeBlock, because replyId must not be read afterwards.
  std::string name = replyId;
  FxFreeBlock(replyId);
  if (name.empty() || name == "0")
    return;
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  if (IPC_OBJ* reply = FxDsEstablish(FXDS_CLIENT | FXDS_ONEWAY, (name + ".SRV").c_str())) {
    FaxPacketRef packet{};
    FxSetupErrorPacket(reply, &packet);
    (void)FxDsWrite(reply, packet.size, packet.data);  // the sender waits for it at most
    FxDsShut(reply);
  }
}

// Suspending sets the flag at once. Resuming sleeps for kResumeDelayMs first, so the scheduler
// still sees the flag during the delay.
void setSuspended(bool on) {
  Redirector& r = redirector();
  if (on) {
    r.control.fetch_or(SCHED_SUSPENDED);
  } else {
    plat::Clock::instance().sleep(kResumeDelayMs);
    r.control.fetch_and(~SCHED_SUSPENDED);
  }
}

// An init result of 0 counts as success and fills receptionHandle. receptionStarted is set before
// the start entry is tried, so stopSequence shuts down an initialised reception even if it did not
// start.
void startReception() {
  Redirector& r = redirector();
  using Init = uint32_t (*)(plat::HWND, uintptr_t*, plat::HMODULE, plat::HMODULE);
  using Start = uint32_t (*)(uintptr_t);
  if (auto init = r.faxrecv.entry<Init>(0);
      init && init(r.window, &r.receptionHandle, r.db.module, r.client.module) == 0) {
    r.receptionStarted = true;
    if (auto start = r.faxrecv.entry<Start>(1))
      (void)start(r.receptionHandle);  // a reception that does not start shows nothing
  }
}

}  // namespace

// Versions 5.1 and 5.2 pass the test, while 5.0 and 6.0 fail it on the minor number.
bool isXp() {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  return v.family() == plat::WindowsFamily::NT && v.major > 4 && v.minor != 0;
}

// The count is taken once; messages that arrive during the loop wait for the next timer tick or
// kDataWritten. A failed read uses up its turn and the loop goes on.
void readMailslot() {
  Redirector& r = redirector();
  if (!r.mailslot)
    return;
  const int n = FxIsDataToBeRead(r.mailslot);
  for (int i = 0; i < n; ++i) {
    if (!FxDsRead(r.mailslot))
      continue;
    // A message without data is classed as an error, which keeps FxGetActionVerb from reading it;
    // sendErrorReply then returns because lpData is null.
    const uint32_t verb = r.mailslot->lpData ? FxGetActionVerb(r.mailslot) : kVerbError;
    if (verb == kVerbSend || verb == kVerbJob || verb == kVerbFile)
      queueRequest(r.mailslot);
    else if (verb == kVerbError)
      sendErrorReply(r.mailslot);
  }
}

// Both the end of the session and the window's destruction lead here, so the stopped flag makes a
// second call return at once. Intake ends first, with the timers and the mailslot, then reception,
// and last the scheduler thread.
void stopSequence(bool endOfSession) {
  Redirector& r = redirector();
  if (r.stopped)
    return;
  r.stopped = true;
  if (isXp())
    (void)plat::WTSUnRegisterSessionNotification(r.window);  // the window goes in any case
  (void)plat::HtmlHelp(0, nullptr, plat::hh::kUninitialize, r.helpCookie);
  plat::KillTimer(r.window, kTimerFaxLog);
  plat::KillTimer(r.window, kTimerMailslot);
  if (r.mailslot)
    FxDsShut(r.mailslot);
  // A null mailslot is the sign readMailslot and kDataWritten test for, so a late message does not
  // touch the closed object.
  r.mailslot = nullptr;
  if (r.receptionStarted) {
    using Shutdown = uint32_t (*)(uintptr_t);
    if (auto shutdown = r.faxrecv.entry<Shutdown>(2))
      (void)shutdown(r.receptionHandle);
    r.receptionStarted = false;
  }
  if (r.schedThread) {
    // The running flag must be cleared before the wait below, which has no time limit and ends
    // when the thread does.
    r.control.fetch_and(~SCHED_RUNNING);
    if (endOfSession && r.intervalMutex) {
      (void)plat::releaseMutex(r.intervalMutex);  // the scheduler's wait returns at once
      r.intervalMutex.close();
    }
    (void)plat::waitForSingleObject(r.schedThread, plat::kInfinite);
    r.schedThread.close();
  }
}

// The handlers run on the window's thread, so the sleeps for a resume and for kRetrySend hold up
// its other messages too.
plat::LRESULT windowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  Redirector& r = redirector();
  switch (msg) {
    case kJobsChanged:
      r.control.fetch_or(SCHED_REEVALUATE);
      return 0;
    case kFaxHelp:
      // The send dialog's help button opens the fax help; its closing closes every help viewer.
      if (wParam == 1)
        (void)plat::HtmlHelp(hwnd, (programFolder() + "SvFax.chm").c_str(), plat::hh::kDisplayTopic, 0);
      else if (wParam == 0)
        (void)plat::HtmlHelp(0, nullptr, plat::hh::kCloseAll, 0);
      return 0;
    case kStartReception:
      startReception();
      return 0;
    case kDataWritten:
      if (lParam != 0 && r.mailslot)
        readMailslot();
      return 0;
    // Each message starts at most one queued request. While a send is running it posts itself
    // again with a longer delay: from a backOff of 1 the waits are 100, 200, 300 ms.
    case kRetrySend:
      if (wParam == 0)
        return 0;
      if (lParam > 0)
        plat::Clock::instance().sleep(static_cast<uint32_t>(lParam));
      if (sendThreadRunning()) {
        (void)plat::PostMessage(hwnd, kRetrySend, 1, static_cast<plat::LPARAM>(r.backOff++ * 100));
      } else if (!r.queue.empty()) {
        r.backOff = 1;
        auto next = std::move(r.queue.front());
        r.queue.pop_front();
        r.queued = r.queue.size();
        (void)startSendThread(std::move(next));
      }
      return 0;
    case plat::wm::kTimer:
      if (wParam == kTimerMailslot)
        readMailslot();
      else if (wParam == kTimerFaxLog)
        r.control.fetch_or(SCHED_DELETE_FAX_LOG);
      return 1;
    case plat::wm::kPower:
      if (wParam == kPowerSuspend || wParam == kPowerResume)
        setSuspended(wParam == kPowerSuspend);
      // Power messages change the flag and still go on to DefWindowProc.
      break;
    case plat::wm::kPowerBroadcast:
      if (wParam == plat::pbt::kApmSuspend || wParam == plat::pbt::kApmStandby)
        setSuspended(true);
      else if (wParam == 2 || wParam == 3 || wParam == 6 || wParam == 7 || wParam == 8 || wParam == 18)
        setSuspended(false);
      break;
    // Agreeing to the end of the session means holding the block mutex. The wait of 0 ms does not
    // stall the system; if another owner has the mutex, the answer 0 refuses. An abandoned mutex
    // also passes to this thread, so it counts as taken.
    case plat::wm::kQueryEndSession: {
      r.blockMutex = plat::createMutex(plat::InitialOwner::No, kBlockMutex);
      const uint32_t w = plat::waitForSingleObject(r.blockMutex, 0);
      if (w == plat::wait::kObject0 || w == plat::wait::kAbandoned0)
        return 1;  // kept: no new send begins
      r.blockMutex.close();
      return 0;
    }
    case plat::wm::kEndSession:
      // A zero wParam means the session goes on after all, so the mutex taken in kQueryEndSession
      // is given back and sends can begin again.
      if (wParam) {
        stopSequence(true);
      } else if (r.blockMutex) {
        (void)plat::releaseMutex(r.blockMutex);
        r.blockMutex.close();
      }
      return 0;
    case plat::wm::kWtsSessionChange:
      // The mailslot is open while this session has the console. Disconnecting closes it and
      // changes the window's title; connecting again restores both, and an open mailslot is kept.
      if (wParam == plat::wts::kConsoleConnect) {
        if (!r.mailslot)
          r.mailslot = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
        plat::SetWindowText(hwnd, kTitle);
      } else if (wParam == plat::wts::kConsoleDisconnect) {
        if (r.mailslot)
          FxDsShut(r.mailslot);
        r.mailslot = nullptr;
        plat::SetWindowText(hwnd, kDummyTitle);
      }
      return 0;
    case plat::wm::kDestroy:
      // After a session's end this call does nothing; otherwise it stops everything without
      // releasing the scheduler's interval mutex.
      stopSequence(false);
      plat::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return plat::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace svfaxroute
