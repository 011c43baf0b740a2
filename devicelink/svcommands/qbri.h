// The QBRI layer: ARB dispatch, the execute request that carries one command in one port
// request block, reset, the physical-interface query and the pending list.
#pragma once

#include <cstdint>

#include "svcommands.h"

// Dispatches by function; 14 for a null ARB and 0 otherwise. The request's result is the ARB's
// error byte.
uint8_t QbriSubmitARB(SvLinkPort* port, QbriARB* arb);
// One command with its data in one PRB; completes the ARB (and resets the device after a
// transfer failure). Returns the ARB's error.
uint8_t QbriExecute(SvLinkPort* port, QbriExecuteARB* arb);
// Resets the device through the transport; completes with 5 when that fails.
uint8_t QbriResetDevice(SvLinkPort* port, QbriARB* arb);
// Asks for a property of the physical interface ("Vendor", "Product"); the answer with its
// terminator must fit answerSize. QBRI error as result.
uint8_t QbriQueryPhysicalInterface(SvLinkPort* port, uint8_t deviceNumber, const char* name, char* answer,
                                   uint32_t answerSize);
// Sets error and completion and calls the ARB's callback.
void QbriCompleteARB(QbriARB* arb, uint8_t error);

// The process-wide list of pending ARBs, linked through their link field.
class QbriPendingList {
 public:
  static QbriPendingList& instance();
  void append(QbriARB* arb);
  // Unlinks the ARB when it is on the list; true when it was.
  bool remove(QbriARB* arb);
  // Unlinks the ARB when present and completes it with the error.
  void removeAndComplete(QbriARB* arb, uint8_t error);
  bool contains(const QbriARB* arb) const;

 private:
  QbriARB* m_head = nullptr;
};

// The largest number of bytes of a command or reply that one trace line shows.
inline constexpr uint32_t kQbriTraceBytes = 328;
