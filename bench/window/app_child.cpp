// The program itself (runProgram, as app/main.cpp runs it), with a frame probe that
// tells the benchmark when the window's first frame and its first frame with content have
// reached the X server. "--minimise" minimises the window after that.
#include "frame_probe.h"

#include "gui/root_window.h"
#include "gui/startup.h"

#include <QStackedWidget>

#include <memory>

int main(int argc, char *argv[])
{
    std::unique_ptr<frameprobe::FrameProbe> probe;
    return runProgram(argc, argv, [&](Startup &startup) {
        // Content: the root navigator holds a page.
        probe = std::make_unique<frameprobe::FrameProbe>(
            [&startup](QWidget *window) {
                return startup.window() == window && startup.window()->navigator()->currentWidget() != nullptr;
            },
            frameprobe::wantsMinimise(argc, argv));
    });
}
