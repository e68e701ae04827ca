// Processor features that the decoders' loops are also built for, chosen at
// run time. The loops built without them are what other processors run; tests
// ask for them here too, so that both builds are checked on one machine.
#pragma once

namespace qeb {

struct CpuFeatures {
    bool bmi1 = false;
    bool bmi2 = false;
    bool lzcnt = false;
    bool ssse3 = false;
};

// What this processor has, or none while plain loops are asked for.
CpuFeatures cpu_features();

void use_plain_loops(bool plain);

}  // namespace qeb
