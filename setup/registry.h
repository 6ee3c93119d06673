// The user's settings that a Windows installation makes and its uninstaller removes: the
// install directory on the user's Path, the .kp file type and the entry in the list of
// installed programs. The store itself is handed in, so that tests can use one of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"

namespace kelpa::install {

// The user's settings store as the installer and the uninstaller use it; `platform_settings`
// gives the host's (the registry under HKEY_CURRENT_USER).
struct SettingsStore {
    // The value, nothing when absent, nothing with `error` set when it cannot be read.
    std::function<std::optional<std::string>(const std::string& key, const std::string& name,
                                             std::string* error)>
        read;
    std::function<bool(const platform::UserSetting& setting, std::string* error)> write;
    // Removes a key with everything below it; a missing key is no error.
    std::function<bool(const std::string& key, std::string* error)> remove_key;
    std::function<bool(const std::string& key)> key_exists;
    // Tells running programs (new terminals, the shell) about the changes.
    std::function<void()> announce;
};
SettingsStore platform_settings();

// Where the user's Path lives.
inline constexpr const char* kEnvironmentKey = "Environment";
inline constexpr const char* kPathName = "Path";

// The keys of the .kp file type and of the uninstall entry.
inline constexpr const char* kExtensionKey = "Software/Classes/.kp";
inline constexpr const char* kFileTypeKey = "Software/Classes/KelpaFile.kp";
inline constexpr const char* kUninstallKey =
    "Software/Microsoft/Windows/CurrentVersion/Uninstall/Kelpa";

// One group of settings that is reported as a whole.
struct Registration {
    std::string what;  // "the .kp file type", "the uninstall entry"
    std::vector<platform::UserSetting> settings;
    std::vector<std::string> keys;  // what the uninstaller removes
};

// The .kp file type (with kelpa.exe's icon) and the uninstall entry for an installation in
// `install_dir`, with the same values as the setup script gives them.
std::vector<Registration> registrations(const std::string& install_dir);

// True when two Path entries name the same folder: letter case, the kind of separators and a
// trailing separator make no difference, as for Windows.
bool same_folder(std::string_view a, std::string_view b);

// A Path value with `dir` appended (";" between), or without any entry naming `dir` and
// without empty entries.
std::string path_with(std::string_view path, std::string_view dir);
std::string path_without(std::string_view path, std::string_view dir, int* removed);

// What happened to a setting.
enum class SettingState { AlreadySet, Set, NotSet };

// Makes sure the user's Path holds `dir`; NotSet with the reason in `error` when it cannot.
SettingState add_to_user_path(const SettingsStore& store, const std::string& dir,
                              std::string* error);

// Takes every entry naming `dir` off the user's Path; AlreadySet when there was none.
SettingState remove_from_user_path(const SettingsStore& store, const std::string& dir,
                                   std::string* error);

// Makes sure every value of the registration is set as given.
SettingState apply_registration(const SettingsStore& store, const Registration& registration,
                                std::string* error);

// Removes the registration's keys; AlreadySet when none was there.
SettingState remove_registration(const SettingsStore& store, const Registration& registration,
                                 std::string* error);

}  // namespace kelpa::install
