/*
 * Maps each user role to its log name and its settings-file key, and finds a role from a key.
 * RoleNone has neither, so both name functions fall through to an empty view for it.
 */
#include "config/UserRole.h"

#include <algorithm>
#include <cctype>

std::string_view RoleLogName(UserRole role) {
    switch (role) {
    case RoleService:
        return "SERVICE";
    case RoleChecker:
        return "CHECKER";
    case RoleSensorMonitor:
        return "None";
    case RoleFactory:
        return "FACTORY";
    case RoleAdmin:
        return "ADMIN";
    case RoleNone:
        break;
    }
    return "";
}

std::string_view RoleKey(UserRole role) {
    switch (role) {
    case RoleService:
        return "Service";
    case RoleChecker:
        return "Checker";
    case RoleSensorMonitor:
        return "SensorMonitor";
    case RoleFactory:
        return "Factory";
    case RoleAdmin:
        return "Admin";
    case RoleNone:
        break;
    }
    return "";
}

// Walks kCodedRoles in order and compares whole strings letter by letter after tolower, so "ADMIN"
// finds RoleAdmin while "Adm" or an empty key finds nothing; RoleNone is never returned.
std::optional<UserRole> RoleFromKey(std::string_view key) {
    for (const UserRole role : kCodedRoles) {
        const std::string_view name = RoleKey(role);
        if (std::equal(name.begin(), name.end(), key.begin(), key.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return role;
        }
    }
    return std::nullopt;
}
