#include "transport/CommandObject.h"

int CCommandObject::ReadInto(const CCDB& cdb, CMsgBuffer& buffer) {
    return Read(cdb, buffer.Bytes());
}

int CCommandObject::WriteFrom(const CCDB& cdb, const CMsgBuffer& buffer) {
    return Write(cdb, buffer.Bytes());
}

bool CCommandObject::SetDeviceName(std::string_view name) {
    deviceName_ = std::string(name);
    return true;
}

std::string CCommandObject::MatchAcceptedName(std::string_view prefix,
                                              std::string_view identification) {
    for (size_t i = 0;; ++i) {
        const std::string name = GetAcceptedName(i);
        if (name.empty()) {
            return {};
        }
        if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // The whole rest of the accepted name must stand at the start of the identification;
        // an identification shorter than it never matches.
        if (identification.substr(0, rest.size()) == rest && identification.size() >= rest.size()) {
            return name;
        }
    }
}
