// The multifunction device API: job objects over one device port, created and driven through the
// 14 Mfd exports. Every export returns a 16-bit MFD code (MFD_OK or an MFDERR_ code below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "svbase_types.h"

// A job object handed out by MfdOpenDev; the forwarding exports take it unchecked, as the caller
// passes only open handles.
namespace mfd {
class MfdDevice;
}
using MfdDevice = mfd::MfdDevice;

// ---------------------------------------------------------------------------------------------
// Result codes.
inline constexpr uint16_t MFD_OK = 0;
inline constexpr uint16_t MFDERR_TOO_MANY_DEVICES = 1;
inline constexpr uint16_t MFDERR_NO_DEVICE = 2;
inline constexpr uint16_t MFDERR_UNKNOWN_DEVICE = 3;
inline constexpr uint16_t MFDERR_INVALID_HANDLE = 4;
inline constexpr uint16_t MFDERR_INVALID_PARAMETER = 5;
inline constexpr uint16_t MFDERR_OUT_OF_MEMORY = 6;
inline constexpr uint16_t MFDERR_OUT_OF_RESOURCES = 7;
inline constexpr uint16_t MFDERR_INTERNAL_FAULT = 8;
inline constexpr uint16_t MFDERR_DEVICE_ERROR = 9;
inline constexpr uint16_t MFDERR_ABORT = 10;
inline constexpr uint16_t MFDERR_CAP_NOT_RECOGNIZED = 11;
inline constexpr uint16_t MFDERR_CAP_NOT_SUPPORTED = 12;
inline constexpr uint16_t MFDERR_CAP_READ_ONLY = 13;
inline constexpr uint16_t MFDERR_CAP_OVERFLOW = 14;
inline constexpr uint16_t MFDERR_STAT_NOT_RECOGNIZED = 15;
inline constexpr uint16_t MFDERR_STAT_NOT_SUPPORTED = 16;
inline constexpr uint16_t MFDERR_STAT_OVERFLOW = 17;
inline constexpr uint16_t MFDERR_FNC_NOT_SUPPORTED = 18;
inline constexpr uint16_t MFDERR_FNC_BUSY = 19;
inline constexpr uint16_t MFDERR_BUSY = 20;
inline constexpr uint16_t MFDERR_PARAM_NOT_RECOGNIZED = 21;
inline constexpr uint16_t MFDERR_PARAM_NOT_SUPPORTED = 22;
inline constexpr uint16_t MFDERR_PARAM_READ_ONLY = 23;
inline constexpr uint16_t MFDERR_PARAM_RANGE_ERROR = 24;
inline constexpr uint16_t MFDERR_PAGE_NESTING_FAULT = 25;
inline constexpr uint16_t MFDERR_DATA_FAULT = 26;
inline constexpr uint16_t MFDERR_DEVICE_OFF_LINE = 27;
inline constexpr uint16_t MFDERR_PRINTER_WARMUP = 28;
inline constexpr uint16_t MFDERR_DOOR_OPEN_OR_NO_CART = 29;
inline constexpr uint16_t MFDERR_NO_PAPER = 30;
inline constexpr uint16_t MFDERR_OUT_OF_TONER = 31;
inline constexpr uint16_t MFDERR_PAPER_JAM = 32;
inline constexpr uint16_t MFDERR_WRONG_PAPER_SIZE = 33;
inline constexpr uint16_t MFDERR_CASSETTE_ERROR = 34;
inline constexpr uint16_t MFDERR_GENERAL_PRINT_FAULT = 35;
inline constexpr uint16_t MFDERR_PAGE_TOO_LONG = 36;
inline constexpr uint16_t MFDERR_NO_FAX_RESPONSE = 37;
inline constexpr uint16_t MFDERR_GENERAL_FAX_FAULT = 38;
inline constexpr uint16_t MFDERR_SPEED_DIAL_FAULT = 39;
inline constexpr uint16_t MFDERR_SUB_ADDRESS_FAULT = 40;
inline constexpr uint16_t MFDERR_FAX_REJECTED = 41;
inline constexpr uint16_t MFDERR_FAX_MEMORY_FULL = 42;
inline constexpr uint16_t MFDERR_FAX_CLEARED = 43;
inline constexpr uint16_t MFDERR_DEVICE_REBOOTED = 44;
inline constexpr uint16_t MFDERR_PAGE_TOO_LARGE = 45;
inline constexpr uint16_t MFDERR_OUTPUT_TRAY_FULL = 46;
inline constexpr uint16_t MFDERR_COLORFAX_FAIL_REMOTE = 51;

