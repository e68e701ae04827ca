// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final xor.
// One table for the byte step; blocks go through crc16_update, which folds
// with carry-less multiplication where the CPU has it (in 512-bit registers
// where it has those too) and slices by sixteen bytes elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QEB_CRC16_CLMUL 1
#endif

namespace qeb {

inline constexpr std::array<uint16_t, 256> CRC16_TABLE = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int step = 0; step < 8; ++step)
            v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0xA001) : static_cast<uint16_t>(v >> 1);
        table[i] = v;
    }
    return table;
}();

inline uint16_t crc16_step(uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ byte) & 0xFF]);
}

// The CRC of `count` more bytes after a range whose CRC was `crc`.
uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t count);

// The paths crc16_update chooses between, callable on their own so that
// tests and benchmarks reach each whatever the CPU.
uint16_t crc16_update_portable(uint16_t crc, const uint8_t* data, size_t count);
#ifdef QEB_CRC16_CLMUL
bool crc16_clmul_supported();
// Only where crc16_clmul_supported().
uint16_t crc16_update_clmul(uint16_t crc, const uint8_t* data, size_t count);
// The same folds four lanes to a 512-bit register.
bool crc16_vpclmul_supported();
// Only where crc16_vpclmul_supported().
uint16_t crc16_update_vpclmul(uint16_t crc, const uint8_t* data, size_t count);
#endif

inline uint16_t crc16_block(const uint8_t* data, size_t count)
{
    return crc16_update(0, data, count);
}

}  // namespace qeb
