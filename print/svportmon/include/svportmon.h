// svportmon: the language monitor of the suite's printers ("SVL Language Monitor"). It keeps a
// record per open port, loads the print API "SVOUTPUT.DLL" by name for each document, hands it
// the document's data and waits at the end of the document until the device has finished the job.
#pragma once

#include <cstdint>

#include "plat/spooler.h"

extern "C" {

// Ordinal 1: keeps the module handle; returns 1.
int32_t DllEntryPoint(void* module, uint32_t reason, void* reserved);

// Ordinal 2: fills the monitor table with OpenPortEx, StartDocPort, WritePort, ReadPort,
// EndDocPort and ClosePort (every other entry null) and returns 1; 0 with
// ERROR_INVALID_PARAMETER for a null table.
//
// The entry points answer 1 with the last error 0, or 0 with the last error:
//   OpenPortEx   ERROR_BUSY (170) for a port name already open (case ignored), ERROR_INVALID_PARAMETER
//                for a null handle pointer;
//   StartDocPort ERROR_BUSY after ending a document still in progress on the port; the error that kept
//                the print API from loading (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND); the print
//                API's open error mapped (1: 28, 10: 14, 15 and 16: 1223, others: 63);
//   WritePort    ERROR_INVALID_HANDLE (6) for a null written pointer, ERROR_ACCESS_DENIED (5) for a
//                port not open, the print API's load error (or 6) when no document is in progress;
//   ReadPort     5 for a port not open; the print API's read error mapped;
//   EndDocPort   6 without a print API, 5 for a port not open;
//   ClosePort    6 for a handle that is not an open port.
// A mapped error of 63 or 1223 first cancels the document's job; when that succeeds the call
// answers 1.
int32_t InitializeMonitorEx(plat::MonitorText registryRoot, plat::MonitorTable* table);
}
