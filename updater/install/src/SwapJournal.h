// The journal of the folder swap at exit: while it names an application folder, a swap of that
// folder may have been cut short, and the next updater (or exit work) finishes or undoes it.
#pragma once

#include <string>

namespace ketuupdate::install_internal {

class SwapJournal {
public:
    // The journal file; the folder is created when missing.
    explicit SwapJournal(const std::string& path);
    ~SwapJournal();  // unlocks
    SwapJournal(const SwapJournal&) = delete;
    SwapJournal& operator=(const SwapJournal&) = delete;

    // Takes the journal's lock (one swap or recovery at a time, across processes); with
    // wait false, fails at once while another process holds it.
    bool Lock(bool wait);
    // The application folder a swap was started for; empty when none (or the record was cut
    // short, which happens only before the swap's first rename).
    std::string Read() const;
    // Durable before it returns: the swap's first rename comes after it.
    bool Write(const std::string& app);
    bool Clear();

private:
    std::string path_;
    int fd_ = -1;
};

// What a recovery found and did for one application folder (without trailing "/").
enum class SwapState {
    kNotStarted,  // the application folder is there, nothing half done beside it
    kCompleted,   // the new version was (or now is) in place; the backup is gone
    kRolledBack,  // only the old version was left: it is back in place
    kLost,        // neither the application nor a backup exists
    kUnclear,     // application, backup and staging all exist: left alone
};
SwapState RecoverSwap(const std::string& app);

// Test hook: with $KETU_TEST_SWAP_STOP equal to step, the process kills itself here, as a kill
// between two steps of the swap would.
void SwapStep(const char* step);

}  // namespace ketuupdate::install_internal
