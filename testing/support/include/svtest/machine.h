// Temporary machines for tests, fuzzers and benchmarks: a machine folder of their own, with the
// built programs laid out into its program folder when they start programs by name.
#pragma once

#include <filesystem>

namespace svtest {

// Makes a machine in a new temporary folder named after `tag`, lays out its folders and makes it
// the current machine of this process and of the children it starts. Its root.
std::filesystem::path makeTemporaryMachine(const char* tag);
// Ends the processes that still work on the machine (those whose environment names it as their
// machine, other than this one: programs a test started, or that were started on demand for it,
// such as the kernel host) and removes a machine folder made by makeTemporaryMachine, unless
// SORVANA_KEEP_MACHINE is set (to look at what a failed test left).
void removeTemporaryMachine(const std::filesystem::path& root);
// Links the built programs and libraries into a program folder, as the machine set-up does, so
// that a start or a load by Windows name, and the starter of programs started on demand, find
// them. Names already there are left alone.
void linkBuiltPrograms(const std::filesystem::path& programDir);

// For programs without the test main (benchmarks), before their machine is made: other processes
// read a process's account from the environment it was started with, so a process started
// without the administrator's account starts again with it, with the same command line. Returns
// only in the process that has it.
void runAsMachineAdministrator();

// A temporary machine for code outside a test fixture (benchmarks, fuzzers): made on
// construction, removed on destruction.
class TemporaryMachine {
 public:
  explicit TemporaryMachine(const char* tag) : m_root(makeTemporaryMachine(tag)) {}
  ~TemporaryMachine() { removeTemporaryMachine(m_root); }
  TemporaryMachine(const TemporaryMachine&) = delete;
  TemporaryMachine& operator=(const TemporaryMachine&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  // Links the built programs and libraries into the machine's program folder.
  void installPrograms() const;

 private:
  std::filesystem::path m_root;
};

}  // namespace svtest
