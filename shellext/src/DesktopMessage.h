#pragma once

#include <string_view>

namespace shellext {

// Tells the user about a failed command. The module runs inside a file manager and has no
// window of its own: the text goes to standard error and, when the desktop runs a
// notification service, into a notification.
void ShowMessage(std::string_view text);

}  // namespace shellext
