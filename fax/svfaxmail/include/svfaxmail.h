// The fax e-mail library (svfaxmail): one page-job document sent as a multi-page TIFF attachment
// of an e-mail through simple messaging. Results are Win32 error numbers.
#pragma once

#include <cstdint>

extern "C" {

// 0 when the mail system (MAPI32.DLL) is there, else 1157.
uint32_t WrkMailIsMailAvailable();

// Sends the page-job file as "<title>.tif" to the address (given without "SMTP:"). The title is
// a writable buffer: its extension is replaced by ".tif" in place (appended when it has none),
// so it must have room for that. `pages` 0 reads the count from the file and refuses 0 pages.
// Every failure but a cancel by the user is also shown in a message box.
uint32_t WrkMailDoEmailAttachment(const char* subject, const char* noteText, const char* recipientName,
                                  const char* emailAddress, const char* pageJobPath, char* attachmentTitle,
                                  uint16_t pages);

}  // extern "C"
