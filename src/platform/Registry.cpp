#include "platform/Registry.h"

#include "platform/AtomicFile.h"

#include "platform/Diagnostics.h"
#include "platform/FileLock.h"
#include "platform/Hex.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr auto kLockTimeout = std::chrono::milliseconds(10000);

std::function<void()>& BeforeReplaceHook() {
    static std::function<void()> hook;
    return hook;
}

// Names compare without regard to (ASCII) case: the indexes hold them folded.
std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// A key's values in file order. Most keys hold a few, looked for one by one; a key with many
// finds them through an index.
struct KeyData {
    static constexpr size_t kIndexedFrom = 16;

    std::string path; // full path, starting with the hive's root name
    std::vector<std::pair<std::string, RegValue>> values;
    std::unordered_map<std::string, size_t> valueIndex; // folded name -> position, when many

    std::pair<std::string, RegValue>* FindValue(std::string_view name) {
        if (valueIndex.empty()) {
            for (auto& value : values) {
                if (EqualsNoCase(value.first, name)) {
                    return &value;
                }
            }
            return nullptr;
        }
        const auto it = valueIndex.find(Folded(name));
        return it == valueIndex.end() ? nullptr : &values[it->second];
    }
    void AddValue(std::string name, RegValue value) {
        values.emplace_back(std::move(name), std::move(value));
        if (!valueIndex.empty()) {
            valueIndex.emplace(Folded(values.back().first), values.size() - 1);
        } else if (values.size() >= kIndexedFrom) {
            Reindex();
        }
    }
    bool RemoveValue(std::string_view name) {
        auto* found = FindValue(name);
        if (!found) {
            return false;
        }
        values.erase(values.begin() + (found - values.data()));
        valueIndex.clear();
        if (values.size() >= kIndexedFrom) {
            Reindex();
        }
        return true;
    }

private:
    void Reindex() {
        valueIndex.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            valueIndex.emplace(Folded(values[i].first), i);
        }
    }
};

// The keys in file order, found by path through an index.
struct HiveData {
    std::deque<KeyData> keys; // a deque: adding a key leaves pointers to the others valid
    std::unordered_map<std::string, size_t> keyIndex; // folded path -> position in `keys`

    KeyData* Find(std::string_view path) {
        const auto it = keyIndex.find(Folded(path));
        return it == keyIndex.end() ? nullptr : &keys[it->second];
    }
    const KeyData* Find(std::string_view path) const {
        return const_cast<HiveData*>(this)->Find(path);
    }
    KeyData& Add(std::string path) {
        keyIndex.emplace(Folded(path), keys.size());
        keys.push_back(KeyData{std::move(path), {}, {}});
        return keys.back();
    }
};

