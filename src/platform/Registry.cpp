/*
 * Keeps settings in one text file per hive, in the registry editor's export format, inside
 * folder_. Reads go through Current: a file is read once into a HiveText, which indexes its key
 * lines in one pass and parses value lines only when asked, and that copy is cached per process
 * for up to eight files until stat shows the file changed. Writes go through Change: under a lock
 * file beside the hive, the whole file is parsed by Parser into HiveData, changed, serialized and
 * replaced, and the written text becomes the cached copy. Every public Registry call that touches
 * a file holds g_registryMutex, and a damaged file is renamed aside and reads as empty.
 */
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
#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The first line every hive file must have; a file whose first line differs is treated as damaged
// as a whole.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// How long a reader or a writer waits for the hive's lock file before giving up.
constexpr auto kLockTimeout = std::chrono::milliseconds(10000);

// Passed to every file replacement as its beforeRename callback, so a test can act while a write
// is in progress.
std::function<void()>& BeforeReplaceHook() {
    static std::function<void()> hook;
    return hook;
}

// Names compare without regard to (ASCII) case: the indexes hold them folded.
std::string Folded(std::string_view name) {
    // Only A to Z are lowered; every other byte, UTF-8 sequences included, stays as it is, so
    // accented letters of different case stay different.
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
    // From this many values on a key keeps valueIndex; below it FindValue compares names one by
    // one.
    static constexpr size_t kIndexedFrom = 16;

    std::string path; // full path, starting with the hive's root name
    std::vector<std::pair<std::string, RegValue>> values;
    // Empty below kIndexedFrom values; once filled it must hold every value's folded name, because
    // FindValue then looks only here.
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
    // The index is extended when it exists and built in full when this value makes the count reach
    // kIndexedFrom, that is on adding the sixteenth.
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
        // Erasing shifts every later position, so the index is rebuilt from scratch, or left empty
        // when fewer than kIndexedFrom values remain.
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
        // The const lookup reuses the non-const one, which only reads.
        return const_cast<HiveData*>(this)->Find(path);
    }
    // Callers look the path up first: emplace keeps an existing index entry, so a second Add of
    // the same path would push a key the index never points to.
    KeyData& Add(std::string path) {
        keyIndex.emplace(Folded(path), keys.size());
        keys.push_back(KeyData{std::move(path), {}, {}});
        return keys.back();
    }
};

