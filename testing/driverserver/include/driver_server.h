// A driver device name served inside the test process, in place of the machine's kernel, by a
// function that works on the request image as the driver would in the kernel.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace svtest {

// Works on the request image in place (prbwire's crossing form: the block of prbLength bytes
// followed by the buffer area) and returns true when the request completed; false stands for a
// request that could not be waited for.
using DriverServer = std::function<bool(uint32_t code, std::span<uint8_t> image, uint32_t prbLength)>;

// While set, opening `deviceName` ("\\.\QRVPAR.SYS") reaches the server instead of the machine's
// kernel: the process's device calls go to a kernel inside the process that holds the served
// names, so every library of the process (the transport, discovery) reaches the server. A test
// that serves a driver does not put an in-process kernel of its own in place at the same time.
void serveDriver(std::string_view deviceName, DriverServer server);
void stopServingDriver(std::string_view deviceName);

}  // namespace svtest
