// The scheduler's state rules for jobs without a client, as pure functions of a job's attributes:
// what the scheduler evaluates, and what the benchmark runs over a plain vector beside it.
#pragma once

#include <cstdint>

#include "fax_records.h"

namespace sched {

// The required actions of a job (1203) as the numbers the rules compare.
constexpr uint32_t action(svfax::RequiredAction a) { return static_cast<uint32_t>(a); }
inline constexpr uint32_t kActionSend = action(svfax::RequiredAction::Send);
inline constexpr uint32_t kActionHold = action(svfax::RequiredAction::Hold);
inline constexpr uint32_t kActionResume = action(svfax::RequiredAction::Requeue);
inline constexpr uint32_t kActionLater = action(svfax::RequiredAction::SendLater);
inline constexpr uint32_t kActionStop = action(svfax::RequiredAction::Stop);
inline constexpr uint32_t kActionDelete = action(svfax::RequiredAction::Delete);

// The state with the job's current modifier bits.
constexpr uint32_t newState(uint32_t state, uint32_t current) { return state | svfax::jobModifiers(current); }

// A host job (types 1, 2, 4, 16) evaluated without a client.
constexpr uint32_t rescheduleInactiveHostJob(uint32_t current, uint32_t action) {
  using namespace svfax;
  auto fromQueued = [&] {
    return action == kActionLater ? (JSTATE_SCHEDULED | JSTATE_MOD_DEVICE) : (JSTATE_QUEUED | JSTATE_MOD_DEVICE);
  };
  uint32_t next = current;
  switch (jobState(current)) {
    case JSTATE_NONE:
    case JSTATE_QUEUED:
      next = fromQueued();
      break;
    case JSTATE_SCHEDULED:
      next = (current & JSTATE_MOD_RETRY) ? newState(JSTATE_QUEUED, current) : fromQueued();
      break;
    case JSTATE_ACTIVE:
      next = newState(JSTATE_QUEUED, current);
      break;
    case JSTATE_STOPPED:
    case JSTATE_ON_HOLD:
      if (action == kActionResume)
        next = JSTATE_QUEUED | JSTATE_MOD_DEVICE;
      break;
    default:  // complete, failed and unknown states stay
      break;
  }
  if (action == kActionHold)
    return JSTATE_ON_HOLD;
  if (action == kActionStop || action == kActionDelete)
    return JSTATE_STOPPED;
  return next;
}

// A device job evaluated without a client.
constexpr uint32_t rescheduleInactiveDeviceJob(uint32_t current, uint32_t pageCount) {
  using namespace svfax;
  if (current != 0)
    return current;
  return pageCount != 0 ? (JSTATE_QUEUED | JSTATE_MOD_DOC_ROUTER) : JSTATE_FAILED;
}

// The sort key of a creation time: the order of compareTime.
constexpr uint64_t timeKey(const svfax::SvTime16& t) {
  return (uint64_t(t.year) << 40) | (uint64_t(t.month) << 32) | (uint64_t(t.day) << 24) | (uint64_t(t.hour) << 16) |
         (uint64_t(t.minute) << 8) | uint64_t(t.second);
}

}  // namespace sched
