// The Windows 9x fax bridge (svfax9x's body, `svfax9x_bridge`, a static library so that its
// tests reach the window directly): the hidden window the 16-bit fax printer driver drives with
// WM_COPYDATA records and messages, the page-job calls through svpages, and the send of the
// document packet to the fax redirector.
#pragma once

#include <cstdint>
#include <string>

#include "plat/window.h"

namespace fax9x {

inline constexpr char kWindowClass[] = "SvFax9x";

// WM_COPYDATA's record; in the process only (the driver's sends arrive as the window's own).
struct CopyData {
  uintptr_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};

inline constexpr uint32_t kJobHeaderSize = 480;
inline constexpr uint32_t kPageInfoSize = 32;

// The messages of the driver.
inline constexpr plat::UINT kSend = 1124;
inline constexpr plat::UINT kSendState = 1125;
inline constexpr plat::UINT kLoadPages = 1224;
inline constexpr plat::UINT kUnloadPages = 1225;
inline constexpr plat::UINT kDeleteJob = 1226;
inline constexpr plat::UINT kCreateJob = 1227;
inline constexpr plat::UINT kOpenJob = 1228;
inline constexpr plat::UINT kCloseJob = 1229;
inline constexpr plat::UINT kOpenPage = 1230;
inline constexpr plat::UINT kWritePage = 1231;
inline constexpr plat::UINT kClosePage = 1232;
inline constexpr plat::UINT kView = 1324;
inline constexpr plat::UINT kHelp = 1424;
inline constexpr plat::UINT kAbout = 1425;

// Registers the class and creates the hidden window titled with the command line; 0 when it
// cannot.
plat::HWND createBridgeWindow(const std::string& commandLine);
// Ends the bridge's state (the send thread joined, svpages freed).
void resetBridge();

}  // namespace fax9x
