// A settings store in memory for the installer's and the uninstaller's tests: keys with their
// values, and a switch that makes every change fail.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "setup/registry.h"

namespace kelpa::install {

struct MemorySettings {
    std::map<std::pair<std::string, std::string>, std::string> values;  // (key, name) -> value
    std::set<std::string> keys;
    bool refuse = false;  // every write and removal fails
    int announced = 0;

    SettingsStore store() {
        SettingsStore s;
        s.read = [this](const std::string& key, const std::string& name, std::string*) {
            auto it = values.find({key, name});
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        s.write = [this](const platform::UserSetting& setting, std::string* error) {
            if (refuse) {
                *error = "access denied";
                return false;
            }
            keys.insert(setting.key);
            values[{setting.key, setting.name}] = setting.value;
            return true;
        };
        s.remove_key = [this](const std::string& key, std::string* error) {
            if (refuse) {
                *error = "access denied";
                return false;
            }
            // The key and everything below it.
            std::erase_if(keys, [&](const std::string& k) { return below(k, key); });
            std::erase_if(values, [&](const auto& v) { return below(v.first.first, key); });
            return true;
        };
        s.key_exists = [this](const std::string& key) { return keys.count(key) > 0; };
        s.announce = [this] { ++announced; };
        return s;
    }

    static bool below(const std::string& k, const std::string& key) {
        return k == key || k.rfind(key + "/", 0) == 0;
    }
};

}  // namespace kelpa::install
