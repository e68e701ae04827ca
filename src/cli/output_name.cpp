#include "cli/output_name.h"

#include "io/output_file.h"

namespace qeb {

std::string output_name_for(const char* input_name)
{
    std::string name = input_name;
    size_t base = last_component(name);
    size_t dot = name.rfind('.');
    // The extension of the file's own name; a leading '.' starts a hidden name.
    if (dot != std::string::npos && dot > base)
        name.resize(dot);
    return name + ".unp";
}

}  // namespace qeb