// ---------------------------------------------------------------------------------------------
// Job types of MfdOpenDev (low 16 bits of its type argument).
inline constexpr uint32_t MFD_JOB_PRINT = 2;
inline constexpr uint32_t MFD_JOB_SCAN = 3;
inline constexpr uint32_t MFD_JOB_FAX_TX = 4;
inline constexpr uint32_t MFD_JOB_FAX_RX = 5;
inline constexpr uint32_t MFD_JOB_MANAGEMENT = 6;
inline constexpr uint32_t MFD_JOB_MONITOR = 7;
inline constexpr uint32_t MFD_JOB_FAX_LOG = 8;
inline constexpr uint32_t MFD_JOB_DEVICE_CONNECT = 9;

// ---------------------------------------------------------------------------------------------
// Event records written to the device's mailslots "\\.\mailslot\FaxEvent\<model>",
// "\\.\mailslot\Scanner\<model>" and "\\.\mailslot\Monitor\<model>" (blanks of the model name
// become backslashes). MfdEventRecord, 8 bytes, little-endian:
//   offset 0  u32  event type (below)
//   offset 4  u32  value: the device type, or the activity bits of attribute 1033
inline constexpr uint32_t kMfdEventRecordSize = 8;
namespace event_record {
inline constexpr size_t kType = 0;   // u32
inline constexpr size_t kValue = 4;  // u32
}  // namespace event_record
inline constexpr uint32_t SVSIF_EVENTTYPE_PROBE = 0;
inline constexpr uint32_t SVSIF_EVENTTYPE_RECEIVEFAX = 1;
inline constexpr uint32_t SVSIF_EVENTTYPE_FAXLOG = 2;
inline constexpr uint32_t SVSIF_EVENTTYPE_PUSHBUTTON = 3;
inline constexpr uint32_t SVSIF_EVENTTYPE_PRINTSTATUS = 4;
inline constexpr uint32_t SVSIF_EVENTTYPE_SCANNERSTATUS = 5;
inline constexpr uint32_t SVSIF_EVENTTYPE_MONITOR = 6;
inline constexpr uint32_t SVSIF_EVENTTYPE_OFFLINE = 7;
inline constexpr uint32_t SVSIF_EVENTTYPE_ONLINE = 8;
inline constexpr uint32_t SVSIF_EVENTTYPE_DISCONNECT = 9;
inline constexpr uint32_t SVSIF_EVENTTYPE_SHUTDOWN = 10;

// The window of the server objects told when a connected device disappears: message 1153 with
// wParam the device type and lParam the job object.
inline constexpr char kMfdSpecialWndClass[] = "SpecialWndClass";
inline constexpr uint32_t kMfdDeviceGoneMessage = 1153;

