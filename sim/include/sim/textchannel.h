// The text-command channel: the device's store of messages for the host and its answers to the
// host's text commands.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Queues;
class EventRecord;

class TextChannel {
 public:
  TextChannel(Queues& queues, EventRecord& events) : m_queues(queues), m_events(events) {}

  // Posts a message ("OprPrinterJam=Jam;") to the host: it goes into the device-to-host queue
  // and the event record reports a device status change.
  void postMessage(std::string_view message);
  // The device's answer to a query "Keyword=?;": its stored state, e.g. "NoJam" for
  // "OprPrinterJam". Keywords without a state answer nothing.
  std::map<std::string, std::string, std::less<>> states{{"OprPrinterJam", "NoJam"},
                                                         {"OprPrinterOnline", "Online"},
                                                         {"OprCover", "Printer,Close"},
                                                         {"DispLanguage", "English"},
                                                         {"Destination", "USA"}};
  // Every text command the host sent, one entry per command.
  std::vector<std::string> received;

  // The host's bytes from the text-command queue.
  void consume(std::string_view bytes);

 private:
  Queues& m_queues;
  EventRecord& m_events;
  std::string m_partial;
};

}  // namespace sim
