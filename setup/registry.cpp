// The Path entry, the .kp file type and the uninstall entry of a Windows installation.
#include "setup/registry.h"

#include <cctype>

namespace kelpa::install {
namespace {

// A folder as Windows compares it: backslashes only, no trailing separator, upper case.
std::string folder_key(std::string_view dir) {
    // "C:/L/Kelpa/" and "c:\l\kelpa" both become "C:\L\KELPA". The key is for comparing and is not
    // written anywhere.
    std::string key;
    for (char c : dir) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which the bytes of non-ASCII names can be.
        key += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (key.size() > 1 && key.back() == '\\') key.pop_back();
    return key;
}

// Visits each entry between semicolons, empty ones included, and has no early stop. An empty Path
// gives one empty entry.
template <typename Visit>
void each_entry(std::string_view path, Visit visit) {
    for (;;) {
        std::size_t semicolon = path.find(';');
        visit(path.substr(0, semicolon));
        if (semicolon == std::string_view::npos) return;
        path.remove_prefix(semicolon + 1);
    }
}

// The folder as the user reads it on the Path: backslashes only.
std::string with_backslashes(std::string_view dir) {
    std::string result(dir);
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    return result;
}

// The user's Path: empty when there is none yet.
std::optional<std::string> read_path(const SettingsStore& store, std::string* error) {
    // Tells a Path that does not exist from one that cannot be read. Were a failed read taken for
    // an empty Path, the next write would replace the user's entries with the new folder alone.
    std::string read_error;
    auto path = store.read(kEnvironmentKey, kPathName, &read_error);
    if (!read_error.empty()) {
        *error = "cannot read the user's Path: " + read_error;
        return std::nullopt;
    }
    return path.value_or("");
}

bool write_path(const SettingsStore& store, const std::string& value, std::string* error) {
    std::string write_error;
    // Stored as expandable text because a Path may hold entries such as %USERPROFILE%\bin, which
    // Windows does not expand in a plain text value.
    platform::UserSetting setting{kEnvironmentKey, kPathName, value,
                                  platform::SettingType::ExpandableText};
    if (store.write(setting, &write_error)) return true;
    *error = "cannot change the user's Path: " + write_error;
    return false;
}

}  // namespace

SettingsStore platform_settings() {
    // The functions are matched to the store by position: read, write, remove key, key exists,
    // announce.
    return {platform::read_user_setting, platform::write_user_setting, platform::remove_user_key,
            platform::user_key_exists, platform::announce_setting_changes};
}

// One list serves both directions: apply_registration writes the settings, remove_registration
// deletes the keys. A new setting must therefore lie in or below one of the keys of its entry, as
// DefaultIcon lies below the file type's key. The uninstall command is quoted because the folder
// may contain spaces.
std::vector<Registration> registrations(const std::string& install_dir) {
    using platform::SettingType;
    // The number after the comma is the index of the icon within the program file.
    std::string icon = install_dir + "\\kelpa.exe,0";
    std::string k = kUninstallKey;
    return {
        {"the .kp file type",
         {{kExtensionKey, "", "KelpaFile.kp", SettingType::Text},
          {kFileTypeKey, "", "Kelpa File", SettingType::Text},
          {std::string(kFileTypeKey) + "/DefaultIcon", "", icon, SettingType::Text}},
         {kExtensionKey, kFileTypeKey}},
        {"the uninstall entry",
         {{k, "DisplayName", "Kelpa Programming Language", SettingType::Text},
          {k, "DisplayVersion", "1.0.0", SettingType::Text},
          {k, "Publisher", "Morvane", SettingType::Text},
          {k, "DisplayIcon", icon, SettingType::Text},
          {k, "InstallLocation", install_dir, SettingType::Text},
          {k, "UninstallString", "\"" + install_dir + "\\uninstall.exe\"", SettingType::Text},
          {k, "NoModify", "1", SettingType::Number},
          {k, "NoRepair", "1", SettingType::Number}},
         {kUninstallKey}},
    };
}

bool same_folder(std::string_view a, std::string_view b) {
    return folder_key(a) == folder_key(b);
}

// Appends without looking for duplicates; add_to_user_path checks that first. "A" and "A;" both
// give "A;C:\K" for the folder "C:/K", and an empty path gives the folder alone.
std::string path_with(std::string_view path, std::string_view dir) {
    std::string result(path);
    if (!result.empty() && result.back() != ';') result += ';';
    return result + with_backslashes(dir);
}

// Rebuilds the list from the entries that stay, each with its own spelling. Taking "C:/K" out of
// "A;;c:\k\;B" gives "A;B" with removed at 1; the empty entry goes too, but is not counted.
std::string path_without(std::string_view path, std::string_view dir, int* removed) {
    std::string result;
    *removed = 0;
    each_entry(path, [&](std::string_view entry) {
        if (entry.empty()) return;
        if (same_folder(entry, dir)) {
            ++*removed;
            return;
        }
        // A separator is written just between two kept entries, so the result neither starts nor
        // ends with one.
        if (!result.empty()) result += ';';
        result += entry;
    });
    return result;
}

// Reads, compares and writes back the whole value. error is filled when the result is NotSet.
// Announcing the change is left to the caller.
SettingState add_to_user_path(const SettingsStore& store, const std::string& dir,
                              std::string* error) {
    auto path = read_path(store, error);
    if (!path) return SettingState::NotSet;
    bool present = false;
    // Compares by folder, so an entry in other letter case, with slashes or with a trailing
    // separator prevents a second one.
    each_entry(*path, [&](std::string_view entry) { present |= same_folder(entry, dir); });
    if (present) return SettingState::AlreadySet;
    if (!write_path(store, path_with(*path, dir), error)) return SettingState::NotSet;
    return SettingState::Set;
}

SettingState remove_from_user_path(const SettingsStore& store, const std::string& dir,
                                   std::string* error) {
    auto path = read_path(store, error);
    if (!path) return SettingState::NotSet;
    int removed = 0;
    std::string rest = path_without(*path, dir, &removed);
    // AlreadySet means here that the folder was not on the Path. Nothing is written then, so the
    // user's value keeps its exact form, empty entries included.
    if (removed == 0) return SettingState::AlreadySet;
    if (!write_path(store, rest, error)) return SettingState::NotSet;
    return SettingState::Set;
}

// Writes just the settings that differ, so a second run over an intact installation returns
// AlreadySet. It stops at the first failed write; settings written before that stay, and a later
// run passes over them.
SettingState apply_registration(const SettingsStore& store, const Registration& registration,
                                std::string* error) {
    bool changed = false;
    for (const platform::UserSetting& setting : registration.settings) {
        std::string read_error;
        auto value = store.read(setting.key, setting.name, &read_error);
        // When no value comes back, the setting is written, and the outcome of that write decides.
        if (value && *value == setting.value) continue;
        if (!store.write(setting, error)) return SettingState::NotSet;
        changed = true;
    }
    return changed ? SettingState::Set : SettingState::AlreadySet;
}

// Works key by key and passes over missing ones, so it can be repeated after a partial removal.
// AlreadySet means that none of the keys existed.
SettingState remove_registration(const SettingsStore& store, const Registration& registration,
                                 std::string* error) {
    bool changed = false;
    for (const std::string& key : registration.keys) {
        if (!store.key_exists(key)) continue;
        if (!store.remove_key(key, error)) return SettingState::NotSet;
        changed = true;
    }
    return changed ? SettingState::Set : SettingState::AlreadySet;
}

}  // namespace kelpa::install