// Line breaks and other control characters would break the file's lines apart.
bool HasControlCharacters(std::string_view text) {
    for (char c : text) {
        // Bytes below 0x20 and DEL count; bytes of 0x80 and above, as in UTF-8 text, do not.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string_view RootName(Hive hive) {
    // Any hive value other than CurrentUser maps to the machine root.
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// "Software\\A\\" -> "HKEY_CURRENT_USER\\Software\\A"; empty components are dropped.
std::string FullPath(Hive hive, std::string_view key) {
    std::string path(RootName(hive));
    size_t start = 0;
    // The loop runs once more with start equal to the size so the last component is taken; an
    // empty key, or one of only backslashes, gives the bare root name.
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
    // "HKEY_CURRENT_USER\A\B" gives "HKEY_CURRENT_USER\A"; a path without any backslash gives an
    // empty string.
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool KeyPresent(const HiveData& data, std::string_view path) {
    if (data.Find(path)) {
        return true;
    }
    // A key is also there when one of its subkeys is.
    for (const auto& key : data.keys) {
        // The character right after the prefix must be a backslash: root\A is present when only
        // root\A\B was written, but not when only root\AB was. This scan passes over every key
        // whenever the exact path is absent.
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
    // The recursion stops at the root, which never gets a key line of its own: for root\A\B it
    // adds root\A first, then root\A\B.
    if (!parent.empty() && !EqualsNoCase(parent, root) && !data.Find(parent)) {
        EnsureKey(data, parent, root);
    }
    return data.Add(path);
}

// ---- text form ----

std::string Quote(std::string_view text) {
    // Backslashes and quotes get a backslash in front, and ParseQuoted takes any character after a
    // backslash as it is, so every text reads back unchanged.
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
    // Lower-case digits joined by commas with no blanks, which ParseHex reads back since it wants
    // exactly two digits per byte.
    return HexBytes(bytes, ',', HexCase::Lower);
}

// UTF-16LE units for a text, zero-terminated; any bytes read back unchanged.
std::vector<uint8_t> Utf16Bytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    // Each UTF-16 unit goes low byte first, then the two zero bytes of the terminator: the text
    // "A" gives 41,00,00,00.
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
    // A last odd byte makes no whole unit and is ignored.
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
        // A text with a line break or other control character cannot sit inside quotes on one
        // line, so it is written in the hex(1) form as UTF-16 bytes instead.
        if (!HasControlCharacters(value.Text())) {
            return Quote(value.Text());
        }
        return "hex(1):" + ExportBytes(Utf16Bytes(value.Text()));
    case kRegExpandSz:
        return "hex(2):" + ExportBytes(Utf16Bytes(value.Text()));
    case kRegDword:
        // A dword whose data is not exactly four bytes cannot use the dword form and falls through
        // to the generic hex form with its type number.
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
    // The type number goes in hexadecimal, so type 7 gives "hex(7):"; the buffer holds even the
    // widest, "hex(ffffffff):".
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    return buffer + ExportBytes(value.data);
}

std::string Serialize(const HiveData& data) {
    // Every line ends in "\r\n" and each key line follows an empty line; values come after their
    // key in stored order, the default value written as @.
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

// Parses a whole hive file into HiveData so that a change can rewrite it; unlike HiveText it reads
// every value at once, merging repeated key lines and letting a later line of the same value name
// replace the earlier value.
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
                // A key line must end in "]", hold at least one path character and not begin with
                // "[-"; any of these makes the whole file damaged, not just the line.
                if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                    return Fail(error, "bad key line");
                }
                const std::string path = line.substr(1, line.size() - 2);
                // Takes the root itself or any path under it, in any case: "hkey_current_user\X"
                // belongs to the current-user hive, "HKEY_CURRENT_USERX" does not.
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
            const int valueLine = lineNumber_;
            // Only hex values continue, so a quoted string that ends in a backslash is a complete
            // line; if the text ends right after a backslash, the value is parsed as joined so
            // far.
            while (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
                   ValueIsHex(line)) {
                line.pop_back();
                std::string next;
                if (!NextLine(next)) {
                    break;
                }
                const size_t start = next.find_first_not_of(" \t");
                // Leading blanks of a continued line are indentation and are dropped before
                // joining.
                line += start == std::string::npos ? std::string() : next.substr(start);
            }
            if (!current) {
                return Fail(error, "value before the first key");
            }
            std::string name;
            RegValue value;
            if (!ParseValue(line, name, value)) {
                // One unreadable value costs only itself: it reads as absent.
                unreadable.push_back({current->path, valueLine, line});
                continue;
            }
            // A repeated name replaces the earlier value in place, which keeps its first position
            // in file order.
            if (auto* existing = current->FindValue(name)) {
                existing->second = std::move(value);
            } else {
                current->AddValue(std::move(name), std::move(value));
            }
        }
        return true;
    }

    // Value lines that could not be read (cut short or malformed), left out of the data.
    struct Unreadable {
        std::string key;
        int line;
        std::string text;
    };
    // Filled by Parse; Change reports each entry once the file has parsed.
    std::vector<Unreadable> unreadable;

    // Decides whether a trailing backslash continues a line: only when the data after "=" starts
    // with "hex".
    static bool ValueIsHex(std::string_view line) {
        std::string name;
        size_t pos = 0;
        if (!ParseName(line, pos, name) || pos >= line.size() || line[pos] != '=') {
            return false;
        }
        return line.compare(pos + 1, 3, "hex") == 0;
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
        // Splits on "\n" and drops one "\r" before it, so both line endings read the same;
        // lineNumber_ is 1 after the first line is returned.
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

public:
    static bool ParseQuoted(std::string_view line, size_t& pos, std::string& out) {
        if (pos >= line.size() || line[pos] != '"') {
            return false;
        }
        ++pos;
        out.clear();
        // A backslash makes the next character literal, so "a\"b" in quotes reads as a"b; text
        // that ends inside the quotes, or right after a backslash, fails.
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
        // "@" stands for the default value and gives an empty name; pos is left after the "@" or
        // the closing quote, where the caller wants "=".
        if (!line.empty() && line[0] == '@') {
            name.clear();
            pos = 1;
            return true;
        }
        pos = 0;
        return ParseQuoted(line, pos, name);
    }

    // Every byte as two digits, as the editor writes them: a value cut inside its last byte
    // or after a comma does not read as a shorter one.
    static bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
        bytes.clear();
        // A trailing comma means the value was cut short and fails, while an empty list reads as
        // no bytes; "0a, 1b" gives 0a and 1b, and "0a,1" fails.
        if (!text.empty() && text.back() == ',') {
            return false;
        }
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
            // Exactly two digits per item after trimming: "a" or "00a" fails instead of reading as
            // a byte.
            const auto byte = item.size() == 2 ? HexNumber(item, 2) : std::nullopt;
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
        // With maxDigits of 8 a number always fits in 32 bits, so from_chars cannot overflow; the
        // whole text must be consumed, so "1g" fails.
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
        // A quoted value must end exactly at its closing quote; anything after it makes the line
        // unreadable.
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
            // Always eight digits: fewer are a value cut short, not a smaller number.
            const auto number = data.size() == 6 + 8 ? HexNumber(data.substr(6), 8) : std::nullopt;
            if (!number) {
                return false;
            }
            value = RegValue::Dword(*number);
            return true;
        }
        uint32_t type = kRegBinary;
        if (data.rfind("hex(", 0) == 0) {
            // For "hex(7):0a" close is 5, the type is read from "7" and the bytes from "0a";
            // without "):" the line is unreadable.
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
        // String types are turned back from UTF-16 bytes into UTF-8 text, the form
        // RegValue::String stores.
        if (type == kRegSz || type == kRegExpandSz) {
            value = RegValue::String(TextFromUtf16Bytes(bytes), type);
        } else {
            value = RegValue::Raw(type, std::move(bytes));
        }
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    int lineNumber_ = 0;
};

// Missing: the file does not exist; Unreadable: it exists but could not be opened or read.
enum class ReadResult { Ok, Missing, Unreadable, Damaged };

// Called, when set, after each open of a hive file for reading, whether or not that open
// succeeded.
std::function<void(const std::filesystem::path&)>& OpenHook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

// A file's text, held once: read straight into memory that is not filled first (a large file
// into huge pages, which take far fewer faults), or a string.
class FileText {
public:
    std::string_view View() const { return view_; }
    // Releases any mapped memory and points the view at the owned string instead.
    void Adopt(std::string text) {
        raw_.reset();
        owned_ = std::move(text);
        view_ = owned_;
    }
    char* Allocate(size_t size) {
        owned_.clear();
        raw_.reset();
        // mmap refuses a zero length, so an empty file still maps one byte.
        const size_t length = std::max<size_t>(size, 1);
        void* memory =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        // Huge pages are asked for only from kHugeFrom, 8 MiB, on; the kernel may ignore the
        // advice.
        if (length >= kHugeFrom) {
            ::madvise(memory, length, MADV_HUGEPAGE);
        }
        raw_ = std::unique_ptr<char, Unmap>(static_cast<char*>(memory), Unmap{length});
        // The view starts empty; SetSize widens it once the bytes have been read in.
        view_ = std::string_view(raw_.get(), 0);
        return raw_.get();
    }
    // Valid only after Allocate, with a size no larger than what was allocated.
    void SetSize(size_t size) { view_ = std::string_view(raw_.get(), size); }

private:
    static constexpr size_t kHugeFrom = size_t{8} << 20;
    struct Unmap {
        // The length travels with the pointer because munmap needs it.
        size_t length;
        void operator()(char* memory) const { ::munmap(memory, length); }
    };
    std::unique_ptr<char, Unmap> raw_{nullptr, Unmap{0}};
    std::string owned_;
    std::string_view view_;
};

// The whole file, UTF-8 (the editor's UTF-16 export converted). `fd` stays open for the caller
// and `state` describes the file that was read.
ReadResult ReadText(const std::filesystem::path& file, FileText& text, int& fd, struct stat& state,
                    std::string& error) {
    // O_CLOEXEC keeps this descriptor out of programs the process starts; the hook runs before the
    // result is checked.
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (OpenHook()) {
        OpenHook()(file);
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        error = std::strerror(errno);
        return ReadResult::Unreadable;
    }
    // Every failure after the open closes the descriptor, so the caller holds one only when the
    // answer is Ok.
    const auto fail = [&] {
        error = std::strerror(errno);
        ::close(fd);
        fd = -1;
        return ReadResult::Unreadable;
    };
    if (::fstat(fd, &state) != 0) {
        return fail();
    }
    // A negative size from fstat is taken as zero.
    const size_t expected = static_cast<size_t>(std::max<off_t>(state.st_size, 0));
    char* data = text.Allocate(expected);
    size_t filled = 0;
    // Reads until the expected size or the end of the file, retrying on EINTR; a file that shrank
    // meanwhile leaves the view at what was read.
    while (filled < expected) {
        const ssize_t n = ::read(fd, data + filled, expected - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail();
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<size_t>(n);
    }
    text.SetSize(filled);
    // A short read has already met the end of the file, so only a full one can have more behind
    // it.
    if (filled == expected) {
        // Grown since: the rest as well.
        std::string more;
        if (!ReadRest(fd, more)) {
            return fail();
        }
        if (!more.empty()) {
            text.Adopt(std::string(text.View()) + more);
        }
    }
    // The registry editor itself exports UTF-16LE with a byte-order mark; we write UTF-8.
    const std::string_view bytes = text.View();
    // The bytes after the two-byte mark are paired low byte first; a last odd byte is dropped.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::u16string units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                           (static_cast<uint8_t>(bytes[i + 1]) << 8));
        }
        text.Adopt(Utf16ToUtf8(units));
    }
    return ReadResult::Ok;
}

