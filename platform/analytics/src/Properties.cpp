/*
 * Looks up and merges properties; a pointer from Find is valid only until that property is
 * removed.
 */
#include "ketu/analytics/Properties.h"

namespace ketu::analytics {

const PropertyValue* Properties::Find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

void Properties::Overlay(const Properties& other) {
    for (const auto& [key, value] : other.values_) values_[key] = value;
}

}  // namespace ketu::analytics
