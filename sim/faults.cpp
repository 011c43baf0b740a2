// One-shot faults and their matching.
#include "sim/faults.h"

#include <set>

#include "nexaproto.h"

namespace sim {

bool Faults::failWithResult(uint16_t nexaResult, uint8_t unitByte, Match m) {
  const auto s = nexa::senseFor(nexaResult, unitByte);
  if (!s)
    return false;
  failWithSense(s->key, s->asc, s->ascq, m);
  return true;
}

std::vector<Fault> Faults::takeFor(uint8_t opcode, uint8_t unitByte) {
  // The first pending fault of each kind that matches fires; later ones of the same kind wait
  // for the next command, so that two queued busy answers make two busy commands.
  std::vector<Fault> taken;
  std::set<FaultKind> kinds;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->match.matches(opcode, unitByte) && kinds.insert(it->kind).second) {
      taken.push_back(std::move(*it));
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace sim
