// The user interface of a headless machine; for now message boxes (also those sent to another
// session), recorded and answered by a script so that no test can wait on one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/window.h"

namespace plat {

// MessageBox styles: the buttons in the low four bits, then icon, default button and modality.
namespace mb {
inline constexpr uint32_t kOk = 0x0;
inline constexpr uint32_t kOkCancel = 0x1;
inline constexpr uint32_t kAbortRetryIgnore = 0x2;
inline constexpr uint32_t kYesNoCancel = 0x3;
inline constexpr uint32_t kYesNo = 0x4;
inline constexpr uint32_t kRetryCancel = 0x5;
inline constexpr uint32_t kIconHand = 0x10;
inline constexpr uint32_t kIconQuestion = 0x20;
inline constexpr uint32_t kIconExclamation = 0x30;
inline constexpr uint32_t kIconAsterisk = 0x40;
inline constexpr uint32_t kDefButton1 = 0x000;
inline constexpr uint32_t kDefButton2 = 0x100;
inline constexpr uint32_t kDefButton3 = 0x200;
inline constexpr uint32_t kDefButton4 = 0x300;
inline constexpr uint32_t kSystemModal = 0x1000;
inline constexpr uint32_t kTaskModal = 0x2000;
inline constexpr uint32_t kSetForeground = 0x10000;
inline constexpr uint32_t kTopmost = 0x40000;
inline constexpr uint32_t kServiceNotification = 0x200000;
}  // namespace mb

// The answers of a message box.
namespace idc {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kAbort = 3;
inline constexpr int kRetry = 4;
inline constexpr int kIgnore = 5;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace idc

// Shows a message box: records it for the machine and returns the next scripted answer; with no
// script, the button the user presses where the process shows its windows on a display (the
// front end of ui_model.h), else the style's default button. A null caption reads "Error", as on the
// platform. 0 with ERROR_INVALID_PARAMETER for a style whose button bits name no button set.
int MessageBox(HWND owner, const char* text, const char* caption, uint32_t style);

// The answers of WTSSendMessage beside the buttons': no answer within the time-out, and a box
// not waited for.
inline constexpr int kIdTimeout = 32000;
inline constexpr int kIdAsync = 32001;

// WTSSendMessage: a message box shown in a session of the machine (the console's or another
// one), whatever session the caller runs in. It is recorded and answered as MessageBox is, by
// the same script, with the target session in its record; the time-out (seconds, 0: none)
// never runs out, since a scripted or default answer comes at once. With wait false the box is
// recorded and *response is kIdAsync. False with ERROR_INVALID_PARAMETER for a session the
// machine does not have, a null response or a style that names no button set.
bool WTSSendMessage(uint32_t sessionId, const char* title, const char* message, uint32_t style, uint32_t timeoutSeconds,
                    int* response, bool wait);

struct MessageBoxRecord {
  uint32_t processId = 0;
  HWND owner = 0;
  std::string text;
  std::string caption;
  uint32_t style = 0;
  int answer = 0;
  uint32_t session = 0;  // where the box was shown: the caller's session, or WTSSendMessage's
  bool operator==(const MessageBoxRecord&) const = default;
};

// For tests, machine-wide (boxes shown by any process of the machine count):
// answers for the next message boxes, in order, after those already queued;
void scriptMessageBoxAnswers(const std::vector<int>& answers);
// every message box shown so far, oldest first;
std::vector<MessageBoxRecord> messageBoxLog();
// forgets the log and the answers not yet used.
void resetMessageBoxes();

// MessageBeep: a headless machine has no speaker, so the beeps of this process are counted (the
// type is the sound's, 0 the default beep). True always.
bool MessageBeep(uint32_t type);
uint32_t beepCount();

}  // namespace plat
