// The viewer's command lines and DDE execute strings: the tokens of a line and the switches they
// set, the association switch's flags, and the execute strings "[name(argument)]" with the file
// names of an open command. Both come from outside the process and are bounded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

// The longest command line taken (the platform's own limit); a longer one is refused whole.
inline constexpr size_t kMaxCommandLine = 32767;
// The longest DDE execute string taken: a command line and its frame "[cmd-line(...)]".
inline constexpr size_t kMaxDdeExecute = kMaxCommandLine + 16;
// The longest name a DDE execute string may carry; a longer one is not processed.
inline constexpr size_t kMaxDdeName = 31;

// What a whole line asks for before it is cut into tokens.
enum class WholeLine : uint8_t { kTokens, kDde, kKill, kSetAssoc, kUninstall };
// "/dde", "/kill" and "/uninstall" in any case; "/setassoc" at the start, in this case only.
WholeLine ClassifyWholeLine(std::string_view line);
// The association run's flags: 1 without a ':'; else bit 0 unless ":auto", bit 1 for ":unused",
// bit 2 for ":all", searched after the first ':'.
uint32_t SetAssocFlagsOf(std::string_view line);

// The tokens of a line: blanks skipped, a quoted token to the next quote (consumed), any other to
// the next blank or quote (which opens the next token).
std::vector<std::string> TokenizeCommandLine(std::string_view line);

// The switches of a token list and the names left.
struct CommandLineRequest {
  bool print = false;
  bool noDialog = false;
  bool fullScreen = false;
  bool noEdit = false;
  bool deleteAfterView = false;
  std::vector<std::string> names;
};
CommandLineRequest ParseCommandLine(std::string_view line);

// An execute string "[name(argument)]": the name between the first '[' and the first '(', the
// argument to the last ')'. Nothing for a string without them, with a name over kMaxDdeName
// characters, an empty argument or more than kMaxDdeExecute bytes.
struct DdeExecute {
  std::string name;
  std::string argument;
};
std::optional<DdeExecute> ParseDdeExecute(std::string_view data);

enum class DdeVerb : uint8_t { kCmdLine, kEdit, kOpen, kOther };
// "cmd-line" and "edit" whole and in any case; "open" as the first four characters, this case.
DdeVerb ClassifyDdeVerb(std::string_view name);
// The open command's names, each in double quotes; empty quoted names are left out and a missing
// closing quote ends the list.
std::vector<std::string> DdeOpenNames(std::string_view argument);
// The open command's adding rule from the options' start-up mode and the words of its name
// ("-add", "-noadd", the latter deciding).
bool DdeOpenAdds(std::string_view name, uint32_t startupMode);

}  // namespace viewer
