#include "archive/cpu.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define QEB_CPUID 1
#endif

namespace qeb {

namespace {

std::atomic<bool> plain_only{false};

CpuFeatures detect()
{
    CpuFeatures f;
#ifdef QEB_CPUID
    unsigned a, b, c, d;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.bmi1 = (b & (1u << 3)) != 0;
        f.bmi2 = (b & (1u << 8)) != 0;
    }
    if (__get_cpuid(1, &a, &b, &c, &d) != 0)
        f.ssse3 = (c & (1u << 9)) != 0;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0)
        f.lzcnt = (c & (1u << 5)) != 0;
#endif
    return f;
}

}  // namespace

CpuFeatures cpu_features()
{
    static const CpuFeatures found = detect();
    return plain_only.load(std::memory_order_relaxed) ? CpuFeatures{} : found;
}

void use_plain_loops(bool plain)
{
    plain_only.store(plain, std::memory_order_relaxed);
}

}  // namespace qeb
