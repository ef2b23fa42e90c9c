#include "core/startup.h"

namespace varn {

int runNode(int, char**) { return 3; }

}  // namespace varn
