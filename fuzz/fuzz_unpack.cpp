// The whole unpack path over an arbitrary input: switch settings, then the
// archive as the tool would have loaded it.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < qeb::FUZZ_SETTINGS_LEN)
        return 0;
    const qeb::UnpackSettings settings = qeb::fuzz_settings(data);
    const uint8_t* archive = data + qeb::FUZZ_SETTINGS_LEN;
    size_t len = size - qeb::FUZZ_SETTINGS_LEN;
    qeb::fuzz_check_outcome(archive, len, settings, qeb::fuzz_unpack_run(archive, len, settings));
    return 0;
}
