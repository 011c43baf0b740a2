// The viewer's command lines and DDE execute strings taken apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/command_line.h"

namespace {

using namespace viewer;
using Names = std::vector<std::string>;

// Letter case does not matter, but the whole line must match: "/kill now" falls back to tokens,
// and so does "/SETASSOC" without a colon and an argument.
TEST(CommandLine, WholeLinesAndTheAssociationFlags) {
  struct Case {
    const char* line;
    WholeLine kind;
  } cases[] = {{"/dde", WholeLine::kDde},
               {"/DDE", WholeLine::kDde},
               {"/Kill", WholeLine::kKill},
               {"/kill now", WholeLine::kTokens},
               {"/UNINSTALL", WholeLine::kUninstall},
               {"/setassoc:all", WholeLine::kSetAssoc},
               {"/SETASSOC", WholeLine::kTokens},
               {"", WholeLine::kTokens}};
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyWholeLine(c.line), c.kind) << c.line;
  // The values add up from bits: 1 unless ":auto" is given, 2 for ":unused" and 4 for ":all". So
  // "/setassoc:all" is 1 + 4 = 5, and "/setassoc:auto:all" is 4.
  struct Flags {
    const char* line;
    uint32_t flags;
  } flags[] = {{"/setassoc", 1},          {"/setassoc:auto", 0}, {"/setassoc:unused", 3},
               {"/setassoc:auto:all", 4}, {"/setassoc:all", 5},  {"/setassoc:auto:unused", 2}};
  for (const Flags& f : flags)
    EXPECT_EQ(SetAssocFlagsOf(f.line), f.flags) << f.line;
}

// Blanks between tokens vanish, yet a quoted empty string still counts as a token.
TEST(CommandLine, TokensAndSwitches) {
  struct Case {
    const char* line;
    Names tokens;
  } cases[] = {
      {"  a.jpg  b.jpg ", {"a.jpg", "b.jpg"}},
      {"\"C:\\My Pictures\\a b.jpg\" c", {"C:\\My Pictures\\a b.jpg", "c"}},
      {"x\"y z\"w", {"x", "y z", "w"}},  // a quote ends a token and opens the next
      {"\"open to the end", {"open to the end"}},
      {"\"\" a", {"", "a"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TokenizeCommandLine(c.line), c.tokens) << c.line;

  // Switches may stand before, between or after names, in mixed case; the names keep their order.
  const CommandLineRequest r = ParseCommandLine("/NoEdit /delete \"C:\\t\\page.pgj\" /FullScreen /p! x");
  EXPECT_TRUE(r.noEdit && r.deleteAfterView && r.fullScreen && r.print && r.noDialog);
  EXPECT_EQ(r.names, (Names{"C:\\t\\page.pgj", "x"}));
  // Only the form with the exclamation mark turns the dialog off; plain "/p" leaves it on.
  EXPECT_FALSE(ParseCommandLine("/p a").noDialog);
  // A line longer than the platform's is refused whole.
  EXPECT_TRUE(ParseCommandLine(std::string(kMaxCommandLine + 1, 'a')).names.empty());
}

// The verb may have at most 31 characters, so 32 are refused. The string with the embedded zero is
// built with its length, 15, since the constructor would otherwise stop at the zero and the junk
// would never reach the parser.
TEST(DdeExecute, NamesArgumentsAndMalformedStrings) {
  struct Case {
    std::string data;
    bool parsed;
    const char* name;
    const char* argument;
  } cases[] = {
      {"[cmd-line(/kill)]", true, "cmd-line", "/kill"},
      {"[open(\"a.jpg\")]", true, "open", "\"a.jpg\""},
      {"[open(f(1).jpg)]", true, "open", "f(1).jpg"},  // to the last ')'
      {"[open(x)]", true, "open", "x"},                // one character is an argument
      {"[open()]", false, "", ""},                     // an empty one is not
      {"open(x)", false, "", ""},
      {"[open x]", false, "", ""},
      {"[open(x]", false, "", ""},
      {"[" + std::string(32, 'n') + "(x)]", false, "", ""},
      {"[" + std::string(31, 'n') + "(x)]", true, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "x"},
      {std::string("[open(x)]\0junk)", 15), true, "open", "x"},  // up to the zero
      {"[cmd-line(" + std::string(kMaxDdeExecute, 'a') + ")]", false, "", ""},
  };
  for (const Case& c : cases) {
    auto e = ParseDdeExecute(c.data);
    // Stops the test at the first mismatch; the message is cut to 40 characters because one input
    // is huge.
    ASSERT_EQ(e.has_value(), c.parsed) << c.data.substr(0, 40);
    if (e) {
      EXPECT_EQ(e->name, c.name);
      EXPECT_EQ(e->argument, c.argument);
    }
  }
  // Case is ignored for "CMD-LINE" and "Edit" but not for open: "Open" is kOther, while a
  // lower-case "open" with suffixes is still kOpen.
  EXPECT_EQ(ClassifyDdeVerb("CMD-LINE"), DdeVerb::kCmdLine);
  EXPECT_EQ(ClassifyDdeVerb("Edit"), DdeVerb::kEdit);
  EXPECT_EQ(ClassifyDdeVerb("open-noadd-viewall"), DdeVerb::kOpen);
  EXPECT_EQ(ClassifyDdeVerb("Open"), DdeVerb::kOther);
}

// Only quoted text yields names, so "plain" gives none.
TEST(DdeExecute, OpenNamesAndAdding) {
  EXPECT_EQ(DdeOpenNames("\"a.jpg\", \"C:\\b c.png\""), (Names{"a.jpg", "C:\\b c.png"}));
  EXPECT_EQ(DdeOpenNames("\"a\" \"\" \"b"), (Names{"a"}));  // empty skipped, unclosed ends
  EXPECT_EQ(DdeOpenNames("plain"), Names{});
  // Mode 2 adds unless the verb says "noadd", which also wins over "add". Mode 1 adds only when
  // the verb says "add".
  struct Case {
    const char* name;
    uint32_t mode;
    bool adds;
  } cases[] = {{"open", 2, true},     {"open", 1, false},           {"open-noadd", 2, false},
               {"open-add", 1, true}, {"open-add-noadd", 2, false}, {"open-viewall", 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(DdeOpenAdds(c.name, c.mode), c.adds) << c.name << " " << c.mode;
}

}  // namespace
