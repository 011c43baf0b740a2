// scantool: the scanner tool program's behaviours by its first command-line word: the error
// box of a program started without arguments, the access-rule copy of "/setacl", the TWAIN test
// console of "/test", and the error reporter of any other command line.
#pragma once

#include <string>

namespace scantool {

// The error boxes' caption and the text of a program started without its syntax.
inline constexpr char kCaption[] = "Ravelin";
inline constexpr char kSyntaxText[] = "This program must be invoked with the correct syntax.";

// Copies the access rules of HKLM\Software onto Software\Tarvex and its "Ravelin" subtree
// (nothing on a system of the Windows 9x family, or without the keys).
void copyAccessRules();

// The program for its command line (without the program's own name); always 0.
int run(const std::string& commandLine);

}  // namespace scantool
