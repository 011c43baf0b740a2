// The settings store's text protocol: two-letter tags, values up to CR LF, the end mark 0Ch 04h
// after a command or an answer.
#include "sim/settings.h"

#include "sim/queues.h"

namespace sim {

namespace {
constexpr std::string_view kEndMark = "\x0C\x04";
constexpr std::string_view kLineEnd = "\r\n";

// Positions marked '*' (or "**", "****") leave the stored value as it is.
std::string merge(const std::string& stored, std::string_view incoming) {
  std::string out = stored;
  if (out.size() < incoming.size())
    out.resize(incoming.size(), '0');
  for (size_t i = 0; i < incoming.size(); ++i)
    if (incoming[i] != '*')
      out[i] = incoming[i];
  return out;
}
}  // namespace

SettingsStore::SettingsStore(Queues& queues) : m_queues(queues) {
  values["KT"] = "";
  values["KN"] = "";
  values["US"] = std::string(320, '0');
  values["UM"] = std::string(120, '0');
  values["UN"] = std::string(400, '0');
  values["UP"] = std::string(20, ' ');
  values["ST"] = "01";  // the country code: USA
}

void SettingsStore::consume(std::string_view bytes) {
  m_partial.append(bytes);
  size_t end;
  while ((end = m_partial.find(kLineEnd)) != std::string::npos) {
    std::string line = m_partial.substr(0, end);
    m_partial.erase(0, end + kLineEnd.size());
    if (m_partial.compare(0, kEndMark.size(), kEndMark) == 0)
      m_partial.erase(0, kEndMark.size());
    // An end mark may also stand before the next line of a batch.
    while (line.compare(0, kEndMark.size(), kEndMark) == 0)
      line.erase(0, kEndMark.size());
    if (!line.empty())
      runLine(line);
  }
}

void SettingsStore::runLine(std::string_view line) {
  received.emplace_back(line);
  const std::string tag(line.substr(0, 2));
  const std::string_view value = line.size() > 2 ? line.substr(2) : std::string_view{};
  auto joined = [](std::initializer_list<std::pair<const char*, const std::string*>> parts) {
    std::string s;
    for (const auto& [t, v] : parts)
      s += std::string(t) + *v + "\r\n";
    return s;
  };
  if (auto r = replies.find(tag); r != replies.end()) {
    m_queues.post(queue_id::kRmdRx, std::span(reinterpret_cast<const uint8_t*>(r->second.data()), r->second.size()));
  } else if (tag == "KD") {
    answer(joined({{"KT", &values["KT"]}, {"KN", &values["KN"]}}));
  } else if (tag == "UD") {
    answer(joined({{"US", &values["US"]}, {"UM", &values["UM"]}, {"UN", &values["UN"]}, {"UP", &values["UP"]}}));
  } else if (tag == "SD") {
    std::string s;
    for (const auto& [k, v] : values)
      if (k.size() == 2 && k[0] == 'S')
        s += k + v + "\r\n";
    answer(s);
  } else if (tag == "DD" || tag == "GD") {
    const bool group = tag == "GD";
    std::string s;
    for (const auto& e : group ? groups : individuals)
      s += std::string(group ? "GI" : "DI") + e.number + "\r\n" + (group ? "GT" : "DT") + e.target + "\r\n" +
           (group ? "GN" : "DN") + e.name + "\r\n";
    answer(s);
  } else if (tag == "MT") {
    individuals.clear();
    groups.clear();
  } else if (tag == "DI" || tag == "GI") {
    (tag == "DI" ? individuals : groups).push_back({std::string(value), "", ""});
  } else if ((tag == "DT" || tag == "GT") && !(tag == "DT" ? individuals : groups).empty()) {
    (tag == "DT" ? individuals : groups).back().target = std::string(value);
  } else if ((tag == "DN" || tag == "GN") && !(tag == "DN" ? individuals : groups).empty()) {
    (tag == "DN" ? individuals : groups).back().name = std::string(value);
  } else if (tag == "US" || tag == "UM" || tag == "UN") {
    values[tag] = merge(values[tag], value);
  } else {
    values[tag] = std::string(value);
  }
}

void SettingsStore::answer(const std::string& text) {
  std::string s = text;
  s += kEndMark;
  m_queues.post(queue_id::kRmdRx, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace sim
