#pragma once

// The one unit a program works with when several are attached (m500ctl -d NAME): both back
// ends open only the device of that name. Set once, before anything is opened.

#include <string>
#include <string_view>

namespace transport {

// "" (the default): the first accepted device.
void ChooseDevice(std::string name);
const std::string& ChosenDevice();
// True when `name` is the chosen device's, or none was chosen.
bool IsChosenDevice(std::string_view name);

// The name that chooses a device, from the description a listing gives it: the Still Image
// device's internal name ("Still Image: KELVO KX-M500 USB (NAME)"), or "ADAPTER:TARGET"
// through ASPI ("ASPI 0:3: KELVO ..."). "" for anything else.
std::string DeviceChoiceName(std::string_view description);

} // namespace transport
