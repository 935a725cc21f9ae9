/*
 * Holds the chosen device name in one static string that both back ends read, and turns listing
 * descriptions back into names that choose a device.
 */
#include "transport/DeviceChoice.h"

namespace transport {

namespace {
std::string& Chosen() {
    static std::string name;
    return name;
}
constexpr std::string_view kStill = "Still Image: ";
constexpr std::string_view kAspi = "ASPI ";
} // namespace

void ChooseDevice(std::string name) {
    Chosen() = std::move(name);
}

const std::string& ChosenDevice() {
    return Chosen();
}

bool IsChosenDevice(std::string_view name) {
    return Chosen().empty() || name == Chosen();
}

std::string DeviceChoiceName(std::string_view description) {
    if (description.starts_with(kStill) && description.ends_with(")")) {
        const size_t open = description.rfind(" (");
        if (open != std::string_view::npos) {
            // For "Still Image: M (N1)", 19 characters long, " (" is at 14, so the name starts at
            // 16 and runs 19 - 14 - 3 = 2 characters: "N1".
            return std::string(description.substr(open + 2, description.size() - open - 3));
        }
    }
    if (description.starts_with(kAspi)) {
        const size_t end = description.find(": ", kAspi.size());
        if (end != std::string_view::npos) {
            // For "ASPI 0:3: X" the search starts after "ASPI " and finds ": " at 8, so the 3
            // characters "0:3" are returned.
            return std::string(description.substr(kAspi.size(), end - kAspi.size()));
        }
    }
    return {};
}

} // namespace transport
