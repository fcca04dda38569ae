/*
 * Binds a load and a save closure to one small JSON file in a private folder. Loading opens the
 * folder without creating it, opens the file relative to that folder's descriptor, reads a bounded
 * number of bytes and decodes them; saving makes the folder if needed and replaces the file. A
 * missing folder or file means the default policy, while other failures are thrown. Each call
 * opens the folder anew, so no descriptor is kept between calls.
 */
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely {
namespace {

constexpr mode_t settingsFileMode = 0600;

[[noreturn]] void failSettingsFile(int error) {
    throw std::system_error(error, std::generic_category(), "transport test settings");
}

/// Up to `limit` bytes of `fd`, fewer at its end.
Bytes readSettingsAtMost(int fd, std::size_t limit) {
    Bytes data(limit);
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the limit or the
    // end of the file, where read gives 0.
    while (filled < limit) {
        ssize_t count = ::read(fd, data.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        // A FIFO with a writer but no data ends here with EAGAIN; one without a writer reads as an
        // empty file, which the decoder refuses.
        if (count < 0) failSettingsFile(errno);
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return data;
}

TransportTestPolicy loadSettings(const files::PrivateDirectory& folder, const std::string& name) {
    files::OwnedDescriptor directory;
    try {
        directory = files::openPrivateDirectory(folder, files::DirectoryCreation::existingOnly);
    } catch (const std::system_error& error) {
        // Only absence counts as having no settings; other errors, such as denied access, are
        // rethrown so that they are not mistaken for it.
        if (error.code() == std::errc::no_such_file_or_directory) return TransportTestPolicy::defaultPolicy();
        throw;
    }
    // Non-blocking: a FIFO put in the file's place must not hold the reader.
    files::OwnedDescriptor file(
        ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.isOpen()) {
        // A symbolic link in the file's place fails with ELOOP because of O_NOFOLLOW, so it is
        // thrown below and not taken for a missing file.
        if (errno == ENOENT) return TransportTestPolicy::defaultPolicy();
        failSettingsFile(errno);
    }
    // One byte past the bound tells a file that is too long.
    auto data = readSettingsAtMost(file.get(), TransportTestSettings::maximumLength + 1);
    if (data.size() > TransportTestSettings::maximumLength) failSettingsFile(EFBIG);
    return coding::decodeJSON<TransportTestPolicy>(textOf(data), TransportTestSettings::maximumLength);
}

void saveSettings(const files::PrivateDirectory& folder, const std::string& name, const TransportTestPolicy& policy) {
    auto directory = files::openPrivateDirectory(folder, files::DirectoryCreation::madeWhenMissing);
    // Encoded in full before the file is touched, so a failure here leaves the stored policy as it
    // was.
    auto text = coding::encode(policy).dump();
    files::replaceFile(directory.get(), name, viewOf(text), settingsFileMode);
}

/// The folder holding `file`, as the program's own under the folder above it.
files::PrivateDirectory settingsFolderOf(const std::filesystem::path& file) {
    auto folder = file.parent_path();
    // For "/data/app/tests.json" the folder "/data/app" is split into "/data" and "app". A bare
    // "tests.json" has an empty parent and "/tests.json" has "/", neither with a name of its own,
    // so both are refused.
    if (!file.has_filename() || !folder.has_filename())
        throw std::invalid_argument("a settings file needs a name and a folder of its own");
    return {folder.parent_path(), folder.filename()};
}

}  // namespace

TransportTestSettings::TransportTestSettings(std::function<TransportTestPolicy()> load,
                                             std::function<void(const TransportTestPolicy&)> save)
    : load(std::move(load)), save(std::move(save)) {}

// The closures copy folder and name and do not capture this, so they stay valid when the settings
// object is copied or destroyed.
TransportTestSettings::TransportTestSettings(files::PrivateDirectory folder, std::string name)
    : load([folder, name] { return loadSettings(folder, name); }),
      save([folder, name](const TransportTestPolicy& policy) { saveSettings(folder, name, policy); }) {}

TransportTestSettings::TransportTestSettings(const std::filesystem::path& file)
    : TransportTestSettings(settingsFolderOf(file), file.filename()) {}

TransportTestSettings TransportTestSettings::live(const files::UserEnvironment& environment) {
    try {
        return TransportTestSettings(files::userDirectory(files::UserDirectory::data, environment),
                                     std::string(fileName));
    } catch (const std::system_error&) {
        // No data folder: every use fails as finding it did, and readers
        // fall back to the default policy.
        auto missing = std::current_exception();
        // Both closures share the stored exception, so live itself returns normally and the error
        // appears at the first load or save.
        return TransportTestSettings([missing]() -> TransportTestPolicy { std::rethrow_exception(missing); },
                                     [missing](const TransportTestPolicy&) { std::rethrow_exception(missing); });
    }
}

}  // namespace vantely
