// The fax unit: activities with their 416-byte records, sending from the host, polling, the
// receive mode and what the device reports about received faxes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct Activity {
  uint16_t id = 0;
  std::string remoteNumber;
  std::string remoteId;
  std::string secondRemoteId;
  std::string subAddress;
  uint16_t usageSeconds = 0;
  std::string dateTime = "0601011200";  // yymmddhhmm
  uint16_t pages = 0;
  uint8_t result = 0;      // 0 success
  uint16_t endCode = 0;    // big-endian at offset 251 when the result is a failure
  bool sending = false;    // a send from the host
  uint16_t sendState = 0;  // 2, 4, 8 in progress, 100h complete, 101h failed
  uint16_t sendValue = 0;
  bool pollState = false;

  // The 416-byte record of the activity-information command.
  std::array<uint8_t, 416> record() const;
};

class FaxUnit {
 public:
  std::map<uint16_t, Activity> activities;
  uint16_t nextActivityId = 1;
  uint16_t lastActivityId = 0;  // answered by the activity-id command
  uint8_t receiveMode = 0;
  bool lineInUse = false;
  std::vector<uint8_t> lastDialRecord;  // the dial record of the last send or poll
  // The pages the host sent, each whole, and the data-end byte of every image-data block.
  std::vector<std::vector<uint8_t>> sentPages;
  std::vector<uint8_t> sentEndBytes;
  std::vector<uint8_t> designatedDial;
  struct DocType {
    uint16_t x3 = 0;
    uint8_t x5 = 0, x6 = 0;
  } docType;

  // What the receive-information command reports.
  struct ReceiveInfo {
    uint16_t status = 0;  // 1 or 2 when a received fax waits
    uint8_t r2 = 0;
    uint16_t fileId = 0;
    uint8_t fixedFile = 0;
    uint16_t activityId = 0;
  } receiveInfo;

  Activity& newActivity();
};

}  // namespace sim
