// Questions in a GTK message dialog. The dialog is built and answered on the GTK loop, reached
// through `post`; the asking thread waits on a channel, which closes when the loop drops the task
// unrun, so a shell that goes mid-question ends the wait with an error.
#pragma once

#include "src/common/unique_function.h"
#include "src/platform/dialog.h"

#include <functional>
#include <memory>

namespace tessaly::platform::linux_backend {

using PostToLoop = std::function<void(UniqueFunction<void()>)>;

std::unique_ptr<Dialogs> make_gtk_dialogs(PostToLoop post);

} // namespace tessaly::platform::linux_backend
