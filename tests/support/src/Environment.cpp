/*
 * Changes environment variables for the lifetime of an object and puts the former state back
 * afterwards. RuntimeEnvironment builds on this to point the XDG directories into a temporary
 * folder.
 */
#include "testsupport/Environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied at once, since setenv may invalidate the pointer; an empty old_ records that the
    // variable was unset.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {

std::string MadeRuntimeDir(const TempDir& root) {
    const std::string dir = root.file("run");
    if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + dir);
    return dir;
}

}  // namespace

// Each member uses earlier ones, so root_, the two paths and then the variables must be declared
// in this order. Only the runtime directory is created here; the data directory is just named.
RuntimeEnvironment::RuntimeEnvironment()
    : runtimeDir_(MadeRuntimeDir(root_)),
      dataDir_(root_.file("data")),
      runtime_("XDG_RUNTIME_DIR", runtimeDir_),
      data_("XDG_DATA_HOME", dataDir_) {}

}  // namespace testsupport
