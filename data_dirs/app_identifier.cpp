// The identifier comes from the build so that packagers can match the application's.
#include "data_dirs/app_identifier.h"

namespace vamu {

std::string_view app_identifier() { return VAMU_APP_IDENTIFIER; }

}  // namespace vamu
