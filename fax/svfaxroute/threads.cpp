// The redirector's send thread (one request at a time, through the send library) and its
// scheduler thread (the fax jobs of the database, through sched).
#include "plat/clock.h"
#include "plat/registry.h"
#include "redirector.h"
#include "svfaxout.h"

namespace svfaxroute {

namespace {

// The send library's entries, bound by name; the redirector runs without it (every request then
// ends as not handled).
using WrkSendDoSendFn = decltype(&WrkSendDoSend);
using WrkSendFreeSendInfoFn = decltype(&WrkSendFreeSendInfo);

// The scheduler's nine entries in the order they are bound.
enum SchedEntry : size_t {
  kInitialize,
  kShutdown,
  kDeleteFaxLog,
  kForwardJob,
  kGetNextJob,
  kSendFaxToDevice,
  kRegisterClient,
  kUnregisterClient,
  kFindClientByIPAddress
};
const std::vector<const char*> kSchedNames = {
    "SchedInitialize",     "SchedShutdown",         "SchedDeleteFaxLog",
    "SchedForwardJob",     "SchedGetNextJob",       "SchedSendFaxToDevice",
    "SchedRegisterClient", "SchedUnregisterClient", "SchedFindClientByIPAddress"};

uint32_t sendThread(std::unique_ptr<FaxSendRequest> request) {
  if (!request)
    return 87;
  Redirector& r = redirector();
  request->dbModule = r.db.module;
  request->clientModule = r.client.module;
  uint32_t rc = kLibraryMissing;
  if (auto send = r.faxout.entry<WrkSendDoSendFn>(0)) {
    svfaxout::CFaxPropertySheet* sendInfo = nullptr;
    uint32_t jobId = request->imagePath.empty() && request->verb == 4 ? request->jobReference : 0;
    // The library's record: the texts stay ours until the call returns.
    ::FaxSendRequest record{};
    record.imagePath = request->imagePath.c_str();
    record.documentName = request->documentName.c_str();
    record.documentOrigin = request->documentOrigin.c_str();
    record.documentComment = request->documentComment.c_str();
    record.colour = request->isColor;
    record.jobReference = request->jobReference;
    record.deviceKey = request->deviceKey.c_str();
    record.resolution = request->resolution;
    record.pageWidth = request->pageWidth;
    record.pageHeight = request->pageHeight;
    record.databaseModule = request->dbModule;
    record.clientModule = request->clientModule;
    rc = send(&sendInfo, &jobId, 0, &record);
    if (sendInfo)
      if (auto release = r.faxout.entry<WrkSendFreeSendInfoFn>(1))
        release(sendInfo);
  }
  if (rc == 0)
    r.control.fetch_or(SCHED_REEVALUATE);
  request.reset();
  // The queue belongs to the main thread; its size is only looked at here.
  if (r.queued.load() != 0)
    (void)plat::PostMessage(r.window, kRetrySend, 1, 1000);  // a window that went takes no more requests
  return 0;
}

uint32_t serviceStatus() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0)
    return 0;
  return k.readDword("ServiceStatus").value_or(0);
}

uint32_t schedulerThread() {
  Redirector& r = redirector();
  if (!bindLibrary(r.sched, "Sched.DLL", kSchedNames))
    return kLibraryMissing;
  SCHED_HANDLE handle = nullptr;
  auto call = [&](SchedEntry e) { return r.sched.entries[e]; };
  auto initialize = reinterpret_cast<decltype(&SchedInitialize)>(call(kInitialize));
  auto shutdown = reinterpret_cast<decltype(&SchedShutdown)>(call(kShutdown));
  auto deleteFaxLog = reinterpret_cast<decltype(&SchedDeleteFaxLog)>(call(kDeleteFaxLog));
  auto forwardJob = reinterpret_cast<decltype(&SchedForwardJob)>(call(kForwardJob));
  auto getNextJob = reinterpret_cast<decltype(&SchedGetNextJob)>(call(kGetNextJob));
  auto sendFax = reinterpret_cast<decltype(&SchedSendFaxToDevice)>(call(kSendFaxToDevice));
  auto registerClient = reinterpret_cast<decltype(&SchedRegisterClient)>(call(kRegisterClient));
  auto unregisterClient = reinterpret_cast<decltype(&SchedUnregisterClient)>(call(kUnregisterClient));
  uint32_t rc = initialize(&handle, r.db.module, r.client.module);
  const SchedClientInfo me{SCHED_CLIENT_DEVICE, 0};
  if (rc == 0 && (rc = registerClient(handle, r.window, &me)) == 0) {
    if (plat::HWND w = plat::FindWindow(kWindowClass, kTitle))
      (void)plat::PostMessage(w, kStartReception, 0, 0);  // without the window there is no reception
    plat::Handle interval = plat::openMutex(kIntervalMutex);
    if (!interval)
      interval = plat::createMutex(plat::InitialOwner::No, kIntervalMutex);
    // sched reads and clears its bits through the word's address, atomically.
    auto* word = reinterpret_cast<uint32_t*>(&r.control);
    while (r.control.load() & SCHED_RUNNING) {
      if (r.control.load() & SCHED_DELETE_FAX_LOG) {
        (void)deleteFaxLog(handle, r.window);
        r.control.fetch_and(~SCHED_DELETE_FAX_LOG);
      }
      if (r.control.load() & SCHED_REEVALUATE) {
        (void)forwardJob(handle, r.window, 0);
        r.control.fetch_and(~SCHED_REEVALUATE);
      }
      uint32_t jobId = 0, next = 1;
      if (serviceStatus() != 0)
        next = getNextJob(handle, r.window, 4, &jobId, word);
      if (next == 0 && jobId != 0) {
        (void)sendFax(handle, r.window, jobId, word);  // the job records how the send went
        (void)forwardJob(handle, r.window, jobId);
      }
      if (!interval) {
        plat::Clock::instance().sleep(kSchedIntervalMs);
      } else if (const uint32_t w = plat::waitForSingleObject(interval, kSchedIntervalMs);
                 w == plat::wait::kObject0 || w == plat::wait::kAbandoned0) {
        (void)plat::releaseMutex(interval);  // the main thread let it go: the session ends
      }
    }
    (void)unregisterClient(handle, r.window);
  }
  if (handle)
    (void)shutdown(handle);
  freeLibrary(r.sched);
  r.control.store(0);
  return rc;
}

}  // namespace

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

bool sendThreadRunning() {
  Redirector& r = redirector();
  uint32_t code = 0;
  if (r.sendThread && plat::getExitCodeThread(r.sendThread, &code) && code == plat::kStillActive)
    return true;
  r.sendThread.close();
  return false;
}

bool startSendThread(std::unique_ptr<FaxSendRequest> request) {
  if (sendThreadRunning())
    return false;
  Redirector& r = redirector();
  auto shared = std::make_shared<std::unique_ptr<FaxSendRequest>>(std::move(request));
  r.sendThread = plat::createThread([shared] { return sendThread(std::move(*shared)); });
  return static_cast<bool>(r.sendThread);
}

bool startSchedulerThread() {
  Redirector& r = redirector();
  r.schedThread = plat::createThread([] { return schedulerThread(); });
  return static_cast<bool>(r.schedThread);
}

}  // namespace svfaxroute
