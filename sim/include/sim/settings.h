// The device's settings store and its text protocol over the settings queues: two-letter tags
// with values, commands ending in CR LF, answers closed by the end mark 0Ch 04h.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Queues;

class SettingsStore {
 public:
  explicit SettingsStore(Queues& queues);

  // Values by tag: "KT" fax number, "KN" station id, "US" 320 flags, "UM" 120 and "UN" 400
  // hexadecimal digits, "UP" PBX prefix, and so on.
  std::map<std::string, std::string, std::less<>> values;
  struct SpeedDial {
    std::string number;  // "DI"/"GI" value: two digits, or "*" and three digits
    std::string target;  // "DT" fax number or "GT" members
    std::string name;    // "DN"/"GN"
  };
  std::vector<SpeedDial> individuals;
  std::vector<SpeedDial> groups;
  // Every command line the host sent.
  std::vector<std::string> received;
  // Answers that replace the store's own for a read command ("UD", ...), sent as they stand.
  std::map<std::string, std::string, std::less<>> replies;

  void consume(std::string_view bytes);

 private:
  void runLine(std::string_view line);
  void answer(const std::string& text);

  Queues& m_queues;
  std::string m_partial;
};

}  // namespace sim
