// The current user's settings store: the registry under HKEY_CURRENT_USER on Windows, where the
// installer keeps the user's Path, the .kp file type and the uninstall entry. Other hosts have
// no such store; there every call fails with the reason.
#pragma once

#include <optional>
#include <string>

namespace kelpa::platform {

// How a value is stored: text, text in which %NAME% is expanded when it is read (the Path
// variable), or a 32-bit number written in decimal.
enum class SettingType { Text, ExpandableText, Number };

// One named value of a key. Keys are paths below the user's root, with "/" or backslashes
// ("Software/Classes/.kp"); the empty name is the key's default value.
struct UserSetting {
    std::string key;
    std::string name;
    std::string value;
    SettingType type = SettingType::Text;
};

// The value as stored (a number in decimal; %NAME% left unexpanded). Nothing when the key or
// the value does not exist; nothing with `error` set when it cannot be read.
std::optional<std::string> read_user_setting(const std::string& key, const std::string& name,
                                             std::string* error);

// Creates the key as needed and sets the value. False, with the reason, when it cannot.
bool write_user_setting(const UserSetting& setting, std::string* error);

// Removes the value; a value or key that does not exist is no error.
bool remove_user_setting(const std::string& key, const std::string& name, std::string* error);

// Removes the key with everything below it; a key that does not exist is no error.
bool remove_user_key(const std::string& key, std::string* error);

// True when the key exists.
bool user_key_exists(const std::string& key);

// Tells the running programs that the environment and the file types have changed, so that
// new terminals see the new Path and the shell the new file type at once.
void announce_setting_changes();

}  // namespace kelpa::platform
