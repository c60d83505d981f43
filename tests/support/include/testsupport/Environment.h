// Environment variables for one test: set while an object lives, the old value (or its
// absence) back at the end.
#pragma once

#include <optional>
#include <string>

#include "testsupport/TempDir.h"

namespace testsupport {

class ScopedEnv {
public:
    // Sets name to value; without a value, removes it.
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder per test whose "run" (made, 0700) is XDG_RUNTIME_DIR, where named pipes,
// mutexes and message windows live, and whose "data" (not made: programs make what they need)
// is XDG_DATA_HOME. The folder holds the test's other files as well.
class RuntimeEnvironment {
public:
    RuntimeEnvironment();
    RuntimeEnvironment(const RuntimeEnvironment&) = delete;
    RuntimeEnvironment& operator=(const RuntimeEnvironment&) = delete;

    const std::string& path() const { return root_.path(); }
    std::string file(const std::string& name) const { return root_.file(name); }
    std::string write(const std::string& name, const std::string& content) const {
        return root_.write(name, content);
    }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& dataDir() const { return dataDir_; }

private:
    TempDir root_;
    std::string runtimeDir_;
    std::string dataDir_;
    ScopedEnv runtime_;
    ScopedEnv data_;
};

}  // namespace testsupport
