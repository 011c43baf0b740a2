// The scheduler's exports, its slips and lists, and the evaluation of jobs into new states.
#include <atomic>
#include <memory>
#include <mutex>

#include "fax_binder.h"
#include "plat/export_guard.h"
#include "sched_rules.h"
#include "scheduler.h"

namespace sched {

namespace {

using namespace svfax;

// Holds the object's lock (a recursive mutex: the sends re-evaluate while they hold it).
class Locked {
 public:
  explicit Locked(Object& o) : m_o(o) { (void)plat::waitForSingleObject(o.lock, plat::kInfinite); }
  ~Locked() { (void)plat::releaseMutex(m_o.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Object& m_o;
};

// The result points into the clients vector, so it must not be used after a client is added or
// removed.
const Client* findClient(const Object& o, uint32_t window) {
  for (const Client& c : o.clients)
    if (c.window == window)
      return &c;
  return nullptr;
}

// Reads the job's attributes into the slip; false when 1000 or 1201 cannot be read.
bool readSlip(uint32_t id, Slip& s) {
  uint32_t h = 0;
  if (SvDb_OpenObject(id, &h, 1, 0) != 0)
    return false;
  char key[8] = {};
  uint32_t type = 0;
  // Without a device key and a type a job cannot be matched to a client, so these two are
  // required; the other attributes have fallbacks. On failure the slip stays untouched.
  const bool ok = SvDb_ReadAttrString(h, SVAID_JOB_DEVICE_KEY, 0, sizeof key, key) == 0 &&
                  SvDb_ReadAttrDword(h, SVAID_JOB_TYPE, 0, &type) == 0;
  if (ok) {
    key[sizeof key - 1] = 0;
    s.jobId = id;
    s.deviceKey = key;
    s.jobType = type;
    auto dword = [&](uint32_t attr, uint32_t fallback) {
      uint32_t v = 0;
      return SvDb_ReadAttrDword(h, attr, 0, &v) == 0 ? v : fallback;
    };
    auto time = [&](uint32_t attr) {
      uint8_t b[kSvTime16Size] = {};
      return SvDb_ReadAttrStruct(h, attr, 0, sizeof b, b) == 0 ? decodeTime(b) : SvTime16{};
    };
    s.flags = dword(SVAID_JOB_FLAGS, 0);
    // The fallbacks here and for the colour type repeat the defaults of Slip, so a missing
    // attribute reads like a fresh slip.
    s.action = dword(SVAID_JOB_REQUIRED_ACTION, 1);
    s.state = dword(SVAID_SCH_JOB_STATE, 0);
    s.retries = dword(SVAID_SCH_RETRIES, 0);
    s.sendStatus = dword(SVAID_JOB_SEND_STATUS, 0);
    s.result = dword(SVAID_JOB_RESULT, 0);
    s.pageCount = dword(SVAID_PAGE_COUNT, 0);
    s.due = time(SVAID_SCH_TIME);
    s.created = time(SVAID_OBJ_TIME);
    s.colorType = dword(SVAID_JOB_COLOR_TYPE, 1);
    uint16_t w = 0;
    s.word1305 = SvDb_ReadAttrWord(h, SVAID_JOB_RESERVED2, 0, &w) == 0 ? w : 0;
  }
  (void)SvDb_CloseObject(h);  // a read-only handle: nothing is lost when the close fails
  return ok;
}

// Takes the job off its list through the stored iterator, without a search. The list member tells
// which of the two iterators is valid, and setting it to None makes a second call harmless.
void unlink(Object& o, Held& h) {
  switch (h.list) {
    case List::Active:
      o.activeJobs.erase(h.at);
      break;
    case List::Scheduled:
      o.schedJobs.erase(h.at);
      break;
    case List::Queued:
      o.queuedJobs.erase(h.in);
      break;
    case List::None:
      break;
  }
  h.list = List::None;
}

// For a job held by a client other than the caller: a stop or delete request sets the abort mark
// and answers stopped; otherwise the state stays, since its owner has yet to report.
uint32_t rescheduleActiveJob(const Slip& s) {
  if (s.action == kActionStop || s.action == kActionDelete) {
    writeDword(s.jobId, SVAID_JOB_ABORTION, 1);
    return JSTATE_STOPPED;
  }
  return s.state;
}

// Turns what the owner's send left in the database into the next state: complete, stopped,
// scheduled for a retry, or failed.
uint32_t evaluateSendResult(Object& o, Slip& s) {
  if ((s.state & JSTATE_MOD_DOC_ROUTER) || s.sendStatus == kSendStatusSent)
    return JSTATE_COMPLETE;
  if (s.result == 10 || s.result == 43)
    return JSTATE_STOPPED;
  readRetriesAndWait(o, s.deviceKey);
  const std::optional<FaxJobRecord> job = readJobRecord(s.jobId);
  const uint32_t r = s.result;
  // These two results use up no retry, and the job is scheduled again even with its count at the
  // limit.
  const bool uncounted = r == 20 || r == kErrorSuspended;
  // With a limit of 2, counted failures move the count from 0 to 1 and from 1 to 2, each
  // scheduling a retry; the third failure finds 2 and schedules none.
  if (s.retries < o.maxRetries || uncounted) {
    // A colour job with result 51 goes on only if the user agrees to black and white. Refusal
    // fails it without a notice; consent is stored, so the retry is sent as mono.
    if (job && job->colorType == kColorTypeColor && r == 51) {
      if (!askResendInBlackAndWhite(job->name, job->faxNumber))
        return JSTATE_FAILED;
      writeDword(s.jobId, SVAID_JOB_COLOR_TYPE, SVSIF_COLORTYPE_MONO);
    }
    if (!uncounted) {
      ++s.retries;
      writeDword(s.jobId, SVAID_SCH_RETRIES, s.retries);
    }
    // A counted retry always passes here. An uncounted one fails it when its count is already
    // above the limit, for instance after the limit was lowered.
    if (o.maxRetries >= s.retries) {
      s.due = addSeconds(timeNow(), o.retryInterval);
      writeTime(s.jobId, SVAID_SCH_TIME, s.due);
      return JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY;
    }
  } else if (r != 6 && r != 9 && r != 37) {
    return JSTATE_FAILED;
  }
  // Reached by results 6, 9 and 37 once the retries are used up, and by an uncounted result whose
  // count exceeds the limit. Other failures end without a notice.
  startNotice(" /1:" + (job ? job->name + " " + job->faxNumber : std::string(" ")));
  return JSTATE_FAILED;
}

// The one place where a job changes state: it stores the state, moves the job between lists and
// cleans up finished jobs. The job must already have a slip. The slip may be gone on return, so
// callers must not use a reference to it without looking it up again.
void promoteJob(Object& o, uint32_t jobId, uint32_t next) {
  auto it = o.slips.find(jobId);
  Held& h = it->second;
  Slip& s = h.slip;
  // An unchanged state is not written again, so its state time still tells when the job entered
  // it.
  if (next != s.state) {
    s.state = next;
    writeDword(jobId, SVAID_SCH_JOB_STATE, next);
    writeTime(jobId, SVAID_SCH_STATE_TIME, timeNow());
  }
  // Done even when the state is unchanged, or the insert below would list the job twice. An active
  // or scheduled job thereby goes to the end of its list.
  unlink(o, h);
  switch (jobState(next)) {
    case JSTATE_COMPLETE:
      // A job without pages leaves nothing to keep and is deleted with its documents.
      if (s.pageCount == 0 || s.flags == kJobFlagNoSentCopy)
        deleteJob(jobId);
      else
        (void)keepSentCopy(o, jobId);  // a copy that cannot be kept leaves the job in the outbox
      break;
    case JSTATE_FAILED:
      // A failed job with pages stays in the database, where the user can still find it; only its
      // slip goes.
      if (s.pageCount == 0)
        deleteJob(jobId);
      break;
    case JSTATE_STOPPED:
      if (s.action == kActionDelete) {
        // The job this object is sending right now must keep its records until the send ends, so
        // it is only marked for abortion. Any other job is deleted at once.
        if (s.sendStatus != kSendStatusSending || o.sendingJob != jobId)
          deleteJob(jobId);
        else
          writeDword(jobId, SVAID_JOB_ABORTION, 1);
      } else if (s.action == kActionStop) {
        // The request is cleared once it is carried out, and the job itself stays.
        writeDword(jobId, SVAID_JOB_REQUIRED_ACTION, 0);
        writeDword(jobId, SVAID_JOB_ABORTION, 1);
      }
      break;
    case JSTATE_ACTIVE:
      h.list = List::Active;
      h.at = o.activeJobs.insert(o.activeJobs.end(), jobId);
      return;
    case JSTATE_QUEUED:
      h.list = List::Queued;
      h.in = o.queuedJobs.emplace(timeKey(s.created), jobId);  // after equal times
      return;
    case JSTATE_SCHEDULED:
      h.list = List::Scheduled;
      h.at = o.schedJobs.insert(o.schedJobs.end(), jobId);
      return;
    default:
      break;
  }
  o.slips.erase(it);  // only active, queued and scheduled jobs keep a slip
}

void promoteDueJobs(Object& o) {
  SvTime16 now = timeNow();
  now.biasSeconds = 0;
  now.daylight = 0;
  for (auto it = o.schedJobs.begin(); it != o.schedJobs.end();) {
    // The iterator steps on first, because promoteJob removes this id from the list and would
    // invalidate it.
    const uint32_t id = *it++;
    Slip& s = o.slips.at(id).slip;
    if (compareTime(s.due, now) > 0)
      continue;
    promoteJob(o, id, newState(JSTATE_QUEUED, s.state));
    // Looked up again because promoteJob drops the slip when the new state is not a listed one.
    auto again = o.slips.find(id);
    if (again != o.slips.end())
      again->second.slip.action = kActionSend;
    // The database gets the action too; otherwise the next readSlip would bring the old one back.
    writeDword(id, SVAID_JOB_REQUIRED_ACTION, kActionSend);
  }
}

// The modifier bits in the job's state decide which kind of client may take it; a client of
// another type gets none.
bool suits(const Slip& s, const Client& c) {
  if (c.type == SCHED_CLIENT_DEVICE)
    return (s.state & JSTATE_MOD_DEVICE) != 0;
  if (c.type == SCHED_CLIENT_DOC_ROUTER)
    return (s.state & JSTATE_MOD_DOC_ROUTER) != 0;
  return false;
}

}  // namespace

// Re-reads the job from the database and moves it to the state its attributes call for. An
// unreadable job is skipped, and a slip it already has stays as it was.
void evaluateJob(Object& o, uint32_t jobId, uint32_t caller) {
  auto it = o.slips.find(jobId);
  if (it == o.slips.end()) {
    Slip s;
    if (!readSlip(jobId, s))
      return;
    Held held;
    held.slip = s;
    it = o.slips.emplace(jobId, std::move(held)).first;
  } else {
    // The owner is known only in memory, so it is carried across the re-read.
    const uint32_t client = it->second.slip.client;
    if (!readSlip(jobId, it->second.slip))
      return;
    it->second.slip.client = client;
  }
  Slip& s = it->second.slip;
  uint32_t next;
  // An owned job is judged by its send result only when its owner calls. evaluateOutbox passes
  // caller 0, which matches no owner, so a scan cannot mistake a job still being sent for a
  // finished one.
  if (s.client)
    next = s.client == caller ? evaluateSendResult(o, s) : rescheduleActiveJob(s);
  else if (isHostJobType(s.jobType))
    next = rescheduleInactiveHostJob(s.state, s.action);
  else
    next = rescheduleInactiveDeviceJob(s.state, s.pageCount);
  promoteJob(o, jobId, next);
}

void evaluateOutbox(Object& o) {
  const uint32_t outbox = folderId(o, FaxFolder::Outbox);
  uint32_t h = 0;
  if (!outbox || SvDb_OpenObject(outbox, &h, 3, 0) != 0)
    return;
  (void)SvDb_EnableNotify(0);  // optional in the database client
  uint32_t list = 0;
  uint16_t count = 0;
  if (SvDb_EstablishEnum(static_cast<uint8_t>(ChildKind::FaxJobs), outbox, 0, &list, &count) == 0) {
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      if (SvDb_GetEnumMember(list, i, &id) == 0 && id)
        evaluateJob(o, id, 0);
    }
    (void)SvDb_ReleaseEnum(list);  // the enumeration goes with the server's session in any case
  }
  (void)SvDb_CloseObject(h);
  (void)SvDb_EnableNotify(1);
}

}  // namespace sched

using namespace sched;

extern "C" {

uint32_t SchedInitialize(SCHED_HANDLE* handle, void* dbModule, void* clientModule) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle)
      return kErrorBadArgument;
    *handle = nullptr;
    // Owned here until the end, so an early return frees it; the handle stays null until
    // everything has succeeded.
    auto o = std::make_unique<Object>();
    o->dbModule = static_cast<plat::HMODULE>(dbModule);
    o->clientModule = static_cast<plat::HMODULE>(clientModule);
    (void)SvDb_Load(o->dbModule);  // an unbound database answers 1114 to every step
    (void)Svsif_Load(o->clientModule);
    o->databaseName = registryString(std::string(kCommonKey) + "\\My Sorvana", "FolderName");
    o->lock = plat::createMutex(plat::InitialOwner::No);
    if (!o->lock) {
      Svsif_Unload();
      return kErrorNoLock;
    }
    // No lock is taken, since no other caller has the handle yet.
    deleteOldFaxLog(*o);
    evaluateOutbox(*o);
    *handle = o.release();
    return 0;
  });
}

