// Another program's window as its element tree, read through AT-SPI2 on a connection of our own
// to the accessibility bus (see atspi_bus.h). One connection, one thread: the tree owns a worker
// thread that makes every AT-SPI call, and `collect` from any thread hands its question to it
// and waits for the answer, a bounded time. The window's application is found by process id,
// its element by the window's title; a walk takes a few seconds at most, whatever the program.
#pragma once

#include "src/platform/ui_tree.h"

#include <memory>

namespace tessaly::platform::linux_backend {

// Without an accessibility bus every window's tree is empty.
std::shared_ptr<UiTree> make_atspi_ui_tree();

} // namespace tessaly::platform::linux_backend
