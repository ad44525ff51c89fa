#include "commands.h"

#include <iostream>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Screenshots and the database are private to the service's user and group.
    umask(027);
    return presentia::server::runCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