uint32_t SchedShutdown(SCHED_HANDLE handle) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle)
      return kErrorBadArgument;
    // Takes back the ownership given out by SchedInitialize; the handle is invalid after this
    // call.
    std::unique_ptr<Object> o(handle);
    {
      // The guard has its own block so the mutex is released before the object holding it is
      // destroyed.
      Locked g(*o);
      o->slips.clear();
      o->activeJobs.clear();
      o->queuedJobs.clear();
      o->schedJobs.clear();
      o->clients.clear();
    }
    Svsif_Unload();
    return 0;
  });
}

uint32_t SchedDeleteFaxLog(SCHED_HANDLE handle, uint32_t window) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window)
      return kErrorBadArgument;
    deleteOldFaxLog(*handle);
    return 0;
  });
}

uint32_t SchedForwardJob(SCHED_HANDLE handle, uint32_t window, uint32_t jobId) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window)
      return kErrorBadArgument;
    Locked g(*handle);
    if (!findClient(*handle, window))
      return kErrorUnregistered;
    // A client calls this with its job's id after sending, and its window as caller leads to
    // evaluateSendResult. Id 0 evaluates the whole outbox instead.
    if (jobId)
      evaluateJob(*handle, jobId, window);
    else
      evaluateOutbox(*handle);
    return 0;
  });
}

