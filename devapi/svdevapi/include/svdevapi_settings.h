// The device's setting items (read with MfdQueryDevCap and written with MfdSetDevCap on a
// management job) and the 218-byte speed-dial entry of item SVAID_RSC_SPEED_DIAL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svdevapi.h"

// Type B items are one byte (0 or 1), D items a little-endian u32, S items zero-terminated text
// of the size given, R a record.
inline constexpr uint16_t SVAID_RSC_FAX_NO = 11003;           // S 129
inline constexpr uint16_t SVAID_RSC_STATION_ID = 11004;       // S 31
inline constexpr uint16_t SVAID_RSC_LINE_TYPE = 11005;        // B
inline constexpr uint16_t SVAID_RSC_OFFHOOK_ALARM = 11011;    // B
inline constexpr uint16_t SVAID_RSC_ALARM_VOL = 11012;        // D
inline constexpr uint16_t SVAID_RSC_KEYPAD_VOL = 11013;       // D
inline constexpr uint16_t SVAID_RSC_DATE_FORMAT = 11014;      // D
inline constexpr uint16_t SVAID_RSC_DISPLAY_LANG = 11015;     // D
inline constexpr uint16_t SVAID_RSC_SEND_SPEED = 11018;       // D
inline constexpr uint16_t SVAID_RSC_PAUSE_DUR = 11019;        // D
inline constexpr uint16_t SVAID_RSC_SEND_ERROR_CORR = 11020;  // B
inline constexpr uint16_t SVAID_RSC_AUTOSTART = 11021;        // B
inline constexpr uint16_t SVAID_RSC_HEADING_POS = 11022;      // B
inline constexpr uint16_t SVAID_RSC_HEADING_MARK = 11023;     // B
inline constexpr uint16_t SVAID_RSC_REDUCE_TO_FIT = 11027;    // B
inline constexpr uint16_t SVAID_RSC_OUT_OF_PAPER = 11029;     // B
inline constexpr uint16_t SVAID_RSC_RECV_SPEED = 11031;       // D
inline constexpr uint16_t SVAID_RSC_RECV_ERROR_CORR = 11032;  // B
inline constexpr uint16_t SVAID_RSC_MODE = 11034;             // B
inline constexpr uint16_t SVAID_RSC_AUTO_RINGTIME = 11035;    // D
inline constexpr uint16_t SVAID_RSC_MANUAL_ANSWER = 11036;    // D
inline constexpr uint16_t SVAID_RSC_ID_NUMBER = 11037;        // D
inline constexpr uint16_t SVAID_RSC_SEND_REPORT = 11038;      // D
inline constexpr uint16_t SVAID_RSC_INCLUDE_IMAGE = 11039;    // B
inline constexpr uint16_t SVAID_RSC_RECV_REPORT = 11040;      // D
inline constexpr uint16_t SVAID_RSC_ACTIVITY_REPORT = 11041;  // B
inline constexpr uint16_t SVAID_RSC_SPEED_DIAL = 11044;       // R 218, SpeedDialEntry
inline constexpr uint16_t SVAID_RSC_DIALSPEED = 11047;        // B
inline constexpr uint16_t SVAID_RSC_CALL_VOL = 11100;         // D
inline constexpr uint16_t SVAID_RSC_LINE_VOL = 11101;         // D
inline constexpr uint16_t SVAID_RSC_COMP_ON_MODE = 11102;     // D
inline constexpr uint16_t SVAID_RSC_COMP_OFF_MODE = 11103;    // D
inline constexpr uint16_t SVAID_RSC_ANSWER_MODE = 11104;      // D
inline constexpr uint16_t SVAID_RSC_ANSRING_COUNT = 11105;    // D
inline constexpr uint16_t SVAID_RSC_AUDIBLE = 11106;          // B
inline constexpr uint16_t SVAID_RSC_CONTRAST = 11107;         // D
inline constexpr uint16_t SVAID_RSC_RING_TONE = 11108;        // B
inline constexpr uint16_t SVAID_RSC_RINGFT_START = 11109;     // D
inline constexpr uint16_t SVAID_RSC_RINGFT_TIME = 11110;      // D
inline constexpr uint16_t SVAID_RSC_FT_SWACT = 11114;         // B
inline constexpr uint16_t SVAID_RSC_RX_SAVETONER = 11115;     // D
inline constexpr uint16_t SVAID_RSC_PBX_SETTING = 11137;      // D
inline constexpr uint16_t SVAID_RSC_RKEY_SETTING = 11138;     // B
inline constexpr uint16_t SVAID_RSC_MEKEY_SETTING = 11139;    // B
inline constexpr uint16_t SVAID_RSC_LOCK_PHONE_PSWD = 11140;  // D (16 bits)
inline constexpr uint16_t SVAID_RSC_LOCK_PHONE = 11141;       // B
inline constexpr uint16_t SVAID_RSC_PAPER_SIZE = 11142;       // D
inline constexpr uint16_t SVAID_RSC_TTI_HEADING = 11143;      // B
inline constexpr uint16_t SVAID_RSC_REDUCE = 11144;           // B
inline constexpr uint16_t SVAID_RSC_MEKEY_ACCS_CODE = 11149;  // S 21
inline constexpr uint16_t SVAID_RSC_MEKEY_ID_CODE = 11150;    // S 21
inline constexpr uint16_t SVAID_RSC_PBX_PREFIX = 11151;       // S 21
inline constexpr uint16_t SVAID_RSC_BOTTOM_MARGIN = 11161;    // B
inline constexpr uint16_t SVAID_RSC_COLOR_RX = 11162;         // B
inline constexpr uint16_t SVAID_RSC_PHOTO_INK_PRINT = 11166;  // B
inline constexpr uint16_t SVAID_RSC_COLOR_DIRECT_TX = 11167;  // B
inline constexpr uint16_t SVAID_RSC_SILENT_PRINT = 11168;     // B
inline constexpr uint16_t SVAID_RSC_NON_FRAME_RATIO = 11169;  // B
inline constexpr uint16_t SVAID_RSC_DRPD_SELECT = 11180;      // D
inline constexpr uint16_t SVAID_RSC_MEDIA_TYPE = 11181;       // D