// Line breaks and other control characters would break the file's lines apart.
bool HasControlCharacters(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string_view RootName(Hive hive) {
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// "Software\\A\\" -> "HKEY_CURRENT_USER\\Software\\A"; empty components are dropped.
std::string FullPath(Hive hive, std::string_view key) {
    std::string path(RootName(hive));
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        if (end > start) {
            path += '\\';
            path += key.substr(start, end - start);
        }
        start = end + 1;
    }
    return path;
}

std::string ParentPath(std::string_view path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool KeyPresent(const HiveData& data, std::string_view path) {
    if (data.Find(path)) {
        return true;
    }
    // A key is also there when one of its subkeys is.
    for (const auto& key : data.keys) {
        if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
            EqualsNoCase(std::string_view(key.path).substr(0, path.size()), path)) {
            return true;
        }
    }
    return false;
}

// Adds the key and every missing parent (below the root), parents first.
KeyData& EnsureKey(HiveData& data, const std::string& path, std::string_view root) {
    if (KeyData* key = data.Find(path)) {
        return *key;
    }
    const std::string parent = ParentPath(path);
    if (!parent.empty() && !EqualsNoCase(parent, root) && !data.Find(parent)) {
        EnsureKey(data, parent, root);
    }
    return data.Add(path);
}

// ---- text form ----

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// The export format's byte lists: "0a,1b,2c".
std::string ExportBytes(std::span<const uint8_t> bytes) {
    return HexBytes(bytes, ',', HexCase::Lower);
}

// UTF-16LE units for a text, zero-terminated; any bytes read back unchanged.
std::vector<uint8_t> Utf16Bytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    for (const char16_t unit : Utf8ToUtf16(text, InvalidText::KeepBytes)) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::string TextFromUtf16Bytes(const std::vector<uint8_t>& bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    // One terminator, as written: a text may itself end in a zero character.
    if (!units.empty() && units.back() == 0) {
        units.pop_back();
    }
    return Utf16ToUtf8(units, InvalidText::KeepBytes);
}

std::string ValueData(const RegValue& value) {
    char buffer[32];
    switch (value.type) {
    case kRegSz:
        if (!HasControlCharacters(value.Text())) {
            return Quote(value.Text());
        }
        return "hex(1):" + ExportBytes(Utf16Bytes(value.Text()));
    case kRegExpandSz:
        return "hex(2):" + ExportBytes(Utf16Bytes(value.Text()));
    case kRegDword:
        if (value.data.size() == 4) {
            std::snprintf(buffer, sizeof buffer, "dword:%08x", value.Number());
            return buffer;
        }
        break;
    case kRegBinary:
        return "hex:" + ExportBytes(value.data);
    default:
        break;
    }
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    return buffer + ExportBytes(value.data);
}

std::string Serialize(const HiveData& data) {
    std::string out(kHeader);
    out += "\r\n";
    for (const auto& key : data.keys) {
        out += "\r\n[" + key.path + "]\r\n";
        for (const auto& [name, value] : key.values) {
            out +=
                (name.empty() ? std::string("@") : Quote(name)) + "=" + ValueData(value) + "\r\n";
        }
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // On failure `error` says where and why.
    bool Parse(std::string_view root, HiveData& data, std::string& error) {
        std::string line;
        if (!NextLine(line)) {
            error = "the file is empty";
            return false;
        }
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        if (line != kHeader) {
            error = "line 1: the header is missing";
            return false;
        }
        KeyData* current = nullptr;
        while (NextLine(line)) {
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (line.front() == '[') {
                if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                    return Fail(error, "bad key line");
                }
                const std::string path = line.substr(1, line.size() - 2);
                if (!EqualsNoCase(path, root) &&
                    !(path.size() > root.size() && path[root.size()] == '\\' &&
                      EqualsNoCase(std::string_view(path).substr(0, root.size()), root))) {
                    return Fail(error, "key outside the hive");
                }
                if (!(current = data.Find(path))) {
                    current = &data.Add(path);
                }
                continue;
            }
            // A value: join continued lines ("\" at the end) first.
            while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
                   ValueIsHex(line)) {
                line.pop_back();
                std::string next;
                if (!NextLine(next)) {
                    break;
                }
                const size_t start = next.find_first_not_of(" \t");
                line += start == std::string::npos ? std::string() : next.substr(start);
            }
            if (!current) {
                return Fail(error, "value before the first key");
            }
            std::string name;
            RegValue value;
            if (!ParseValue(line, name, value)) {
                return Fail(error, "bad value line");
            }
            if (auto* existing = current->FindValue(name)) {
                existing->second = std::move(value);
            } else {
                current->AddValue(std::move(name), std::move(value));
            }
        }
        return true;
    }

private:
    bool NextLine(std::string& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line.assign(text_.substr(pos_, end - pos_));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        pos_ = end + 1;
        ++lineNumber_;
        return true;
    }

    bool Fail(std::string& error, const char* why) {
        error = "line " + std::to_string(lineNumber_) + ": " + why;
        return false;
    }

    static bool ValueIsHex(const std::string& line) {
        std::string name;
        size_t pos = 0;
        if (!ParseName(line, pos, name) || pos >= line.size() || line[pos] != '=') {
            return false;
        }
        return line.compare(pos + 1, 3, "hex") == 0;
    }

    static bool ParseQuoted(std::string_view line, size_t& pos, std::string& out) {
        if (pos >= line.size() || line[pos] != '"') {
            return false;
        }
        ++pos;
        out.clear();
        while (pos < line.size()) {
            const char c = line[pos++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (pos >= line.size()) {
                    return false;
                }
                out += line[pos++];
            } else {
                out += c;
            }
        }
        return false;
    }

    static bool ParseName(std::string_view line, size_t& pos, std::string& name) {
        if (!line.empty() && line[0] == '@') {
            name.clear();
            pos = 1;
            return true;
        }
        pos = 0;
        return ParseQuoted(line, pos, name);
    }

    static bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
        bytes.clear();
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t comma = std::min(text.find(',', pos), text.size());
            std::string_view item = text.substr(pos, comma - pos);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
                item.remove_prefix(1);
            }
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
                item.remove_suffix(1);
            }
            const auto byte = HexNumber(item, 2);
            if (!byte) {
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(*byte));
            pos = comma + 1;
        }
        return true;
    }

    // One to `maxDigits` hexadecimal digits and nothing else.
    static std::optional<uint32_t> HexNumber(std::string_view digits, size_t maxDigits) {
        uint32_t number = 0;
        if (digits.empty() || digits.size() > maxDigits) {
            return std::nullopt;
        }
        const char* end = digits.data() + digits.size();
        const auto result = std::from_chars(digits.data(), end, number, 16);
        if (result.ec != std::errc() || result.ptr != end) {
            return std::nullopt;
        }
        return number;
    }

    static bool ParseValue(std::string_view line, std::string& name, RegValue& value) {
        size_t pos = 0;
        if (!ParseName(line, pos, name) || pos >= line.size() || line[pos] != '=') {
            return false;
        }
        std::string_view data = line.substr(pos + 1);
        if (!data.empty() && data[0] == '"') {
            size_t at = 0;
            std::string text;
            if (!ParseQuoted(data, at, text) || at != data.size()) {
                return false;
            }
            value = RegValue::String(text);
            return true;
        }
        if (data.rfind("dword:", 0) == 0) {
            const auto number = HexNumber(data.substr(6), 8);
            if (!number) {
                return false;
            }
            value = RegValue::Dword(*number);
            return true;
        }
        uint32_t type = kRegBinary;
        if (data.rfind("hex(", 0) == 0) {
            const size_t close = data.find("):");
            const auto number = close == std::string_view::npos
                                    ? std::nullopt
                                    : HexNumber(data.substr(4, close - 4), 8);
            if (!number) {
                return false;
            }
            type = *number;
            data.remove_prefix(close + 2);
        } else if (data.rfind("hex:", 0) == 0) {
            data.remove_prefix(4);
        } else {
            return false;
        }
        std::vector<uint8_t> bytes;
        if (!ParseHex(data, bytes)) {
            return false;
        }
        if (type == kRegSz || type == kRegExpandSz) {
            value = RegValue::String(TextFromUtf16Bytes(bytes), type);
        } else {
            value = RegValue::Raw(type, std::move(bytes));
        }
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    int lineNumber_ = 0;
};