// Hands the client the oldest queued job that suits it and makes the client its owner. Having no
// job to give is no error: the result is 0 and the id stays 0, so callers must test the id.
uint32_t SchedGetNextJob(SCHED_HANDLE handle, uint32_t window, uint32_t typeMask, uint32_t* jobId,
                         uint32_t* controlWord) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window || !jobId || !controlWord)
      return kErrorBadArgument;
    *jobId = 0;
    Object& o = *handle;
    Locked g(o);
    const Client* c = findClient(o, window);
    if (!c)
      return kErrorUnregistered;
    // Comes before the mask test, so a call with mask 0 still moves due retries into the queue.
    promoteDueJobs(o);
    if (typeMask == 0)
      return 0;
    uint32_t found = 0;
    // The queue runs by creation time, so the first match is the oldest suitable job.
    for (const auto& [key, id] : o.queuedJobs) {
      const Slip& s = o.slips.at(id).slip;
      if ((s.jobType & typeMask) != 0 && suits(s, *c)) {
        found = id;
        break;
      }
    }
    if (!found)
      return 0;
    Slip& s = o.slips.at(found).slip;
    // Read atomically, because the word belongs to the caller and may change on another thread.
    const uint32_t flags = std::atomic_ref<uint32_t>(*controlWord).load();
    // While suspended the device is not checked. The job is still handed out, and
    // SchedSendFaxToDevice then records kErrorSuspended, which leads to a retry that is not
    // counted.
    if (!(flags & SCHED_SUSPENDED)) {
      o.deviceReachable = isConnectDevice(o, s.deviceKey);
      if (!o.deviceReachable)
        return 0;
    }
    if (registryDword(kFaxKey, "NowUploading", 0) != 0)
      return 0;
    // A fax needs its own document before it goes to a device. On failure the job stays queued and
    // can be asked for again.
    if (c->type == SCHED_CLIENT_DEVICE && s.jobType == kJobTypeFax && !prepareJobDocument(found))
      return 0;
    *jobId = found;
    // evaluateJob compares this window with its caller to recognise the owner's report.
    s.client = window;
    promoteJob(o, found, newState(JSTATE_ACTIVE, s.state));
    return 0;
  });
}

