#pragma once

namespace qeb {

// Three lines at the start of every run; leaves the normal attribute.
void print_banner();

// The usage screen; ends by waiting for one character on standard input.
void print_usage_screen();

}  // namespace qeb
