// The text-command channel: commands from the host ("Keyword=value;"), answers to queries and
// the messages the device posts.
#include "sim/textchannel.h"

#include "sim/events.h"
#include "sim/queues.h"

namespace sim {

void TextChannel::postMessage(std::string_view message) {
  m_queues.post(queue_id::kMflRx, std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  m_events.raise(EventRecord::kStatusByte, EventRecord::kStatusChanged);
}

void TextChannel::consume(std::string_view bytes) {
  m_partial.append(bytes);
  size_t end;
  while ((end = m_partial.find(';')) != std::string::npos) {
    std::string cmd = m_partial.substr(0, end + 1);
    m_partial.erase(0, end + 1);
    received.push_back(cmd);
    // "Keyword=?;" asks for a state; "Keyword=value;" sets it.
    const size_t eq = cmd.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = cmd.substr(0, eq);
    const std::string value = cmd.substr(eq + 1, cmd.size() - eq - 2);
    if (value == "?") {
      auto it = states.find(key);
      if (it != states.end())
        postMessage(key + "=" + it->second + ";");
    } else {
      states[key] = value;
    }
  }
}

}  // namespace sim
