#pragma once

// Who is at the keyboard. The numbers are stored and compared (2 is never assigned); a role of
// 5 or more (factory, administrator) sees the factory functions.

#include <cstdint>
#include <optional>
#include <string_view>

enum UserRole : int32_t {
    RoleNone = 0,
    RoleService = 1,
    RoleChecker = 3,
    RoleSensorMonitor = 4,
    RoleFactory = 5,
    RoleAdmin = 6,
};

// The role's name in the log line "User = <name>\n" and in the settings file: SERVICE,
// CHECKER, None (the sensor monitor), FACTORY, ADMIN.
std::string_view RoleLogName(UserRole role);

// The settings-file key of the role's code hashes: Service, Checker, SensorMonitor, Factory,
// Admin.
std::string_view RoleKey(UserRole role);

// A role by its key, ignoring case ("service", "Factory", "sensormonitor"...).
std::optional<UserRole> RoleFromKey(std::string_view key);

// Every role that a code word selects, in the order the codes are tested.
inline constexpr UserRole kCodedRoles[] = {RoleService, RoleFactory, RoleChecker, RoleSensorMonitor,
                                           RoleAdmin};