// The end of the line starting at `pos` (its "\r\n" or "\n" left out), and where the next
// line starts.
size_t LineEnd(std::string_view text, size_t pos, size_t& next) {
    // For "ab\r\ncd" from 0 it answers 2 and sets next to 4; a last line without "\n" ends at the
    // text's end, with next there too.
    const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
    size_t end =
        found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    next = found ? end + 1 : text.size();
    if (end > pos && text[end - 1] == '\r') {
        --end;
    }
    return end;
}

// ASCII letters of eight bytes at once made lower case.
uint64_t FoldedWord(uint64_t word) {
    // Works on all eight bytes at once without carries crossing, since each byte's low seven bits
    // plus either offset stay below 0x100. For 'A' (0x41), 0x41+0x3F sets the high bit, 0x41+0x25
    // does not and the byte's own high bit is clear, so 0x80 >> 2 = 0x20 is or-ed in, giving 0x61.
    // For '[' (0x5B), 0x5B+0x25 reaches 0x80, so it stays; bytes of 0x80 and above always stay.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t low = word & ~kHigh;
    const uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    const uint64_t beyondZ = low + kOnes * (0x80 - 'Z' - 1);
    const uint64_t upper = atLeastA & ~beyondZ & ~word & kHigh;
    return word | (upper >> 2);
}

// A hash of the text with ASCII case ignored, eight bytes at a time.
uint64_t FoldedHash(std::string_view text) {
    const auto mix = [](uint64_t hash) {
        hash *= 0xff51afd7ed558ccdull;
        return hash ^ (hash >> 32);
    };
    // Seeded with the length, so texts that differ only by trailing zero bytes, which the
    // zero-padded last word cannot tell apart, still hash apart.
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = mix(hash ^ FoldedWord(word));
    }
    // The last one to seven bytes are copied into a zeroed word.
    if (i < text.size()) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = mix(hash ^ FoldedWord(word));
    }
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    return hash ^ (hash >> 33);
}

