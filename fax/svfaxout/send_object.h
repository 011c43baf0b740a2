// The send object: what one call of the send entry point holds from the request, the dialog and
// the outbox processing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fax_records.h"
#include "plat/sync.h"
#include "svclient.h"

struct FaxSendRequest;

namespace svfaxout {

inline constexpr uint32_t kActionSendNow = 5;
inline constexpr uint32_t kActionSendLater = 6;
inline constexpr uint32_t kActionHold = 7;

struct Recipient {
  uint32_t sendAsEmail = 0;  // 0 by fax, 1 by e-mail
  std::string name, company, faxNumber, email, phone;
  std::string coverName;  // as typed or taken from the address book, for the cover sheet
  std::string coverPath;  // the recipient's cover page-job file, once rendered
  uint32_t jobId = 0;
};

struct SendObject {
  std::string documentPath, documentName, origin, comment, deviceKey;
  bool colour = false;
  uint32_t jobReference = 0, resolution = 0, pageWidth = 0, pageHeight = 0;
  uint16_t flags = 0;  // bit 0 marks every job of this send
  uint32_t reloadJob = 0;
  std::vector<Recipient> recipients;
  uint32_t action = 0;
  svfax::SvTime16 sendTime;
  uint32_t rootId = 0, outboxId = 0, mainDocument = 0;
  bool error = false;
  bool clientUse = false;  // a use of the device-client binding taken for this send
};

// Stores the send in the outbox: e-mail recipients sent at once (under Hold queued instead),
// the document once and each recipient's cover page as documents, one fax job per recipient.
uint32_t processOutbox(SendObject& send);
// Loads a job of the outbox into the send for the dialog to show again: its cover page and
// document combined into (or copied to) a temporary page-job file that becomes the document,
// the send's values from the job and its document, the recipient's fields into *recipient.
// Whether the send now has a document.
bool reloadJob(SendObject& send, uint32_t jobId, Recipient* recipient);
// Sets the required action of a job the user replaced by a new send to "delete".
void markReplacedJob(uint32_t jobId);
// The direct send (FxSendFax and FxSendFile): see svfaxout.h.
uint32_t sendFax(const char* model, const char* cover, const char* document, uint32_t documentPages, bool colour,
                 uint8_t* block, uint8_t* deviceResult, uint32_t* pError);
uint32_t sendFile(SVSIF_HANDLE handle, const char* referencePath, const char* sendPath, uint32_t pageCount, bool colour,
                  bool lastPart, uint32_t* pError, const plat::Handle& mutex);

class CFaxPropertySheet;
// The direct send of a send object: its first recipient, by fax or by e-mail; the document and
// the cover page deleted afterwards.
uint32_t sendDirect(SendObject& send);
// The entry points (svfaxout.h).
uint32_t doSend(CFaxPropertySheet** sheetOut, uint32_t* jobInOut, uint16_t flags, const ::FaxSendRequest* request);
uint32_t freeSendInfo(CFaxPropertySheet* sheet);
void* beginWait(const char* text);
uint32_t endWait(void* handle);

// Sends one recipient by e-mail; its result.
uint32_t sendByEmail(SendObject& send, const Recipient& recipient);

}  // namespace svfaxout
