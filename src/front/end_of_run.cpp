#include "front/end_of_run.h"

#include "io/fs.h"
#include "io/pending.h"

namespace qeb {

namespace {

extern "C" void end_of_run(int sig)
{
    remove_pending_files();
    fs_die_of(sig);
}

}  // namespace

void install_end_cleanup()
{
    fs_install_end_handler(end_of_run);
}

}  // namespace qeb