uint32_t SchedSendFaxToDevice(SCHED_HANDLE handle, uint32_t window, uint32_t jobId, uint32_t* controlWord) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window || !jobId || !controlWord)
      return kErrorBadArgument;
    Object& o = *handle;
    Locked g(o);
    if (!findClient(o, window))
      return kErrorUnregistered;
    if (std::atomic_ref<uint32_t>(*controlWord).load() & SCHED_SUSPENDED) {
      // The suspension is recorded as the job's result and the call succeeds; the owner's next
      // SchedForwardJob turns it into a new schedule.
      writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusError);
      writeDword(jobId, SVAID_JOB_RESULT, kErrorSuspended);
      return 0;
    }
    o.servingClient = window;
    // Marks the job as in use for the length of the send, so that a re-evaluation during it makes
    // promoteJob set the abort mark instead of deleting the job.
    o.sendingJob = jobId;
    const uint32_t rc = sendJob(o, jobId, controlWord);
    o.sendingJob = 0;
    o.servingClient = 0;
    return rc;
  });
}

uint32_t SchedRegisterClient(SCHED_HANDLE handle, uint32_t window, const SchedClientInfo* info) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window || !info)
      return kErrorBadArgument;
    handle->clients.push_back({window, info->clientType, info->address});
    return 0;
  });
}

