#include "cli/driver.h"

int main(int argc, char** argv)
{
    return qeb::run_unpacker(argc, argv);
}
