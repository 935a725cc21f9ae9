#include "tools/m500ctl/Commands.h"

namespace tools {

void PrepareDevices(const Options&) {}

} // namespace tools