int LineNumberAt(std::string_view text, size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// A value line that cannot be read is told once per process, with where it is.
void ReportUnreadable(const std::filesystem::path& file, std::string_view key, int line,
                      std::string_view text, bool leftOut) {
    static std::mutex mutex;
    static std::unordered_set<std::string> told;
    {
        std::lock_guard lock(mutex);
        // The remembered entry joins file, line, text and whether the value is being left out, so
        // one line is told once when read and once more when a save drops it.
        if (!told.insert(file.string() + '\n' + std::to_string(line) + '\n' + std::string(text) +
                         (leftOut ? "\n-" : "\n+"))
                 .second) {
            return;
        }
    }
    std::string name;
    size_t pos = 0;
    const std::string what =
        Parser::ParseName(text, pos, name)
            ? (name.empty() ? std::string("the default value") : "the value \"" + name + "\"")
            : std::string("a value");
    // At most 80 characters of the line are shown, with "..." when it was cut.
    std::string shown(text.substr(0, 80));
    if (text.size() > shown.size()) {
        shown += "...";
    }
    ReportProblem(
        "The settings file " + file.string() + ", line " + std::to_string(line) + ": " + what +
        " of [" + std::string(key) + "] is cut short or malformed (" + shown + "); " +
        (leftOut ? "it is left out as the file is saved with a change." : "its default is used."));
}

// The text of a hive file with an index of its keys, made in one pass over the lines; a value
// is read from its line when it is asked for, and a key with many values gets an index of
// them the first time one of them is.
class HiveText {
public:
    // Marks no key, and the end of a chain of repeated key lines.
    static constexpr uint32_t kNone = UINT32_MAX;
    // When the lines of a key together hold this many value lines, FindValue uses a sorted hash
    // index of their names, built on first use; fewer are scanned.
    static constexpr uint32_t kValuesIndexedFrom = 16;

    struct Key {
        uint64_t hash;    // of the folded path
        size_t pathStart; // in `text`, after the "["; the key's values follow its line, up
                          // to the next key line
        uint32_t pathLength;
        uint32_t next = kNone; // the next line of the same key, when the file names it twice
        // Value lines under this key line, unreadable ones included; FindValue sums them over the
        // chain of repeated lines.
        uint32_t valueLines = 0;
    };

    // Owns the bytes every view in this object points into, so it must not be replaced after
    // Build.
    FileText content;
    std::string_view text; // content.View(), set by Build
    std::vector<Key> keys; // every key line, in file order

    std::string_view Path(const Key& key) const {
        return text.substr(key.pathStart, key.pathLength);
    }

    // False, with where and why, when the file is damaged beyond single values.
    bool Build(std::string_view root, std::string& error) {
        // Checks the header and every key line and counts value lines; a value line is only
        // checked for its trailing backslash here, so a malformed value never fails Build.
        text = content.View();
        const std::string_view all = text;
        if (all.empty()) {
            error = "the file is empty";
            return false;
        }
        size_t next = 0;
        std::string_view first = all.substr(0, LineEnd(all, 0, next));
        if (first.rfind("\xEF\xBB\xBF", 0) == 0) {
            first.remove_prefix(3);
        }
        if (first != kHeader) {
            error = "line 1: the header is missing";
            return false;
        }
        int lineNumber = 1;
        const auto fail = [&](const char* why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        // Scratch space for joining a continued value; only the position after it matters during
        // Build.
        std::string joined;
        // Reserved, not touched: memory is taken only as keys are found.
        keys.reserve(all.size() / 24 + 16);
        for (size_t pos = next; pos < all.size(); pos = next) {
            std::string_view line = all.substr(pos, LineEnd(all, pos, next) - pos);
            ++lineNumber;
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (line[0] == '[') {
                if (line.back() != ']' || line.size() < 3 || line[1] == '-') {
                    return fail("bad key line");
                }
                const std::string_view path = line.substr(1, line.size() - 2);
                // As written by us, the root's own spelling; else in any case.
                const bool underRoot = path.size() > root.size() && path[root.size()] == '\\' &&
                                       path.compare(0, root.size(), root) == 0;
                // The case-insensitive tests run only when the exact-case prefix test fails.
                if (!underRoot && !EqualsNoCase(path, root) &&
                    !(path.size() > root.size() && path[root.size()] == '\\' &&
                      EqualsNoCase(path.substr(0, root.size()), root))) {
                    return fail("key outside the hive");
                }
                // pos + 1 skips the "[", and the path stays a view into the text rather than a
                // copy.
                keys.push_back(Key{FoldedHash(path), pos + 1, static_cast<uint32_t>(path.size())});
                continue;
            }
            // A value line before any key line makes the whole file damaged, not just that line.
            if (keys.empty()) {
                return fail("value before the first key");
            }
            ++keys.back().valueLines;
            // Continued lines belong to the value, whatever they look like.
            if (line.back() == '\\') {
                const size_t start = pos;
                // Moves next past the continuation lines so none of them is ever read as a key or
                // value line; lineNumber gains one per extra line, 2 for a value written over
                // three lines.
                ValueLineAt(start, joined, next);
                lineNumber +=
                    static_cast<int>(std::count(all.begin() + static_cast<long>(start),
                                                all.begin() + static_cast<long>(next), '\n')) -
                    1;
            }
        }
        // The key index is made after every line is seen, so repeated key lines can be chained in
        // file order.
        MakeKeyIndex();
        return true;
    }

    // Probes from hash & (size - 1) until a free slot; MakeKeyIndex keeps at most half the slots
    // used, so a free one is always reached. Only the first line of a repeated key has a slot, and
    // that line's position is the answer.
    uint32_t Find(std::string_view path) const {
        if (slots_.empty()) {
            return kNone;
        }
        const uint64_t hash = FoldedHash(path);
        for (size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            const uint32_t entry = slots_[slot];
            if (entry == 0) {
                return kNone;
            }
            const Key& key = keys[entry - 1];
            if (key.hash == hash && EqualsNoCase(Path(key), path)) {
                return entry - 1;
            }
        }
    }

    bool KeyPresent(std::string_view path) const {
        if (Find(path) != kNone) {
            return true;
        }
        // A key is also there when one of its subkeys is.
        for (const auto& key : keys) {
            const std::string_view other = Path(key);
            if (other.size() > path.size() && other[path.size()] == '\\' &&
                EqualsNoCase(other.substr(0, path.size()), path)) {
                return true;
            }
        }
        return false;
    }

    // The value of that name in the key (its last readable line, as a later line overrides an
    // earlier one).
    bool FindValue(const std::filesystem::path& file, uint32_t key, std::string_view name,
                   RegValue& value) const {
        // The whole chain of repeated lines decides between scanning and the index by the sum of
        // their value lines.
        uint32_t lines = 0;
        for (uint32_t k = key; k != kNone; k = keys[k].next) {
            lines += keys[k].valueLines;
        }
        std::string joined;
        std::string lineName;
        const auto readable = [&](size_t start, std::string_view line) {
            std::string parsedName;
            if (!Parser::ParseValue(line, parsedName, value)) {
                ReportUnreadable(file, Path(keys[key]), LineNumberAt(text, start), line, false);
                return false;
            }
            return true;
        };
        // Below the threshold every line of the chain is scanned, so each unreadable line of that
        // name is reported even when a readable one also exists.
        if (lines < kValuesIndexedFrom) {
            bool found = false;
            RegValue candidate;
            ForEachValueLine(key, [&](size_t start, std::string_view line) {
                size_t pos = 0;
                if (Parser::ParseName(line, pos, lineName) && EqualsNoCase(lineName, name)) {
                    std::string parsedName;
                    if (Parser::ParseValue(line, parsedName, candidate)) {
                        value = candidate;
                        found = true;
                    } else {
                        ReportUnreadable(file, Path(keys[key]), LineNumberAt(text, start), line,
                                         false);
                    }
                }
                return true;
            });
            return found;
        }
        const auto& index = ValueIndex(key);
        const uint64_t hash = FoldedHash(name);
        // The stable sort keeps file order among equal hashes, so walking back from just past the
        // last equal hash tries the latest line first and stops at the first that names this value
        // and parses; a hash shared with another name is passed over by the name check.
        auto it = std::upper_bound(index.begin(), index.end(), hash,
                                   [](uint64_t h, const auto& entry) { return h < entry.first; });
        while (it != index.begin() && (it - 1)->first == hash) {
            --it;
            size_t after = 0;
            const std::string_view line = ValueLineAt(it->second, joined, after);
            size_t pos = 0;
            if (Parser::ParseName(line, pos, lineName) && EqualsNoCase(lineName, name) &&
                readable(it->second, line)) {
                return true;
            }
        }
        return false;
    }

    // The key's values in file order, each name once with its last readable value.
    std::vector<std::pair<std::string, RegValue>> Values(const std::filesystem::path& file,
                                                         uint32_t key) const {
        std::vector<std::pair<std::string, RegValue>> values;
        std::unordered_map<std::string, size_t> positions; // folded name -> place in `values`
        ForEachValueLine(key, [&](size_t start, std::string_view line) {
            std::string name;
            RegValue value;
            if (!Parser::ParseValue(line, name, value)) {
                ReportUnreadable(file, Path(keys[key]), LineNumberAt(text, start), line, false);
                return true;
            }
            // A name seen again keeps its first place and takes the later value: lines a=1, b=2,
            // a=3 give a=3, b=2.
            const auto [place, added] = positions.emplace(Folded(name), values.size());
            if (added) {
                values.emplace_back(std::move(name), std::move(value));
            } else {
                values[place->second].second = std::move(value);
            }
            return true;
        });
        return values;
    }

private:
    void MakeKeyIndex() {
        // The table is a power of two, at least 16 and at least twice the key count, so the mask
        // in Find works and probing always ends; 40 keys give 128 slots.
        size_t size = 16;
        while (size < keys.size() * 2) {
            size *= 2;
        }
        slots_.assign(size, 0);
        for (uint32_t i = 0; i < keys.size(); ++i) {
            const Key& key = keys[i];
            for (size_t slot = key.hash & (size - 1);; slot = (slot + 1) & (size - 1)) {
                const uint32_t entry = slots_[slot];
                if (entry == 0) {
                    slots_[slot] = i + 1;
                    break;
                }
                Key& same = keys[entry - 1];
                // A path already in the table gets no slot of its own; its line is appended to the
                // end of that path's chain instead.
                if (same.hash == key.hash && EqualsNoCase(Path(same), Path(key))) {
                    uint32_t last = entry - 1;
                    while (keys[last].next != kNone) {
                        last = keys[last].next;
                    }
                    keys[last].next = i;
                    break;
                }
            }
        }
    }

    // The value line starting at `start`, its continued lines joined (into `joined` if any);
    // `after` is where the next line starts.
    std::string_view ValueLineAt(size_t start, std::string& joined, size_t& after) const {
        const std::string_view all = text;
        const std::string_view line = all.substr(start, LineEnd(all, start, after) - start);
        // Only hex values join: a line that does not end in a backslash, or is not a hex value,
        // comes back as it is, with after just past it.
        if (line.empty() || line.back() != '\\' || !Parser::ValueIsHex(line)) {
            return line;
        }
        joined.assign(line);
        // Stops at a line without a trailing backslash or at the end of the text; the returned
        // view points into joined, so it lasts until joined is next assigned.
        while (!joined.empty() && joined.back() == '\\' && after < all.size()) {
            joined.pop_back();
            const size_t more = after;
            const std::string_view continued = all.substr(more, LineEnd(all, more, after) - more);
            const size_t first = continued.find_first_not_of(" \t");
            if (first != std::string_view::npos) {
                joined += continued.substr(first);
            }
        }
        return joined;
    }

    // Calls each(start of the line, the line with its continuations) for every value line of
    // every line of the key, in file order; stops when it answers false.
    template <class Each> void ForEachValueLine(uint32_t key, Each&& each) const {
        const std::string_view all = text;
        std::string joined;
        for (uint32_t k = key; k != kNone; k = keys[k].next) {
            size_t next = 0;
            size_t bodyStart = 0;
            LineEnd(all, keys[k].pathStart, bodyStart);
            // A key line's body runs up to the "[" of the next key line, which is the next entry
            // of keys, or to the end of the text.
            const size_t bodyEnd = k + 1 < keys.size() ? keys[k + 1].pathStart - 1 : all.size();
            for (size_t pos = bodyStart; pos < bodyEnd; pos = next) {
                // Empty and comment lines are passed over; ValueLineAt moves next past any
                // continuation lines.
                if (pos == LineEnd(all, pos, next) || all[pos] == ';') {
                    continue;
                }
                const std::string_view value = ValueLineAt(pos, joined, next);
                if (!each(pos, value)) {
                    return;
                }
            }
        }
    }

    const std::vector<std::pair<uint64_t, size_t>>& ValueIndex(uint32_t key) const {
        // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
        const auto emplaced = valueIndexes_.try_emplace(key);
        // Built once per key and kept for the object's life; every call reaching it holds
        // g_registryMutex, so this mutable cache is never filled by two callers at once. A line
        // whose name cannot be read gets no entry.
        const auto place = emplaced.first;
        if (emplaced.second) {
            std::string name;
            ForEachValueLine(key, [&](size_t start, std::string_view line) {
                size_t pos = 0;
                if (Parser::ParseName(line, pos, name)) {
                    place->second.emplace_back(FoldedHash(name), start);
                }
                return true;
            });
            std::stable_sort(place->second.begin(), place->second.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return place->second;
    }

    std::vector<uint32_t> slots_; // open addressing: position in `keys` + 1, 0 when free
    mutable std::unordered_map<uint32_t, std::vector<std::pair<uint64_t, size_t>>> valueIndexes_;
};

// The files this process has read, each kept until another process changes it. Every
// registry call of the process runs under this one lock.
struct LoadedFile {
    std::filesystem::path file;
    int fd = -1; // held open: the file's inode number cannot be reused while we compare with it
    // The stat taken when the text was read or written; SameFile compares the path's current stat
    // against it.
    struct stat state {};
    std::unique_ptr<HiveText> hive;
    // A stamp from g_uses; the entry with the smallest one is dropped first.
    uint64_t lastUse = 0;
};

// At most this many files are cached; Keep drops the least recently used one to make room.
constexpr size_t kFilesKept = 8;

std::mutex g_registryMutex;
std::vector<LoadedFile> g_loaded;
// Bumped on every cache hit and store; its order decides eviction.
uint64_t g_uses = 0;

bool SameFile(const struct stat& a, const struct stat& b) {
    // Device, inode, size and both times to the nanosecond must all match for the cached copy to
    // be used.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Looking a file up counts as a use for eviction.
LoadedFile* FindLoaded(const std::filesystem::path& file) {
    for (auto& loaded : g_loaded) {
        if (loaded.file == file) {
            loaded.lastUse = ++g_uses;
            return &loaded;
        }
    }
    return nullptr;
}

// Closes the held descriptor and drops the cached text, which ends any HiveText pointer handed out
// for that file.
void Forget(const std::filesystem::path& file) {
    for (auto it = g_loaded.begin(); it != g_loaded.end(); ++it) {
        if (it->file == file) {
            if (it->fd >= 0) {
                ::close(it->fd);
            }
            g_loaded.erase(it);
            return;
        }
    }
}

const HiveText* Keep(const std::filesystem::path& file, int fd, const struct stat& state,
                     std::unique_ptr<HiveText> hive) {
    // Drops any older entry for the same file, and the least recently used one when eight are
    // kept, before adding; the returned pointer stays valid until the entry is forgotten, as the
    // HiveText lives on the heap even when g_loaded reallocates.
    Forget(file);
    if (g_loaded.size() >= kFilesKept) {
        const auto oldest =
            std::min_element(g_loaded.begin(), g_loaded.end(),
                             [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
        Forget(oldest->file);
    }
    g_loaded.push_back(LoadedFile{file, fd, state, std::move(hive), ++g_uses});
    return g_loaded.back().hive.get();
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    // Year, month and day, then hour, minute and second, digits only with one dash between.
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Under the hive's lock: moves a damaged file aside and says so.
void SetAside(const std::filesystem::path& file, const std::string& error) {
    std::filesystem::path aside = file;
    aside += ".damaged-" + TimeStamp();
    // When that name is taken, -2, -3 and so on are appended until a free one is found.
    for (int n = 2; std::filesystem::exists(aside); ++n) {
        aside = file;
        aside += ".damaged-" + TimeStamp() + "-" + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    // When the rename fails the damaged file stays where it is, and Change then refuses to write
    // over it.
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
    // The lock file sits beside the hive file with ".lock" appended, as in
    // HKEY_CURRENT_USER.reg.lock.
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

bool ReplaceFile(const std::filesystem::path& file, std::string_view text, int* kept) {
    AtomicFile::Options options;
    // Owner-only permissions and a durable write; Change fstats any descriptor handed back in kept
    // to cache what it wrote.
    options.mode = 0600;
    options.durable = true;
    options.beforeRename = BeforeReplaceHook();
    options.keptDescriptor = kept;
    return ReplaceFileContents(
        file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options);
}

// The hive as the file holds it now: the copy read before while the file is unchanged, else
// read again. Null when there is no file (it reads empty) or, with `result` set, when it cannot
// be read. A damaged file is set aside (under the lock, after checking again) and reads empty.
const HiveText* Current(const std::filesystem::path& file, Hive hive, long& result) {
    result = kErrorSuccess;
    struct stat now {};
    // A stat error other than ENOENT reads as access denied; a missing file reads as empty with
    // success.
    if (::stat(file.c_str(), &now) != 0) {
        Forget(file);
        if (errno != ENOENT) {
            result = kErrorAccessDenied;
        }
        return nullptr;
    }
    // The quick path: no read and no lock while the cached stat still matches.
    if (LoadedFile* loaded = FindLoaded(file); loaded && SameFile(loaded->state, now)) {
        return loaded->hive.get();
    }
    // Declared outside the loop so the lock, once taken for the second attempt, is held until the
    // function returns, through SetAside as well.
    FileLock lock;
    for (int attempt = 0;; ++attempt) {
        auto fresh = std::make_unique<HiveText>();
        int fd = -1;
        struct stat state {};
        std::string error;
        switch (ReadText(file, fresh->content, fd, state, error)) {
        case ReadResult::Ok:
            break;
        case ReadResult::Missing:
            Forget(file);
            return nullptr;
        default:
            Forget(file);
            result = kErrorAccessDenied;
            return nullptr;
        }
        // On success the descriptor and stat go into the cache along with the text.
        if (fresh->Build(RootName(hive), error)) {
            return Keep(file, fd, state, std::move(fresh));
        }
        ::close(fd);
        Forget(file);
        // A second failure, this time read under the lock, means the file itself is damaged.
        if (attempt > 0) {
            SetAside(file, error);
            return nullptr;
        }
        // A writer may have replaced the file meanwhile: look again under the lock.
        if (!lock.Lock(LockFilePath(file), kLockTimeout)) {
            result = kErrorAccessDenied;
            return nullptr;
        }
    }
}

// One change of a hive: lock, take the file as it is now, change, write.
long Change(const std::filesystem::path& file, Hive hive,
            const std::function<bool(HiveData&)>& change) {
    std::error_code ec;
    // The folder is made first so the lock file and the hive file can be created in it; an error
    // here shows up as a failed lock.
    std::filesystem::create_directories(file.parent_path(), ec);
    FileLock lock;
    if (!lock.Lock(LockFilePath(file), kLockTimeout)) {
        // EWOULDBLOCK from the lock becomes kErrorLockViolation; any other lock error becomes
        // access denied.
        return lock.LastError() == EWOULDBLOCK ? kErrorLockViolation : kErrorAccessDenied;
    }
    RemoveStaleTemporaries(file);
    // What another process wrote meanwhile is in the file: unless it is the very file this
    // process read last, it is read again.
    FileText readText;
    // Set when the file exists; left empty when it does not, so the change starts from no keys.
    std::optional<std::string_view> text;
    struct stat now {};
    if (::stat(file.c_str(), &now) == 0) {
        const LoadedFile* loaded = FindLoaded(file);
        if (loaded && SameFile(loaded->state, now)) {
            // This view points into the cached entry; it is parsed before Keep replaces that
            // entry, so it stays valid while used.
            text = loaded->hive->text;
        } else {
            int fd = -1;
            struct stat state {};
            std::string error;
            switch (ReadText(file, readText, fd, state, error)) {
            case ReadResult::Ok:
                ::close(fd);
                // readText owns these bytes for the rest of the function.
                text = readText.View();
                break;
            case ReadResult::Missing:
                break;
            default:
                // Never replace what could not be read.
                return kErrorAccessDenied;
            }
        }
    } else if (errno != ENOENT) {
        return kErrorAccessDenied;
    }
    HiveData data;
    if (text) {
        Parser parser(*text);
        std::string error;
        if (!parser.Parse(RootName(hive), data, error)) {
            // A file that does not parse is moved aside and the change applied to an empty hive;
            // if the move failed and the file is still there, nothing is written.
            data = HiveData{};
            Forget(file);
            SetAside(file, error);
            if (std::filesystem::exists(file)) {
                return kErrorAccessDenied;
            }
        } else {
            for (const auto& bad : parser.unreadable) {
                ReportUnreadable(file, bad.key, bad.line, bad.text, true);
            }
        }
    }
    // A change that answers false needs no write and leaves the file as it is.
    if (!change(data)) {
        return kErrorSuccess;
    }
    auto written = std::make_unique<HiveText>();
    // The serialized text is both what is written and what the new cache entry is built from.
    written->content.Adopt(Serialize(data));
    int kept = -1;
    if (!ReplaceFile(file, written->content.View(), &kept)) {
        // After a failed write the file's state is unknown, so nothing stays cached for it.
        Forget(file);
        return kErrorAccessDenied;
    }
    // The process keeps what it wrote, without reading the file back.
    struct stat state {};
    std::string error;
    // The written text is built into a HiveText with the descriptor's stat, so the next read finds
    // a matching cache entry; if any step fails the entry is dropped and the next read goes to the
    // file.
    if (kept >= 0 && ::fstat(kept, &state) == 0 && written->Build(RootName(hive), error)) {
        Keep(file, kept, state, std::move(written));
    } else {
        if (kept >= 0) {
            ::close(kept);
        }
        Forget(file);
    }
    return kErrorSuccess;
}

} // namespace

RegValue RegValue::String(std::string_view text, uint32_t type) {
    // The text's bytes are stored as they are, with no terminator; Utf16Bytes adds one only when
    // the value is written in hex form.
    return RegValue{type, std::vector<uint8_t>(text.begin(), text.end())};
}

RegValue RegValue::Dword(uint32_t value) {
    // Four bytes, lowest first: 0x12345678 is stored as 78 56 34 12.
    return RegValue{kRegDword,
                    {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

RegValue RegValue::Raw(uint32_t type, std::vector<uint8_t> bytes) {
    return RegValue{type, std::move(bytes)};
}

uint32_t RegValue::Number() const {
    uint32_t number = 0;
    // Reads up to four bytes, lowest first; shorter data gives a smaller number, so bytes 01 02
    // give 0x0201 and no bytes give 0.
    for (size_t i = 0; i < 4 && i < data.size(); ++i) {
        number |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return number;
}

Registry::Registry() : folder_(DefaultFolder()) {}

Registry::Registry(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path Registry::DefaultFolder() {
    // M500_REGISTRY_DIR, when set and not empty, takes the place of the user's configuration
    // folder.
    if (const char* dir = std::getenv("M500_REGISTRY_DIR"); dir && *dir) {
        return dir;
    }
    return UserConfigFolder();
}

std::filesystem::path Registry::HiveFile(Hive hive) const {
    // One file per hive, named after its root, as in HKEY_CURRENT_USER.reg.
    return folder_ / (std::string(RootName(hive)) + ".reg");
}

long Registry::CreateKey(Hive hive, std::string_view key, bool* created) {
    std::lock_guard lock(g_registryMutex);
    // Cleared first so it reads false on every failing path.
    if (created) {
        *created = false;
    }
    // A key with a line break or other control character would split the file's lines, so it is
    // refused before anything is read.
    if (HasControlCharacters(key)) {
        return kErrorInvalidParameter;
    }
    const std::string path = FullPath(hive, key);
    bool added = false;
    const long result = Change(HiveFile(hive), hive, [&](HiveData& data) {
        // An existing key, or one implied by a subkey, is left as it is and the file is not
        // rewritten.
        if (KeyPresent(data, path)) {
            return false;
        }
        EnsureKey(data, path, RootName(hive));
        added = true;
        return true;
    });
    // True only when this call wrote the key.
    if (created) {
        *created = result == kErrorSuccess && added;
    }
    return result;
}

bool Registry::KeyExists(Hive hive, std::string_view key) const {
    std::lock_guard lock(g_registryMutex);
    long result = kErrorSuccess;
    const HiveText* text = Current(HiveFile(hive), hive, result);
    // Any read error makes the key read as absent.
    return text && text->KeyPresent(FullPath(hive, key));
}

long Registry::QueryValue(Hive hive, std::string_view key, std::string_view name,
                          RegValue& value) const {
    std::lock_guard lock(g_registryMutex);
    const std::filesystem::path file = HiveFile(hive);
    long result = kErrorSuccess;
    const HiveText* text = Current(file, hive, result);
    if (!text) {
        // A missing file reads as an absent value; a read error is passed on.
        return result == kErrorSuccess ? kErrorFileNotFound : result;
    }
    const uint32_t found = text->Find(FullPath(hive, key));
    if (found == HiveText::kNone) {
        return kErrorFileNotFound;
    }
    RegValue read;
    // An unreadable value line reads as absent, after being reported.
    if (!text->FindValue(file, found, name, read)) {
        return kErrorFileNotFound;
    }
    value = std::move(read);
    return kErrorSuccess;
}

long Registry::SetValue(Hive hive, std::string_view key, std::string_view name,
                        const RegValue& value) {
    std::lock_guard lock(g_registryMutex);
    // Only the key and name are checked: string data with control characters is written in hex
    // form by ValueData.
    if (HasControlCharacters(key) || HasControlCharacters(name)) {
        return kErrorInvalidParameter;
    }
    const std::string path = FullPath(hive, key);
    return Change(HiveFile(hive), hive, [&](HiveData& data) {
        KeyData& target = EnsureKey(data, path, RootName(hive));
        // A value whose name matches in any case is overwritten and keeps its first spelling;
        // EnsureKey has made any missing parents.
        if (auto* entry = target.FindValue(name)) {
            entry->second = value;
        } else {
            target.AddValue(std::string(name), value);
        }
        return true;
    });
}

long Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
    std::lock_guard lock(g_registryMutex);
    const std::string path = FullPath(hive, key);
    bool found = false;
    const long result = Change(HiveFile(hive), hive, [&](HiveData& data) {
        // An absent key needs no write.
        KeyData* target = data.Find(path);
        if (!target) {
            return false;
        }
        found = target->RemoveValue(name);
        return found;
    });
    // Both a missing key and a missing value give kErrorFileNotFound.
    return result == kErrorSuccess && !found ? kErrorFileNotFound : result;
}

std::vector<std::string> Registry::SubKeys(Hive hive, std::string_view key) const {
    std::lock_guard lock(g_registryMutex);
    std::vector<std::string> names;
    long result = kErrorSuccess;
    const HiveText* text = Current(HiveFile(hive), hive, result);
    if (!text) {
        return names;
    }
    const std::string path = FullPath(hive, key);
    std::unordered_set<std::string> seen;
    for (const auto& candidate : text->keys) {
        const std::string_view full = text->Path(candidate);
        // Only paths longer than the key plus a backslash, with that backslash in place, count;
        // each gives its first component below the key, so key A with lines A\B\C and A\b gives
        // the single name B, spelled as first met.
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
    std::lock_guard lock(g_registryMutex);
    const std::filesystem::path file = HiveFile(hive);
    long result = kErrorSuccess;
    const HiveText* text = Current(file, hive, result);
    if (!text) {
        return {};
    }
    const uint32_t found = text->Find(FullPath(hive, key));
    return found == HiveText::kNone ? std::vector<std::pair<std::string, RegValue>>{}
                                    : text->Values(file, found);
}

void Registry::SetOpenHook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(g_registryMutex);
    // Set under the registry lock so no hive read is under way while it changes.
    OpenHook() = std::move(hook);
}

void Registry::SetBeforeReplaceHook(std::function<void()> hook) {
    BeforeReplaceHook() = std::move(hook);
}

} // namespace platform
