#include "commands.h"

#include <iostream>

int main(int argc, char **argv)
{
    return presentia::server::runCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
