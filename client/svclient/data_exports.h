// The library's exported data: the process's critical-section record and the login section's
// fields, which importers reach by name or by ordinal (svclient.exports).
#pragma once

#include <cstdint>

extern "C" uint8_t dseg_CriticalHandle[24];
extern uint16_t& dseg_SemHandleCnt;
extern uint32_t& dseg_bInitialized;
extern uint32_t& dseg_bLock;
extern uint32_t& dseg_bLoggedIn;
extern uint32_t& dseg_bLogin_InProgress;
extern char (&dseg_szServerName)[64];
extern char (&dseg_szUserName)[64];