uint32_t SchedUnregisterClient(SCHED_HANDLE handle, uint32_t window) {
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle || !window)
      return kErrorBadArgument;
    Object& o = *handle;
    Locked g(o);
    auto c = std::find_if(o.clients.begin(), o.clients.end(), [&](const Client& x) { return x.window == window; });
    if (c == o.clients.end())
      return kErrorUnregistered;
    // A copy of the ids, because promoteJob takes jobs off activeJobs while this loop runs.
    const std::vector<uint32_t> active(o.activeJobs.begin(), o.activeJobs.end());
    for (uint32_t id : active) {
      Held& h = o.slips.at(id);
      if (h.slip.client != window)
        continue;
      // Without an owner the job counts as inactive again and, back in the queue, can go to
      // another client.
      h.slip.client = 0;
      promoteJob(o, id, newState(JSTATE_QUEUED, h.slip.state));
    }
    o.clients.erase(c);
    return 0;
  });
}

uint32_t SchedFindClientByIPAddress(SCHED_HANDLE handle, uint32_t reserved, uint32_t clientType, uint32_t address) {
  (void)reserved;
  return plat::guardExport(kErrorNoMemory, [&]() -> uint32_t {
    if (!handle)
      return kErrorBadArgument;
    Locked g(*handle);
    // Tells only whether a client of this type and address is registered, not which one.
    for (const Client& c : handle->clients)
      if (c.type == clientType && c.address == address)
        return 0;
    return kErrorNoClient;
  });
}

}  // extern "C"
