// The messages between the service control manager (svscm), its clients and the dispatchers
// of service programs.
//
// Endpoint: run/svscm.sock, a sequenced-packet Unix socket readable by the machine's user only.
// A message is a list of fields, each a u32 little-endian length followed by that many bytes;
// numbers travel as decimal text. The first field of a request names the operation; the first
// field of every answer is the error number (0 for success).
//
// Client requests (one answer each):
//   open-manager <access>                       open-service <name> <access>
//   create <name> <display> <type> <start> <error control> <binary path> <account>
//   start <name> <arguments...>                 control <name> <code>   -> status fields
//   query <name>                 -> status fields (7)        delete <name>
//   shutdown
// Service programs: "dispatcher" opens the conversation; the manager then sends
//   run <name> <arguments...>   answered by   started <name>
//   ctl <sequence> <name> <code>   answered by   done <sequence> <handler result>
//   exit   (every service of the process has stopped: the dispatcher returns)
// and the program sends, unanswered, status <name> <7 status fields>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/process.h"

namespace plat::scm {

using Fields = std::vector<std::string>;

inline constexpr char kSocketName[] = "svscm.sock";
inline constexpr char kLockName[] = "svscm.lock";
// Largest message either side sends or accepts.
inline constexpr size_t kMaxMessage = 64 * 1024;

std::string encode(const Fields& fields);
std::optional<Fields> decode(std::string_view bytes);

// Whole messages on a sequenced-packet socket. recvMessage gives nullopt at the end of the
// connection or on a malformed message.
bool sendMessage(int fd, const Fields& fields);
std::optional<Fields> recvMessage(int fd);

std::string number(uint64_t v);
// A decimal field; nullopt when it is not one.
std::optional<uint32_t> toNumber(const std::string& s);

Fields statusFields(const ServiceStatus& s);
// Reads 7 status fields starting at index `at`.
std::optional<ServiceStatus> statusFrom(const Fields& f, size_t at);

// The socket address of the machine's manager through a descriptor of run/ held by the
// caller, so that long machine paths still fit.
std::string socketPath(int runDirFd);

}  // namespace plat::scm
