#include "gui/startup.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before anything opens a display, so they work over ssh and in scripts too.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs("Usage: presentia [--help] [--version]\n"
                       "Opens the Presentia attendance window: office in and out, the month's attendance and\n"
                       "hours, leave requests. Settings: ~/.config/Presentia/presentia.ini, the company's\n"
                       "/etc/xdg/Presentia/presentia.ini, or PRESENTIA_<KEY> variables; see presentia(1).\n"
                       "  --help, -h   show this help\n"
                       "  --version    show the version\n",
                       stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("presentia %s\n", PRESENTIA_VERSION);
            return 0;
        }
    }
    return runProgram(argc, argv);
}