enum class ReadResult { Ok, Missing, Unreadable, Damaged };

ReadResult ReadHive(const std::filesystem::path& file, std::string_view root, HiveData& data,
                    std::string& error) {
    data = HiveData{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        error = std::strerror(errno);
        return ReadResult::Unreadable;
    }
    std::string content;
    if (!ReadRest(fd, content)) {
        error = std::strerror(errno);
        ::close(fd);
        return ReadResult::Unreadable;
    }
    ::close(fd);
    // The registry editor itself exports UTF-16LE with a byte-order mark; we write UTF-8.
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
        std::u16string units;
        for (size_t i = 2; i + 1 < content.size(); i += 2) {
            units += static_cast<char16_t>(static_cast<uint8_t>(content[i]) |
                                           (static_cast<uint8_t>(content[i + 1]) << 8));
        }
        content = Utf16ToUtf8(units);
    }
    Parser parser(content);
    if (!parser.Parse(root, data, error)) {
        data = HiveData{};
        return ReadResult::Damaged;
    }
    return ReadResult::Ok;
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Under the hive's lock: moves a damaged file aside and says so.
void SetAside(const std::filesystem::path& file, const std::string& error) {
    std::filesystem::path aside = file;
    aside += ".damaged-" + TimeStamp();
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = file;
        aside += ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) {
        ReportProblem("The settings file " + file.string() + " is damaged (" + error +
                      ") and could not be moved aside (" + ec.message() +
                      "); it is left as it is and not changed.");
        return;
    }
    ReportProblem("The settings file " + file.string() + " is damaged (" + error +
                  "); it was moved to " + aside.string() +
                  " and the settings start from their defaults.");
}

