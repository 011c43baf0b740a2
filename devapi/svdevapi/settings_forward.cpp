// The device object's settings operations while the suite makes no settings object for a port:
// a job attaches nothing, and every forwarder answers 0 with the buffer left untouched.
#include "devapi.h"

namespace mfd {

uint16_t MfdDevice::attachRmd() { return MFD_OK; }
void MfdDevice::releaseRmd() { releaseEntry(Table::Rmd, m_rmdEntry); }
uint16_t MfdDevice::readSettingItem(uint16_t, void*, uint16_t, uint16_t*) { return MFD_OK; }
uint16_t MfdDevice::writeSettingItem(uint16_t, const void*, uint16_t) { return MFD_OK; }
uint16_t MfdDevice::commitSettings() { return MFD_OK; }
uint16_t MfdDevice::speedDialBegin() { return MFD_OK; }
uint16_t MfdDevice::speedDialSend() { return MFD_OK; }
uint16_t MfdDevice::speedDialEnd() { return MFD_OK; }
uint16_t MfdDevice::setDeviceClock() { return MFD_OK; }
uint16_t MfdDevice::retrieveSettings() { return MFD_OK; }

}  // namespace mfd
