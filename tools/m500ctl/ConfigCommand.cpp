/*
 * Reads and writes the tool's settings, which are stored as registry values under the current
 * user's profile key, and merges them with a catalogue of known settings and their defaults. list
 * walks the catalogue's sections and entries in order, then adds any that exist only in the
 * registry, matching names without regard to case. get prints a stored value, or the catalogue
 * default when the entry is not set. set chooses between a 32-bit number and text from the flags,
 * the catalogue or the type already stored. Registry failures print one line and exit with 5;
 * wrong names or values are raised as CLI validation errors.
 */
#include "tools/m500ctl/Commands.h"

#include "config/RegistrySettings.h"
#include "config/SettingsCatalog.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tools/m500ctl/Hex.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/m500ctl/Output.h"
#include <optional>

namespace tools {

namespace {

// The same value as ExitCode's file error, kept as a plain int because CLI::RuntimeError takes
// one.
constexpr int kExitFileError = 5;

// Filled by the parser for whichever of list, get or set runs. asNumber and asText come from
// --dword and --string and exclude each other; when neither is given, Set works out the type
// itself.
struct ConfigOptions {
    std::string section;
    std::string entry;
    std::string value;
    bool json = false;
    bool asNumber = false;
    bool asText = false;
};

// Prints its own message, including the settings folder, then throws a CLI::RuntimeError carrying
// exit code 5.
[[noreturn]] void RegistryError(const std::string& what, long code) {
    std::cerr << "m500ctl: " << what << " (error " << code << ", settings in "
              << platform::Registry::DefaultFolder().string() << ")\n";
    throw CLI::RuntimeError(kExitFileError);
}

// Decimal (optionally negative), 0x.. or ..h hexadecimal, within 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    int64_t number = 0;
    try {
        number = ParseSignedNumber(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // Accepts INT32_MIN..UINT32_MAX, so both the signed and the unsigned spelling of a 32-bit
    // value fit. Negative numbers wrap by the cast: -1 is stored as 0xFFFFFFFF. 4294967296 and
    // anything that does not parse give nullopt.
    if (number < INT32_MIN || number > int64_t{UINT32_MAX}) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(number);
}

std::string Show(const platform::RegValue& value) {
    switch (value.type) {
    case platform::kRegDword:
        // DWORDs are shown as signed, so a stored 0xFFFFFFFF prints as -1, matching the negative
        // input ParseNumber accepts.
        return std::to_string(static_cast<int32_t>(value.Number()));
    case platform::kRegSz:
        return value.Text();
    default:
        // Values of other types are described rather than printed. AsJson gives null for them.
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

// Number defaults are printed in decimal. A text default may be empty, and List shows that case as
// "".
std::string ShowDefault(const KnownSetting& setting) {
    return setting.isNumber ? std::to_string(setting.numberDefault)
                            : std::string(setting.textDefault);
}

nlohmann::json DefaultJson(const KnownSetting& setting) {
    if (setting.isNumber) {
        return setting.numberDefault;
    }
    return std::string(setting.textDefault);
}

// One line of a section: a catalogued entry with its default, stored or not, or an entry only
// the settings hold.
struct ListedEntry {
    std::string name;
    std::optional<platform::RegValue> stored;
    std::optional<KnownSetting> known;
};

// The sections to list: the catalogue's in its order, then those only the settings hold.
std::vector<std::string> Sections(platform::Registry& registry) {
    std::vector<std::string> sections;
    // A name already present, compared without regard to case, is skipped, so the first spelling
    // wins. For example, the catalogue's "General" is kept over a stored "GENERAL".
    const auto add = [&](std::string_view name) {
        for (const auto& have : sections) {
            if (platform::EqualsNoCase(have, name)) {
                return;
            }
        }
        sections.emplace_back(name);
    };
    for (const auto& setting : KnownSettings()) {
        add(setting.section);
    }
    // Subkeys of the profile root are the stored sections.
    for (const auto& stored : registry.SubKeys(platform::Hive::CurrentUser, ProfileKey(""))) {
        add(stored);
    }
    return sections;
}

// The stored values are read once. Each catalogue entry of the section claims the first stored
// value with the same name, compared without regard to case, and that value is removed so it is
// not listed a second time. The values left over are appended as stored-only entries. Each
// ListedEntry therefore has stored, known or both, which the printing in List relies on.
std::vector<ListedEntry> Entries(platform::Registry& registry, const std::string& section) {
    std::vector<ListedEntry> entries;
    auto stored = registry.Values(platform::Hive::CurrentUser, ProfileKey(section));
    for (const auto& setting : KnownSettings()) {
        if (!platform::EqualsNoCase(setting.section, section)) {
            continue;
        }
        ListedEntry entry{std::string(setting.entry), std::nullopt, setting};
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (platform::EqualsNoCase(it->first, setting.entry)) {
                entry.stored = it->second;
                // erase invalidates it, so the loop stops right here.
                stored.erase(it);
                break;
            }
        }
        entries.push_back(std::move(entry));
    }
    for (auto& [name, value] : stored) {
        entries.push_back({name, value, std::nullopt});
    }
    return entries;
}

void List(const ConfigOptions& options) {
    platform::Registry registry;
    std::vector<std::string> sections = Sections(registry);
    // A named section is narrowed to its entry in the list, keeping the spelling found there. A
    // name that is neither catalogued nor stored is an argument error.
    if (!options.section.empty()) {
        const auto found = std::find_if(sections.begin(), sections.end(), [&](const auto& name) {
            return platform::EqualsNoCase(name, options.section);
        });
        if (found == sections.end()) {
            throw CLI::ValidationError("SECTION", "no section \"" + options.section +
                                                      "\" in the settings or the catalogue");
        }
        sections = {*found};
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& section : sections) {
        const auto entries = Entries(registry, section);
        if (options.json) {
            // JSON mode builds one object for all sections and prints it once at the end. Missing
            // values and defaults become null.
            auto& object = json[section] = nlohmann::json::object();
            for (const auto& entry : entries) {
                object[entry.name] = {
                    {"value", entry.stored ? AsJson(*entry.stored) : nlohmann::json()},
                    {"default", entry.known ? DefaultJson(*entry.known) : nlohmann::json()}};
            }
            continue;
        }
        // Section headers and blank separator lines appear only when every section is listed.
        if (options.section.empty()) {
            std::cout << "[" << section << "]\n";
        }
        for (const auto& entry : entries) {
            // An empty entry name is the key's default value, shown as "@", as .reg files write
            // it.
            std::cout << (entry.name.empty() ? "@" : entry.name) << "=";
            if (entry.stored) {
                std::cout << Show(*entry.stored);
                if (entry.known) {
                    const std::string byDefault = ShowDefault(*entry.known);
                    std::cout << "  (default " << (byDefault.empty() ? "\"\"" : byDefault) << ")";
                }
            } else {
                // Only a catalogued entry that is not stored reaches here, so known is set.
                std::cout << ShowDefault(*entry.known) << "  (default, not set)";
            }
            std::cout << "\n";
        }
        if (options.section.empty()) {
            std::cout << "\n";
        }
    }
    if (options.json) {
        std::cout << JsonText(json) << "\n";
    }
}

void Get(const ConfigOptions& options) {
    platform::RegValue value;
    // Three outcomes: the value is printed, not found falls back to the catalogue, and any other
    // error exits with 5.
    const long result = QueryProfileValue(options.section, options.entry, value);
    if (result == platform::kErrorSuccess) {
        if (options.json) {
            std::cout << JsonText({{"section", options.section},
                                   {"entry", options.entry},
                                   {"value", AsJson(value)},
                                   {"default", false}})
                      << "\n";
        } else {
            std::cout << Show(value) << "\n";
        }
        return;
    }
    if (result != platform::kErrorFileNotFound) {
        RegistryError("cannot read the settings", result);
    }
    // Not set: a known setting shows the default the tool uses.
    if (const auto known = FindKnownSetting(options.section, options.entry)) {
        if (options.json) {
            std::cout << JsonText({{"section", options.section},
                                   {"entry", options.entry},
                                   {"value", DefaultJson(*known)},
                                   {"default", true}})
                      << "\n";
            return;
        }
        std::cerr << "m500ctl: \"" << options.entry << "\" is not set; showing its default\n";
        std::cout << (known->isNumber ? std::to_string(known->numberDefault)
                                      : std::string(known->textDefault))
                  << "\n";
        return;
    }
    // Reached when the entry is neither stored nor catalogued.
    throw CLI::ValidationError("ENTRY", "no entry \"" + options.entry + "\" in section \"" +
                                            options.section + "\"");
}

void Set(const ConfigOptions& options) {
    platform::Registry registry;
    const auto hive = platform::Hive::CurrentUser;
    const std::string key = ProfileKey(options.section);
    // The type is decided in this order: --dword or --string; otherwise the catalogue's type;
    // otherwise a number only when the entry is already stored as a DWORD; otherwise text. For
    // example, an unknown entry stored as DWORD 5 and set to "0x10" is written as DWORD 16.
    bool number = options.asNumber;
    if (!options.asNumber && !options.asText) {
        if (const auto known = FindKnownSetting(options.section, options.entry)) {
            number = known->isNumber;
        } else {
            platform::RegValue existing;
            // A failed query, such as an entry that is not stored, leaves the value as text.
            number = registry.QueryValue(hive, key, options.entry, existing) == 0 &&
                     existing.type == platform::kRegDword;
        }
    }
    // The value starts as text and is replaced only when it is to be written as a number, so text
    // is written exactly as typed.
    platform::RegValue value = platform::RegValue::String(options.value);
    if (number) {
        const auto parsed = ParseNumber(options.value);
        if (!parsed) {
            throw CLI::ValidationError("VALUE", "\"" + options.value +
                                                    "\" is not a number "
                                                    "(decimal, or hexadecimal as 0x50 or 50h)");
        }
        value = platform::RegValue::Dword(*parsed);
    }
    // An invalid-parameter result is reported as a naming problem in the arguments; any other
    // nonzero result exits with 5.
    if (const long result = registry.SetValue(hive, key, options.entry, value);
        result == platform::kErrorInvalidParameter) {
        throw CLI::ValidationError("SECTION/ENTRY",
                                   "a section or entry name cannot hold a line break or another "
                                   "control character");
    } else if (result != 0) {
        RegistryError("cannot write the settings", result);
    }
}

} // namespace

void AddConfigCommand(CLI::App& app, const Options* global) {
    // Shared by all three subcommand callbacks, which keep it alive after this function returns.
    auto options = std::make_shared<ConfigOptions>();
    // The global --json counts as this command's own.
    const auto withGlobal = [options, global] {
        options->json = options->json || (global && global->json);
    };
    CLI::App* config = app.add_subcommand(
        "config", "Read and write the tool's settings (HKEY_CURRENT_USER\\" + ProfileKey("") +
                      "). Exit codes: 0 ok, 5 when the settings cannot be read or written; wrong "
                      "arguments as for every command.");
    config->require_subcommand(1);

    CLI::App* list = config->add_subcommand(
        "list", "List every known setting with its default and every stored one, of every "
                "section or of one, as ENTRY=VALUE lines");
    list->add_option("SECTION", options->section, "Section, e.g. General or Scanner");
    list->add_flag("--json", options->json, "Print one JSON object of sections and entries");
    list->callback([options, withGlobal] {
        withGlobal();
        List(*options);
    });

    CLI::App* get = config->add_subcommand(
        "get", "Print one setting; a known setting that is not set prints its default");
    get->add_option("SECTION", options->section, "Section, e.g. General or Scanner")->required();
    get->add_option("ENTRY", options->entry, "Entry in the section, e.g. WRITELOG")->required();
    get->callback([options, withGlobal] {
        withGlobal();
        Get(*options);
    });

    CLI::App* set = config->add_subcommand(
        "set", "Write one setting. A known number setting (e.g. General WRITELOG) is written as a "
               "32-bit number, a known text setting as text; for other entries a value already "
               "stored as a number stays one, anything else becomes text. --dword or --string "
               "decide instead. Numbers are decimal (may be negative) or hexadecimal (0x50, 50h).");
    set->add_option("SECTION", options->section, "Section, e.g. General or Scanner")->required();
    set->add_option("ENTRY", options->entry, "Entry in the section, e.g. WRITELOG")->required();
    set->add_option("VALUE", options->value, "The new value")->required();
    auto* dword = set->add_flag("--dword", options->asNumber, "Write the value as a number");
    auto* text = set->add_flag("--string", options->asText, "Write the value as text");
    // Giving both flags is a usage error.
    dword->excludes(text);
    // Set prints nothing on success, so it takes no JSON setting.
    set->callback([options] { Set(*options); });
}

} // namespace tools
