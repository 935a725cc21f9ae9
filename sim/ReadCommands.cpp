// READ(10), one handler per data type.

#include "sim/Handlers.h"

#include <algorithm>

#include "sim/TestPattern.h"

namespace sim {

Reply ReadImageData(Unit&, const Command& command) {
    const size_t length = std::min<size_t>(command.U24(6), command.dataIn.size());
    FillTestPattern(command.dataIn.first(length));
    return Reply::Good(length);
}

} // namespace sim