// ---------------------------------------------------------------------------------------------
// Attribute ids of the port's record (MfdAttrRecord) that MfdQueryDevCap of a monitor job reads.
inline constexpr uint16_t SVAID_DEVICE_ACTIVITY = 1033;
inline constexpr uint16_t SVAID_DEVICE_ERROR_FLAGS = 1036;
inline constexpr uint16_t SVAID_DEVICE_TYPE = 1045;
inline constexpr uint16_t SVAID_RCV_ACTIVITYID = 1325;
inline constexpr uint16_t SVAID_RCV_FILEID = 1326;
inline constexpr uint16_t SVAID_RCV_FIXEDPAGES = 1327;
inline constexpr uint16_t SVAID_FAXLOG_LIST = 1328;
inline constexpr uint16_t SVAID_SCAN_COUNTER = 1409;
inline constexpr uint16_t SVAID_INK_CARTRIDGE_TYPE = 1500;
inline constexpr uint16_t SVAID_SHEET_FEEDER_STATUS = 1501;
inline constexpr uint16_t SVAID_DEVICE_FLAGS = 1800;
inline constexpr uint16_t SVAID_MODEL_NAME = 1801;
inline constexpr uint16_t SVAID_PORT_NAME = 1802;
inline constexpr uint16_t SVAID_FAXUPLOAD_STATUS = 1811;
inline constexpr uint16_t SVAID_ADF_STATE = 6501;
inline constexpr uint16_t SVAID_ADF_CONDITION = 6502;
inline constexpr uint16_t SVAID_ADF_STATUS = 6503;
inline constexpr uint16_t SVAID_CASSETTE_COUNT = 10000;
inline constexpr uint16_t SVAID_CASSETTE_PAPER_SIZE = 10002;
inline constexpr uint16_t SVAID_PAPER_PRESENCE = 10003;
inline constexpr uint16_t SVAID_PRINTER_JAM = 10006;
inline constexpr uint16_t SVAID_CARTRIDGE = 10008;
inline constexpr uint16_t SVAID_ADF_PAPER_SIZE = 10009;
inline constexpr uint16_t SVAID_INK_STATUS = 10010;
inline constexpr uint16_t SVAID_PRINTER_COVER = 10013;
inline constexpr uint16_t SVAID_CASSETTE_ERROR = 10015;
inline constexpr uint16_t SVAID_PRINTER_ONLINE = 10016;
inline constexpr uint16_t SVAID_PRINT_MEMORY = 10027;
inline constexpr uint16_t SVAID_DISPLAY_LANGUAGE = 11015;
inline constexpr uint16_t SVAID_RSC_COUNTRY_ID = 11046;
inline constexpr uint16_t SVAID_RSC_DEV_STATUS_0 = 11153;  // fax status record, 76 bytes
inline constexpr uint16_t SVAID_RSC_DEV_STATUS_1 = 11154;  // print and copy status record, 76 bytes

// The fax log list (SVAID_FAXLOG_LIST): 30 entries of 195 bytes, little-endian;
// the fax log job hands them out one at a time.
namespace fax_log_entry {
inline constexpr size_t kSize = 195;
inline constexpr size_t kEntries = 30;
inline constexpr size_t kActivityId = 0;  // u16
inline constexpr size_t kNumber = 2;      // 121, zero-terminated
inline constexpr size_t kRemoteId = 123;  // 47, zero-terminated
inline constexpr size_t kRemoteIdSize = 47;
inline constexpr size_t kYear = 172;  // u16 each, two digits
inline constexpr size_t kMonth = 174;
inline constexpr size_t kDay = 176;
inline constexpr size_t kHour = 178;
inline constexpr size_t kMinute = 180;
inline constexpr size_t kUsage = 188;   // u32, seconds
inline constexpr size_t kResult = 192;  // byte, 0 success
inline constexpr size_t kPages = 193;   // u16
}  // namespace fax_log_entry

