// The user's settings in the Win32 registry under HKEY_CURRENT_USER, through the wide API;
// texts cross this boundary as UTF-8.
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/settings.h"

namespace kelpa::platform {
namespace {

// Converts UTF-8 to the UTF-16 that the wide API takes. The first call only measures and the
// second fills. With an explicit length n leaves out a terminator, so a two-byte "é" gives n = 1
// and a string of one unit.
std::wstring widen(std::string_view text) {
    // MultiByteToWideChar reports an error for a length of zero, so empty text, such as the name
    // of a default value, is answered here.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The way back from UTF-16 to UTF-8, with the same measure-then-fill pair of calls and the same
// early exit for empty text.
std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
    return text;
}

// The registry takes backslashes only.
std::wstring key_path(const std::string& key) {
    std::wstring path = widen(key);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// "<call>: HKCU\<key>: <system message>" for a registry result code.
std::string reg_error(const char* call, const std::string& key, LONG code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it must be released with LocalFree. IGNORE_INSERTS leaves marks such as %1
    // alone, as no arguments are passed for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n > 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a full stop and a line break; cutting these lets the caller
    // put the reason inside a line of its own.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    // A code the system has no text for is still reported, for example as "error 1234".
    if (message.empty()) message = "error " + std::to_string(code);
    std::string where = "HKCU\\" + narrow(key_path(key));
    return std::string(call) + ": " + where + ": " + message;
}

// An open key that is closed when it goes out of scope.
struct Key {
    // Stays null until a registry call fills it in, so the destructor has nothing to close after a
    // failed open. Keep it a local and don't copy it: two copies would close the same handle
    // twice.
    HKEY handle = nullptr;
    ~Key() {
        if (handle != nullptr) RegCloseKey(handle);
    }
};

}  // namespace

// A missing key or value leaves `error` untouched, so a caller that tells "absent" from
// "unreadable" must pass in an empty string.
std::optional<std::string> read_user_setting(const std::string& key, const std::string& name,
                                             std::string* error) {
    Key k;
    LONG rc =
        RegOpenKeyExW(HKEY_CURRENT_USER, key_path(key).c_str(), 0, KEY_QUERY_VALUE, &k.handle);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) {
        *error = reg_error("RegOpenKeyExW", key, rc);
        return std::nullopt;
    }
    std::wstring wide_name = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer this call only reports the type and the size in bytes, which sizes the
    // buffer for the second call.
    rc = RegQueryValueExW(k.handle, wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc != ERROR_SUCCESS) {
        *error = reg_error("RegQueryValueExW", key, rc);
        return std::nullopt;
    }
    // The extra wchar_t keeps the buffer non-empty even for a value of zero bytes.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    rc = RegQueryValueExW(k.handle, wide_name.c_str(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) {
        *error = reg_error("RegQueryValueExW", key, rc);
        return std::nullopt;
    }
    if (type == REG_DWORD && size >= sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, data.data(), sizeof number);
        return std::to_string(number);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        *error = "HKCU\\" + narrow(key_path(key)) + " " + name + ": not a text or number value";
        return std::nullopt;
    }
    // The size counts bytes and includes any stored terminators. "abc" written with its terminator
    // is 8 bytes, so 4 units, and the loop below cuts it back to 3; text stored without one passes
    // unchanged.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return narrow(text);
}

bool write_user_setting(const UserSetting& setting, std::string* error) {
    Key k;
    // Opens the key if it exists and otherwise creates it along with missing parents, so callers
    // need no separate step for that.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, key_path(setting.key).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &k.handle, nullptr);
    if (rc != ERROR_SUCCESS) {
        *error = reg_error("RegCreateKeyExW", setting.key, rc);
        return false;
    }
    std::wstring name = widen(setting.name);
    if (setting.type == SettingType::Number) {
        // Text that doesn't start with a number is stored as 0.
        DWORD number = static_cast<DWORD>(std::strtoul(setting.value.c_str(), nullptr, 10));
        rc = RegSetValueExW(k.handle, name.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
        std::wstring text = widen(setting.value);
        DWORD type = setting.type == SettingType::ExpandableText ? REG_EXPAND_SZ : REG_SZ;
        // The registry expects the byte count of a text to include its terminator, hence the + 1:
        // "ab" is written as 6 bytes.
        rc = RegSetValueExW(k.handle, name.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) {
        *error = reg_error("RegSetValueExW", setting.key, rc);
        return false;
    }
    return true;
}

bool remove_user_setting(const std::string& key, const std::string& name, std::string* error) {
    Key k;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_path(key).c_str(), 0, KEY_SET_VALUE, &k.handle);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    // The delete runs only if the open succeeded; otherwise rc still holds the open's failure and
    // falls through to the report below.
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(k.handle, widen(name).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
    *error = reg_error("RegDeleteValueW", key, rc);
    return false;
}

bool remove_user_key(const std::string& key, std::string* error) {
    LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, key_path(key).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
        rc = RegDeleteKeyW(HKEY_CURRENT_USER, key_path(key).c_str());
        // Not found counts as success here too, so it doesn't matter whether the key was already
        // gone before this call.
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
    }
    *error = reg_error("RegDeleteTreeW", key, rc);
    return false;
}

bool user_key_exists(const std::string& key) {
    Key k;
    // Asks only for query access, and the handle is closed on return.
    return RegOpenKeyExW(HKEY_CURRENT_USER, key_path(key).c_str(), 0, KEY_QUERY_VALUE, &k.handle) ==
           ERROR_SUCCESS;
}

void announce_setting_changes() {
    DWORD_PTR result = 0;
    // "Environment" is the name by which listeners know that the environment variables changed. A
    // window gets up to 2000 ms to answer and hung ones are skipped, so one stuck program can't
    // block the installer for good.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 2000, &result);
    // Tells the shell to reload file associations; the flush flag makes the call wait until the
    // notice is delivered.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
}

}  // namespace kelpa::platform
