#pragma once
// Opening a web address in the desktop's browser. The address goes to the opener program as one
// argument, without a shell, and only http and https addresses are opened (a setting must not
// be able to start a program or open a local file).
#include <string>

namespace engine::os {

// An http:// or https:// address without control characters or spaces.
bool IsWebAddress(const std::string& url);

// Starts `opener url` (by default xdg-open, found on the PATH) and does not wait for it. False
// when the address is refused or the program could not be started.
bool OpenUrl(const std::string& url, const std::string& opener = "xdg-open");

}  // namespace engine::os