std::filesystem::path LockFilePath(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

bool ReplaceFile(const std::filesystem::path& file, const std::string& text) {
    AtomicFile::Options options;
    options.mode = 0600;
    options.durable = true;
    options.beforeRename = BeforeReplaceHook();
    return ReplaceFileContents(
        file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options);
}

// One change of a hive: lock, read again, change, write.
long Change(const std::filesystem::path& file, Hive hive,
            const std::function<bool(HiveData&)>& change) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    FileLock lock;
    if (!lock.Lock(LockFilePath(file), kLockTimeout)) {
        return lock.LastError() == EWOULDBLOCK ? kErrorLockViolation : kErrorAccessDenied;
    }
    RemoveStaleTemporaries(file);
    HiveData data;
    std::string error;
    switch (ReadHive(file, RootName(hive), data, error)) {
    case ReadResult::Ok:
    case ReadResult::Missing:
        break;
    case ReadResult::Unreadable:
        // Never replace what could not be read.
        return kErrorAccessDenied;
    case ReadResult::Damaged:
        SetAside(file, error);
        if (std::filesystem::exists(file)) {
            return kErrorAccessDenied;
        }
        break;
    }
    if (!change(data)) {
        return kErrorSuccess;
    }
    return ReplaceFile(file, Serialize(data)) ? kErrorSuccess : kErrorAccessDenied;
}

// A read: a damaged file is set aside (under the lock, after checking again) and reads empty.
bool Load(const std::filesystem::path& file, Hive hive, HiveData& data) {
    std::string error;
    FileLock lock;
    for (int attempt = 0;; ++attempt) {
        switch (ReadHive(file, RootName(hive), data, error)) {
        case ReadResult::Ok:
        case ReadResult::Missing:
            return true;
        case ReadResult::Unreadable:
            return false;
        case ReadResult::Damaged:
            break;
        }
        if (attempt > 0) {
            SetAside(file, error);
            data = HiveData{};
            return true;
        }
        // A writer may have replaced the file meanwhile: look again under the lock.
        if (!lock.Lock(LockFilePath(file), kLockTimeout)) {
            return false;
        }
    }
}

} // namespace

RegValue RegValue::String(std::string_view text, uint32_t type) {
    return RegValue{type, std::vector<uint8_t>(text.begin(), text.end())};
}

