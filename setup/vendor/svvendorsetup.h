// svvendorsetup: the vendor setup and device co-installer that the suite's printer INF files
// name. When the system installs the printer driver by itself, these entries start the suite's
// own setup program from the installation image; on Windows 9x a second pair starts the image's
// setup program and repairs the device's registry entries after the printer install.
#pragma once

#include <cstdint>

#include "plat/setupapi.h"

extern "C" {

// The vendor setup entry (window, instance, command line, show state; all ignored): starts the
// suite's setup from the installation image unless a setup is at work already.
void SvmVendorSetup(void* window, void* instance, const char* commandLine, int show);
void SvmVendorSetup2K(void* window, void* instance, const char* commandLine, int show);
// The device co-installer: after DIF_INSTALLDEVICE has succeeded, starts the suite's setup from
// the image near the driver's INF file (or on the drives). Never fails the install.
uint32_t SvmCoInstaller(uint32_t installFunction, plat::HDEVINFO list, plat::SpDevinfoData* devInfo,
                        plat::CoInstallerContextData* context);
// Windows 9x: "<mark> [folder]": finds setup.exe with svmaster.ini, marks the install as started
// by plug and play and starts it.
void SvmVendorInstaller(void* window, void* instance, const char* commandLine, int show);
// Windows 9x: "<device key>": deletes the temporary INF and repairs the device's entries; 0 when
// the device was fixed or no key was given, 1 when nothing changed.
uint32_t SvmVendorInstaller2(void* window, void* instance, const char* commandLine, int show);
// 2, 1, -1, -2: highest, above normal, below normal, lowest; anything else normal. 1 when set.
int32_t SvmSetThreadPriority(int32_t code);
int32_t SvmGetThreadPriority();

}  // extern "C"
