#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "PortMappingEngine/JournalDate.hpp"
#include "PortMappingEngine/JournalStore.hpp"

namespace vantely {

/// One journal in one file, N, held exclusively from opening until the
/// store goes away, by this process or any other.
///
/// Beside N in its folder: ".N.lock" (0600, made by opening, never written
/// or removed), whose flock is the exclusion; the temporary files of saves,
/// ".N.<tag>.tmp", removed at opening when a killed save left one; and the
/// copies quarantine() set aside, "N.corrupt-S". Every save replaces N whole
/// (a synced temporary file renamed over it, then the folder synced), so a
/// crash at any step leaves the old journal or the new one.
///
/// The folder is opened once and every file is reached from it, so moving
/// or replacing the path later cannot redirect the store's writes. The
/// journal and the lock file are never reached through a symbolic link.
/// Its caller (the journal's actor) never calls it concurrently.
class FileJournalStore final : public JournalStore {
public:
    /// Opens the journal at `path`, making its missing folders (0700). With
    /// `ownsDirectory` the folder must belong to the effective user and is
    /// set to 0700. Throws JournalFailure: writeFailed for a folder that
    /// cannot be made, opened or claimed, or a lock file that cannot be
    /// opened ("lock file: errno N"); locked while another store holds it.
    FileJournalStore(std::filesystem::path path, bool ownsDirectory);

    const std::filesystem::path& path() const { return path_; }

    /// Nothing when no journal was ever saved; unreadable when the file
    /// cannot be read (a symbolic link in its place among them), else as
    /// decodeJournalFile.
    std::vector<JournalRecord> load() override;
    /// writeFailed with the description of the step's error, the old
    /// journal then untouched.
    void save(const std::vector<JournalRecord>& records) override;

    /// Moves the journal aside to "N.corrupt-S", S the whole seconds of `at`
    /// since 1970 (truncated toward zero), or "N.corrupt-S-2", "-3" … when
    /// that name is taken, never replacing a file; the new path. A later
    /// load finds no journal. writeFailed when the move fails.
    std::filesystem::path quarantine(JournalDate at);

private:
    std::filesystem::path path_;
    /// N.
    std::string name_;
    files::OwnedDescriptor directory_;
    files::OwnedDescriptor lock_;
};

}  // namespace vantely
