/*
 * Keeps small text files through raw descriptors. A write first reads the current file and stops
 * when the text is already there, so repeated registration leaves the file untouched; otherwise
 * the folder is opened and the replacement is made relative to that descriptor. A missing file is
 * an ordinary answer, and other failures carry errno in std::system_error.
 */
#include "Platform/Login/RegistrationFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Login/LoginTimings.hpp"

namespace vantely::login {

bool writeRegistrationFile(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    if (readRegistrationFile(folder / name) == text) return false;
    std::filesystem::create_directories(folder);
    files::OwnedDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen()) throw std::system_error(errno, std::system_category(), "cannot open " + folder.string());
    files::replaceFile(directory.get(), name, viewOf(text), 0644);
    return true;
}

std::optional<std::string> readRegistrationFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging if the path names a FIFO without a writer.
    files::OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::system_category(), "cannot open " + path.string());
    }
    // Asking for one byte more than the limit tells a full file from an oversized one: 65536 bytes
    // pass, 65537 throw.
    Bytes contents = files::readUpTo(file.get(), registrationFileLimit + 1);
    if (contents.size() > registrationFileLimit)
        throw std::system_error(EFBIG, std::system_category(), path.string() + " is too large");
    return std::string(textOf(contents));
}

bool removeRegistrationFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::system_category(), "cannot remove " + path.string());
}

}  // namespace vantely::login
