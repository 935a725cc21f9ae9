#include "tools/m500ctl/Commands.h"

#include "config/RegistrySettings.h"
#include "config/SettingsCatalog.h"
#include "platform/Registry.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace tools {

namespace {

constexpr int kExitFileError = 5;

struct ConfigOptions {
    std::string section;
    std::string entry;
    std::string value;
    bool json = false;
    bool asNumber = false;
    bool asText = false;
};

[[noreturn]] void RegistryError(const std::string& what, long code) {
    std::cerr << "m500ctl: " << what << " (error " << code << ", settings in "
              << platform::Registry::DefaultFolder().string() << ")\n";
    throw CLI::RuntimeError(kExitFileError);
}

// Decimal (optionally negative) or 0x hexadecimal, within 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool negative = !hex && text[0] == '-';
    const std::string digits = hex ? text.substr(2) : negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                              std::string::npos) {
        return std::nullopt;
    }
    unsigned long long number = 0;
    try {
        number = std::stoull(digits, nullptr, hex ? 16 : 10);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    if (negative ? number > 0x80000000ULL : number > 0xFFFFFFFFULL) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(negative ? 0 - number : number);
}

std::string Show(const platform::RegValue& value) {
    switch (value.type) {
    case platform::kRegDword:
        return std::to_string(static_cast<int32_t>(value.Number()));
    case platform::kRegSz:
        return value.Text();
    default:
        return "(type " + std::to_string(value.type) + ", not a string)";
    }
}

nlohmann::json AsJson(const platform::RegValue& value) {
    switch (value.type) {
    case platform::kRegDword:
        return static_cast<int32_t>(value.Number());
    case platform::kRegSz:
        return value.Text();
    default:
        return nullptr;
    }
}

void List(const ConfigOptions& options) {
    platform::Registry registry;
    const auto hive = platform::Hive::CurrentUser;
    std::vector<std::string> sections;
    if (!options.section.empty()) {
        if (!registry.KeyExists(hive, ProfileKey(options.section))) {
            throw CLI::ValidationError("SECTION",
                                       "no section \"" + options.section + "\" in the settings");
        }
        sections.push_back(options.section);
    } else {
        sections = registry.SubKeys(hive, ProfileKey(""));
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& section : sections) {
        const auto values = registry.Values(hive, ProfileKey(section));
        if (options.json) {
            auto& object = json[section] = nlohmann::json::object();
            for (const auto& [name, value] : values) {
                object[name] = AsJson(value);
            }
            continue;
        }
        if (options.section.empty()) {
            std::cout << "[" << section << "]\n";
        }
        for (const auto& [name, value] : values) {
            std::cout << (name.empty() ? "@" : name) << "=" << Show(value) << "\n";
        }
        if (options.section.empty()) {
            std::cout << "\n";
        }
    }
    if (options.json) {
        std::cout << json.dump(2) << "\n";
    }
}

void Get(const ConfigOptions& options) {
    platform::RegValue value;
    const long result = QueryProfileValue(options.section, options.entry, value);
    if (result == platform::kErrorSuccess) {
        std::cout << Show(value) << "\n";
        return;
    }
    if (result != platform::kErrorFileNotFound) {
        RegistryError("cannot read the settings", result);
    }
    // Not set: a known setting shows the default the tool uses.
    if (const auto known = FindKnownSetting(options.section, options.entry)) {
        std::cerr << "m500ctl: \"" << options.entry << "\" is not set; showing its default\n";
        std::cout << (known->isNumber ? std::to_string(known->numberDefault)
                                      : std::string(known->textDefault))
                  << "\n";
        return;
    }
    std::cerr << "m500ctl: no entry \"" << options.entry << "\" in section \"" << options.section
              << "\"\n";
    throw CLI::RuntimeError(kExitFileError);
}

void Set(const ConfigOptions& options) {
    platform::Registry registry;
    const auto hive = platform::Hive::CurrentUser;
    const std::string key = ProfileKey(options.section);
    bool number = options.asNumber;
    if (!options.asNumber && !options.asText) {
        if (const auto known = FindKnownSetting(options.section, options.entry)) {
            number = known->isNumber;
        } else {
            platform::RegValue existing;
            number = registry.QueryValue(hive, key, options.entry, existing) == 0 &&
                     existing.type == platform::kRegDword;
        }
    }
    platform::RegValue value = platform::RegValue::String(options.value);
    if (number) {
        const auto parsed = ParseNumber(options.value);
        if (!parsed) {
            throw CLI::ValidationError("VALUE", "\"" + options.value +
                                                    "\" is not a number "
                                                    "(decimal, or hexadecimal with 0x)");
        }
        value = platform::RegValue::Dword(*parsed);
    }
    if (const long result = registry.SetValue(hive, key, options.entry, value); result != 0) {
        RegistryError("cannot write the settings", result);
    }
}

} // namespace

void AddConfigCommand(CLI::App& app) {
    auto options = std::make_shared<ConfigOptions>();
    CLI::App* config = app.add_subcommand(
        "config", "Read and write the tool's settings (HKEY_CURRENT_USER\\" + ProfileKey("") +
                      "). Exit codes: 0 ok, 5 when the settings cannot be read or written; wrong "
                      "arguments as for every command.");
    config->require_subcommand(1);

    CLI::App* list = config->add_subcommand(
        "list", "List the settings of every section, or of one section, as ENTRY=VALUE lines");
    list->add_option("SECTION", options->section, "Section, e.g. General or Scanner");
    list->add_flag("--json", options->json, "Print one JSON object of sections and entries");
    list->callback([options] { List(*options); });

    CLI::App* get = config->add_subcommand(
        "get", "Print one setting; a known setting that is not set prints its default");
    get->add_option("SECTION", options->section)->required();
    get->add_option("ENTRY", options->entry)->required();
    get->callback([options] { Get(*options); });

    CLI::App* set = config->add_subcommand(
        "set", "Write one setting. A known number setting (e.g. General WRITELOG) is written as a "
               "32-bit number, a known text setting as text; for other entries a value already "
               "stored as a number stays one, anything else becomes text. --dword or --string "
               "decide instead. Numbers are decimal (may be negative) or hexadecimal with 0x.");
    set->add_option("SECTION", options->section)->required();
    set->add_option("ENTRY", options->entry)->required();
    set->add_option("VALUE", options->value)->required();
    auto* dword = set->add_flag("--dword", options->asNumber, "Write the value as a number");
    auto* text = set->add_flag("--string", options->asText, "Write the value as text");
    dword->excludes(text);
    set->callback([options] { Set(*options); });
}

} // namespace tools
