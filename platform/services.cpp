#include "platform/services.h"

namespace platform {

bool ServicesAreSimulated() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

}  // namespace platform
