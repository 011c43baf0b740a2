// 32-bit kernel addresses. Records that drivers of one kernel hand each other carry 32-bit
// pointers (the request block of an exported driver routine, its element lists and buffers); in
// this machine such a pointer is an address that its owner has mapped for a region of its memory
// for as long as another driver may reach it. A driver that reads an address asks for the region
// it wants and gets nothing when the address does not cover it, so a bad pointer in a record is
// refused instead of followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::kernel {

// Maps [base, base + size) at a fresh address (never 0) and returns it; 0 when size is 0 or
// above 256 MiB, or the address range is used up. The memory stays the caller's; it must stay
// valid until unmapAddress.
uint32_t mapAddress(void* base, size_t size);
// Unmaps the region that starts at `address`; others stay.
void unmapAddress(uint32_t address);
// The memory of [address, address + size) when it lies inside one mapped region, else null.
// size 0 asks for the address alone (it must lie inside a region).
uint8_t* addressedMemory(uint32_t address, size_t size);
// The address of `p` when it lies inside a mapped region, else 0.
uint32_t addressOf(const void* p);

}  // namespace plat::kernel