// SpeedDialEntry: 218 bytes, little-endian, the same in the device API, in the item and in the
// device-setup dialogs. The caller of an upload or download fills kind and slot.
inline constexpr size_t kSpeedDialEntrySize = 218;
namespace speed_dial {
inline constexpr size_t kKind = 0;          // 0 one-touch, 1 coded
inline constexpr size_t kSlot = 1;          // one-touch 0 to 12, coded 0 to 100
inline constexpr size_t kType = 2;          // 0 empty, 1 individual, 2 group
inline constexpr size_t kName = 3;          // 48, zero-terminated, host code page
inline constexpr size_t kNumber = 51;       // individual: 121, zero-terminated
inline constexpr size_t kMemberCount = 51;  // group: u16
inline constexpr size_t kMembers = 53;      // group: 165 bytes, one-touch n as n, coded n as 0x80 + n
inline constexpr size_t kUsePrefix = 172;   // individual: u32
inline constexpr size_t kSubAddress = 176;  // individual: 21, zero-terminated
inline constexpr size_t kPassword = 197;    // individual: 21, zero-terminated
inline constexpr size_t kNameSize = 48, kNumberSize = 121, kMembersSize = 165, kSubAddressSize = 21;
inline constexpr uint8_t kOneTouch = 0, kCoded = 1;
inline constexpr uint8_t kEmpty = 0, kIndividual = 1, kGroup = 2;
inline constexpr size_t kOneTouchSlots = 13, kCodedSlots = 101;
}  // namespace speed_dial
