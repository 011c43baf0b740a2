// Requests to the fax redirector: the Quick Fax and Resend packets handed to the fax IPC stream,
// and the notice that the fax jobs changed.
#pragma once

#include <cstdint>
#include <vector>

namespace svhub4 {

// Request codes (the packet's action verb).
inline constexpr uint32_t SVHUB4_RESEND_JOB = 4;  // value: the fax job's database id
inline constexpr uint32_t SVHUB4_QUICK_FAX = 5;   // value: 0

// The 752-byte request packet for the code and its value.
std::vector<uint8_t> CreateDataForSvFaxMsg(uint32_t code, uint32_t value);
// Hands the request to the redirector's mailslot through svfaxmsg, loaded by name: true when it
// was handed over or no stream could be opened, false when svfaxmsg or an entry is missing.
bool SendFaxJobRequest(uint32_t code, uint32_t value);
// Posts 1124 to the redirector's window; false when there is no such window.
bool FaxJobUpdateNotice();

// "DefaultFaxDevice" of Devices; -1 when missing.
int GetDefaultFaxDevice(char* out, int size);

}  // namespace svhub4