// Job parameter ids of MfdSetParam and MfdGetParam (and SVAID_ ids that jobs answer); each job
// answers the ids of its kind, any other with MFDERR_PARAM_NOT_RECOGNIZED.
inline constexpr uint16_t SVARMID_RETRIEVE_COUNTRY_CODE = 1;
inline constexpr uint16_t SVARMID_INK_CARTRIDGE = 5;
inline constexpr uint16_t SVARMID_MNGMT_SET_TIME = 10;
inline constexpr uint16_t SVARMID_DATA_FMT = 20;
inline constexpr uint16_t SVARMID_LAST_PAGE = 40;
inline constexpr uint16_t SVARMID_PAGE_RESOLUTION = 100;
inline constexpr uint16_t SVARMID_PAGE_SIZE = 101;
inline constexpr uint16_t SVARMID_PAGE_DATA_FMT = 103;
inline constexpr uint16_t SVARMID_PAGE_BFR_SIZE = 104;
inline constexpr uint16_t SVARMID_PAGE_HIGHT_PIXCEL = 107;
inline constexpr uint16_t SVARMID_FAX_PHONE_NO = 200;
inline constexpr uint16_t SVARMID_FAX_CONN_ID = 201;
inline constexpr uint16_t SVARMID_FAX_START_TIME = 202;
inline constexpr uint16_t SVARMID_FAX_USAGE_TIME = 203;
inline constexpr uint16_t SVARMID_FAX_SUB_ADDRESS = 205;
inline constexpr uint16_t SVARMID_FAX_SUB_FRAME = 206;
inline constexpr uint16_t SVARMID_FAX_SUCCESS_RCV = 207;
inline constexpr uint16_t SVARMID_FAX_USE_PREFIX = 208;
inline constexpr uint16_t SVARMID_FAX_PASSWORD = 209;
inline constexpr uint16_t SVARMID_FAX_SUCCESS_SEND = 210;
inline constexpr uint16_t SVARMID_SCAN_CONTRAST = 303;
inline constexpr uint16_t SVARMID_SCAN_INITIAL_X = 304;
inline constexpr uint16_t SVARMID_SCAN_INITIAL_Y = 305;
inline constexpr uint16_t SVARMID_SCAN_UNIT_TYPE = 309;
inline constexpr uint16_t SVARMID_DEVSCAN_PAGE_RESOLUTION_H = 400;
inline constexpr uint16_t SVARMID_DEVSCAN_PAGE_PIXEL_TYPE = 402;  // width; 408 is the height
inline constexpr uint16_t SVARMID_DEVSCAN_BRIGHTNESS = 404;
inline constexpr uint16_t SVARMID_DEVSCAN_AUTO_ADJUST = 406;
inline constexpr uint16_t SVARMID_DEVSCAN_PAGE_RESOLUTION_V = 407;
inline constexpr uint16_t SVARMID_MNGMT_COMMIT_SETTINGS = 512;
inline constexpr uint16_t SVARMID_MNGMT_SPEED_DIAL = 513;
inline constexpr uint16_t SVARMID_DEVICE_TYPE = 601;
inline constexpr uint16_t SVARMID_PAPER_STATUS = 602;
inline constexpr uint16_t SVARMID_COVER_STATUS = 603;
inline constexpr uint16_t SVAID_SEND_ACTIVITYID = 1810;
inline constexpr uint16_t SVAID_JOB_START = 5001;
inline constexpr uint16_t SVAID_JOB_END = 5002;
inline constexpr uint16_t SVAID_RSC_NUM_RETRIES = 11007;
inline constexpr uint16_t SVAID_RSC_WAIT_BETWEEN = 11008;

// The job status record of MfdQueryStatus kind 1001, 8 bytes, little-endian: u16 state, u16 error
// (an MFDERR_ code, 0 when none), u32 value.
inline constexpr uint16_t kMfdJobStatusKind = 1001;
inline constexpr uint16_t kMfdJobStatusSize = 8;
namespace job_status {
inline constexpr size_t kState = 0;  // u16, MJOBSTAT_
inline constexpr size_t kError = 2;  // u16, MFDERR_
inline constexpr size_t kValue = 4;  // u32
}  // namespace job_status
inline constexpr uint16_t MJOBSTAT_PENDING = 1;
inline constexpr uint16_t MJOBSTAT_COMPLETE = 2;
inline constexpr uint16_t MJOBSTAT_FAILURE = 3;

// Bits of SVAID_DEVICE_ERROR_FLAGS.
inline constexpr uint32_t PRINTER_PAPERJAM = 0x1;
inline constexpr uint32_t PRINTER_COVEROPEN = 0x2;
inline constexpr uint32_t PRINTER_INKOUT = 0x4;
inline constexpr uint32_t PRINTER_NOCARTRIDGE = 0x8;
inline constexpr uint32_t SCANNER_PAPERJAM = 0x10;
inline constexpr uint32_t SCANNER_COVEROPEN = 0x20;
inline constexpr uint32_t PRINTER_PAPEROUT = 0x40;
inline constexpr uint32_t SCANNER_BUTTON_PUSHED = 0x80;
inline constexpr uint32_t SCANNER_TOOLONG = 0x100;
inline constexpr uint32_t PRINTER_ONE_COLOUR_EMPTY = 0x200;
inline constexpr uint32_t PRINTER_INKOUT_UNKNOWN = 0x400;

