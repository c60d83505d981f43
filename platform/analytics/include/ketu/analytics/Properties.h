// Event properties as the collector sees them: named values of a few JSON-like types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ketu::analytics {

// A point in time, milliseconds since 1970 (UTC). Written to the collector in local time.
struct DateTime {
    std::int64_t msSinceEpoch = 0;
    bool operator==(const DateTime& other) const { return msSinceEpoch == other.msSinceEpoch; }
};

using PropertyValue =
    std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>, DateTime>;

// A set of properties, kept sorted by name in byte order (the order the collector's records
// use). Setters have explicit names so that a literal never turns into a bool.
class Properties {
public:
    using Map = std::map<std::string, PropertyValue>;

    void SetString(const std::string& key, const std::string& value) { values_[key] = value; }
    void SetInt(const std::string& key, std::int64_t value) { values_[key] = value; }
    void SetNumber(const std::string& key, double value) { values_[key] = value; }
    void SetBool(const std::string& key, bool value) { values_[key] = value; }
    void SetStringList(const std::string& key, const std::vector<std::string>& value) {
        values_[key] = value;
    }
    void SetDateTime(const std::string& key, DateTime value) { values_[key] = value; }

    void Remove(const std::string& key) { values_.erase(key); }
    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    const PropertyValue* Find(const std::string& key) const;
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }

    // Copies every property of other over this set (other wins on equal names).
    void Overlay(const Properties& other);

    const Map& values() const { return values_; }

private:
    Map values_;
};

}  // namespace ketu::analytics