RegValue RegValue::Dword(uint32_t value) {
    return RegValue{kRegDword,
                    {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

RegValue RegValue::Raw(uint32_t type, std::vector<uint8_t> bytes) {
    return RegValue{type, std::move(bytes)};
}

uint32_t RegValue::Number() const {
    uint32_t number = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i) {
        number |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return number;
}

Registry::Registry() : folder_(DefaultFolder()) {}

Registry::Registry(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path Registry::DefaultFolder() {
    if (const char* dir = std::getenv("M500_REGISTRY_DIR"); dir && *dir) {
        return dir;
    }
    return UserConfigFolder();
}

std::filesystem::path Registry::HiveFile(Hive hive) const {
    return folder_ / (std::string(RootName(hive)) + ".reg");
}

long Registry::CreateKey(Hive hive, std::string_view key, bool* created) {
    if (created) {
        *created = false;
    }
    if (HasControlCharacters(key)) {
        return kErrorInvalidParameter;
    }
    const std::string path = FullPath(hive, key);
    bool added = false;
    const long result = Change(HiveFile(hive), hive, [&](HiveData& data) {
        if (KeyPresent(data, path)) {
            return false;
        }
        EnsureKey(data, path, RootName(hive));
        added = true;
        return true;
    });
    if (created) {
        *created = result == kErrorSuccess && added;
    }
    return result;
}

bool Registry::KeyExists(Hive hive, std::string_view key) const {
    HiveData data;
    return Load(HiveFile(hive), hive, data) && KeyPresent(data, FullPath(hive, key));
}

long Registry::QueryValue(Hive hive, std::string_view key, std::string_view name,
                          RegValue& value) const {
    HiveData data;
    if (!Load(HiveFile(hive), hive, data)) {
        return kErrorAccessDenied;
    }
    KeyData* found = data.Find(FullPath(hive, key));
    if (!found) {
        return kErrorFileNotFound;
    }
    auto* entry = found->FindValue(name);
    if (!entry) {
        return kErrorFileNotFound;
    }
    value = entry->second;
    return kErrorSuccess;
}

long Registry::SetValue(Hive hive, std::string_view key, std::string_view name,
                        const RegValue& value) {
    if (HasControlCharacters(key) || HasControlCharacters(name)) {
        return kErrorInvalidParameter;
    }
    const std::string path = FullPath(hive, key);
    return Change(HiveFile(hive), hive, [&](HiveData& data) {
        KeyData& target = EnsureKey(data, path, RootName(hive));
        if (auto* entry = target.FindValue(name)) {
            entry->second = value;
        } else {
            target.AddValue(std::string(name), value);
        }
        return true;
    });
}

long Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
    const std::string path = FullPath(hive, key);
    bool found = false;
    const long result = Change(HiveFile(hive), hive, [&](HiveData& data) {
        KeyData* target = data.Find(path);
        if (!target) {
            return false;
        }
        found = target->RemoveValue(name);
        return found;
    });
    return result == kErrorSuccess && !found ? kErrorFileNotFound : result;
}

std::vector<std::string> Registry::SubKeys(Hive hive, std::string_view key) const {
    HiveData data;
    std::vector<std::string> names;
    if (!Load(HiveFile(hive), hive, data)) {
        return names;
    }
    const std::string path = FullPath(hive, key);
    std::unordered_set<std::string> seen;
    for (const auto& candidate : data.keys) {
        const std::string_view full = candidate.path;
        if (full.size() <= path.size() + 1 || full[path.size()] != '\\' ||
            !EqualsNoCase(full.substr(0, path.size()), path)) {
            continue;
        }
        std::string_view rest = full.substr(path.size() + 1);
        rest = rest.substr(0, rest.find('\\'));
        if (seen.insert(Folded(rest)).second) {
            names.emplace_back(rest);
        }
    }
    return names;
}

std::vector<std::pair<std::string, RegValue>> Registry::Values(Hive hive,
                                                               std::string_view key) const {
    HiveData data;
    if (!Load(HiveFile(hive), hive, data)) {
        return {};
    }
    const KeyData* found = data.Find(FullPath(hive, key));
    return found ? found->values : std::vector<std::pair<std::string, RegValue>>{};
}

void Registry::SetBeforeReplaceHook(std::function<void()> hook) {
    BeforeReplaceHook() = std::move(hook);
}

} // namespace platform