// Device status records (11153, 11154): u32 function, u32 status, u32 page, 32-byte first text,
// 32-byte second text; 76 bytes, little-endian.
inline constexpr uint32_t kMfdDeviceStatusSize = 76;
namespace device_status {
inline constexpr size_t kFunction = 0;     // u32, DEV_FUNC_
inline constexpr size_t kStatus = 4;       // u32, STATUS_
inline constexpr size_t kPage = 8;         // u32
inline constexpr size_t kFirstText = 12;   // 32 bytes
inline constexpr size_t kSecondText = 44;  // 32 bytes
inline constexpr size_t kTextSize = 32;
}  // namespace device_status
inline constexpr uint32_t DEV_FUNC_RASTER_PRINT = 1;
inline constexpr uint32_t DEV_FUNC_SEND_FAX = 4;
inline constexpr uint32_t DEV_FUNC_RECV_FAX = 8;
inline constexpr uint32_t DEV_FUNC_LOCAL_PHOTOPRINT = 0x2000000;
inline constexpr uint32_t DEV_FUNC_LOCAL_SEND_FAX = 0x4000000;
inline constexpr uint32_t DEV_FUNC_LOCAL_PRINT = 0x8000000;
inline constexpr uint32_t DEV_FUNC_COPY = 0x10000000;
inline constexpr uint32_t STATUS_IDLE = 0;
inline constexpr uint32_t STATUS_STARTING = 1;
inline constexpr uint32_t STATUS_IN_PROGRESS = 2;
inline constexpr uint32_t STATUS_SUCCESS = 3;
inline constexpr uint32_t STATUS_FAILURE = 4;
inline constexpr uint32_t STATUS_TX_WAIT_CONNECT = 10;
inline constexpr uint32_t STATUS_TX_REDIAL = 11;

extern "C" {

// 110: creates the registration tables and the library's lock, then NexaInitialize's result
// (6 when a table cannot be made).
uint16_t MfdInitialize();
// 120: releases every per-port object left and the tables; NexaShutdown's result.
uint16_t MfdShutdown();
// 130: creates a job of `type` on `portName` and opens it; *job receives it on 0 only. 5 for a
// null port name or an unknown type, 6 out of memory, else the open's code. deviceType is in and
// out; modelName is a 128-byte buffer (read by the connect job, filled by the others); aux is
// passed on to the device open (connect job) or points at a u32 that receives 0 (the others).
uint16_t MfdOpenDev(const char* portName, uint32_t type, MfdDevice** job, uint16_t* deviceType, char* modelName,
                    uintptr_t aux);
// 140: closes the job with reason (non-zero: the connect job announces the device's end) and
// destroys it; always 0.
uint16_t MfdCloseDev(MfdDevice* job, uint32_t reason);
// 150 to 240: the job's operations; 18 for an operation the job's kind does not serve.
uint16_t MfdQueryDevCap(MfdDevice* job, uint16_t id, void* buffer, uint16_t length, uint16_t* returned);
uint16_t MfdSetDevCap(MfdDevice* job, uint16_t id, const void* buffer, uint16_t length);
uint16_t MfdQueryStatus(MfdDevice* job, uint16_t statusId, void* buffer, uint16_t length, uint16_t* returned);
uint16_t MfdSetParam(MfdDevice* job, uint16_t id, const void* value, uint32_t length);
uint16_t MfdGetParam(MfdDevice* job, uint16_t id, void* buffer, uint32_t length);
uint16_t MfdStartPage(MfdDevice* job);
uint16_t MfdEndPage(MfdDevice* job);
uint16_t MfdTransferData(MfdDevice* job, SvBaseZCBuffer* ring);
uint16_t MfdAbortJob(MfdDevice* job);
// operation 1 adds (value, context) to the job kind's hook list (value 0: 5; a full list of 10:
// 24), 0 empties it.
uint16_t MfdEventFunc(MfdDevice* job, uint16_t operation, uint32_t value, uint32_t context);

}  // extern "C"
