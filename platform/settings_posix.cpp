// Hosts without a registry: the installer keeps its settings in files there (the PATH line in
// the shell's start-up files), so every call here fails with the reason.
#include "platform/settings.h"

namespace kelpa::platform {
namespace {

constexpr const char* kNoStore = "this host has no registry of user settings";

}  // namespace

std::optional<std::string> read_user_setting(const std::string&, const std::string&,
                                             std::string* error) {
    *error = kNoStore;
    return std::nullopt;
}

bool write_user_setting(const UserSetting&, std::string* error) {
    *error = kNoStore;
    return false;
}

bool remove_user_setting(const std::string&, const std::string&, std::string* error) {
    *error = kNoStore;
    return false;
}

bool remove_user_key(const std::string&, std::string* error) {
    *error = kNoStore;
    return false;
}

bool user_key_exists(const std::string&) {
    return false;
}

void announce_setting_changes() {}

}  // namespace kelpa::platform
