// The qeb commands; each takes the whole argv (argv[1] is the command's name)
// and returns the exit code.
#pragma once

namespace qeb {

int command_pack(int argc, char** argv);
int command_unpack(int argc, char** argv);
int command_test(int argc, char** argv);
int command_list(int argc, char** argv);
int command_info(int argc, char** argv);
int command_scan(int argc, char** argv);
int command_extract(int argc, char** argv);
int command_findkey(int argc, char** argv);
int command_replace(int argc, char** argv);

}  // namespace qeb
