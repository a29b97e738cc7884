// The application's identifier: the reverse-domain name under which the application keeps
// its directory in the platform data directory. A build setting (VAMU_APP_IDENTIFIER) that
// must equal the application's own.
#pragma once

#include <string_view>

namespace vamu {

std::string_view app_identifier();

}  // namespace vamu
