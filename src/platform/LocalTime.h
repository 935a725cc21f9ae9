#pragma once

namespace platform {

// The wall-clock time in the local time zone, broken down as the logs print it.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

LocalTime LocalNow();

} // namespace platform
