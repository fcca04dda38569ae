/*
 * Builds the settings in layers: built-in defaults, then the JSON file, then environment
 * variables, each layer overwriting only what it names. Values are checked before they are stored,
 * and the refusals found here are thrown as ServiceSettingsFailure carrying the file or variable
 * at fault. The authorities file is read as part of the file layer, because its name comes from
 * there.
 */
#include "Platform/Settings/ServiceSettingsFile.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/UserEditedFile.hpp"
#include "Platform/Settings/ServiceSettingsFailure.hpp"

namespace vantely::settings {
namespace {

namespace fs = std::filesystem;

/// The file as written: every key optional.
struct ServiceSettingsDocument {
    // Optional keeps an absent key apart from an empty value: without "stunServers" the built-in
    // servers stay, while "stunServers": [] replaces them with none.
    std::optional<std::string> serviceHost;
    std::optional<std::vector<STUNServer>> stunServers;
    std::optional<std::string> trustedAuthorities;

    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("serviceHost", &ServiceSettingsDocument::serviceHost),
                          field("stunServers", &ServiceSettingsDocument::stunServers),
                          field("trustedAuthorities", &ServiceSettingsDocument::trustedAuthorities)};
    }
};

// Words the file errors for the user; `limit` must be the bound the read was made with, since the
// message quotes it.
std::string unusableReason(const std::system_error& failure, std::size_t limit) {
    const auto& code = failure.code();
    if (code == files::FilesError::symbolicLink) return "is a symbolic link";
    if (code == files::FilesError::notPrivate)
        return "is not a regular file of this user that only its owner may change";
    if (code == files::FilesError::tooLarge) return "is larger than " + std::to_string(limit) + " bytes";
    return "cannot be read: " + code.message();
}

/// The file's bytes; none when it does not exist.
std::optional<Bytes> readConfigurationFile(const fs::path& path, std::size_t limit, files::UserEditedFileOwner owner) {
    // Only a missing file becomes none, leaving its meaning to the caller: applyFile takes it as
    // nothing configured, readTrustedAuthorities as a failure. Every other system_error is
    // rethrown with the path in front.
    try {
        return files::readUserEditedFile(path, limit, owner);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw ServiceSettingsFailure(path.string(), unusableReason(failure, limit));
    }
}

ServiceSettingsDocument decodeDocument(const fs::path& path, const Bytes& content) {
    try {
        return coding::decodeJSON<ServiceSettingsDocument>(textOf(content), largestServiceSettingsFileBytes);
    } catch (const coding::DecodingError& failure) {
        throw ServiceSettingsFailure(path.string(), std::string("is not a valid service configuration: ") +
                                                        failure.what());
    }
}

void requireServiceHost(const std::string& source, const std::string& host) {
    if (!isServiceHostName(host))
        throw ServiceSettingsFailure(source, "the service host \"" + host + "\" is not a host name");
}

// Eight servers pass and nine fail; an empty list passes. Port 0 is the only number refused, as
// the 16-bit type already caps the upper end.
void requireSTUNServers(const std::string& source, const std::vector<STUNServer>& servers) {
    if (servers.size() > largestSTUNServerCount)
        throw ServiceSettingsFailure(source, "names more than " + std::to_string(largestSTUNServerCount) +
                                                 " STUN servers");
    for (const auto& server : servers)
        if (!isServiceHostName(server.host) || server.port == 0)
            throw ServiceSettingsFailure(source, "a STUN server needs a host name and a port from 1 to 65535");
}

void readTrustedAuthorities(const fs::path& folder, const std::string& named, ServiceSettings& settings) {
    // A relative name is resolved against the configuration folder, not the working directory:
    // "authority.pem" becomes folder/authority.pem.
    fs::path path = fs::path(named).is_absolute() ? fs::path(named) : folder / named;
    // An authority file may belong to root as well as the user, unlike the configuration file,
    // which applyFile requires to be the user's own.
    auto content = readConfigurationFile(path, largestTrustedAuthoritiesFileBytes, files::UserEditedFileOwner::userOrRoot);
    if (!content) throw ServiceSettingsFailure(path.string(), "does not exist");
    std::string text(textOf(*content));
    // The TLS layer parses the certificates; a file without one is a mistake seen here.
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw ServiceSettingsFailure(path.string(), "holds no PEM certificate");
    // Both fields are set together and only after every check, so the path never appears without
    // its text. `path` is moved last because the failures above still name it.
    settings.trustedAuthoritiesFile = std::move(path);
    settings.trustedAuthorities = std::move(text);
}

void applyFile(const fs::path& path, ServiceSettings& settings) {
    auto content = readConfigurationFile(path, largestServiceSettingsFileBytes, files::UserEditedFileOwner::user);
    // No file leaves the settings as they came in.
    if (!content) return;
    auto document = decodeDocument(path, *content);
    if (document.serviceHost) {
        requireServiceHost(path.string(), *document.serviceHost);
        settings.serviceHost = *document.serviceHost;
    }
    if (document.stunServers) {
        requireSTUNServers(path.string(), *document.stunServers);
        settings.stunServers = *document.stunServers;
    }
    if (document.trustedAuthorities) readTrustedAuthorities(path.parent_path(), *document.trustedAuthorities, settings);
}

void applyVariables(const EnvironmentLookup& variable, ServiceSettings& settings) {
    // A variable set to an empty string still counts as set, and the empty host then fails the
    // check instead of falling back to the file's value.
    if (auto host = variable(serviceHostVariable)) {
        requireServiceHost(serviceHostVariable, *host);
        settings.serviceHost = *host;
    }
    // Only parsing is required here, so a port, a path or plain http is accepted. The URL takes
    // precedence in serviceBaseURL(), while secureServiceURL() keeps using `serviceHost`.
    if (auto text = variable(serviceURLVariable)) {
        if (!URL::parse(*text)) throw ServiceSettingsFailure(serviceURLVariable, "is not a URL");
        settings.serviceURL = std::move(*text);
    }
}

}  // namespace

fs::path serviceSettingsFile(const files::UserEnvironment& environment) {
    return files::userConfigurationFolder(environment) / serviceSettingsFileName;
}

ServiceSettings readServiceSettings(const files::UserEnvironment& environment, const EnvironmentLookup& variable) {
    ServiceSettings settings;
    std::optional<fs::path> file;
    // The try covers only finding the path; errors from reading the file below are not swallowed
    // by it.
    try {
        file = serviceSettingsFile(environment);
    } catch (const std::system_error&) {
        // No home and no configuration folder: nothing was configured.
    }
    // The file goes first so that the variables win. A broken file therefore still throws, even
    // when a variable would have overridden its value.
    if (file) applyFile(*file, settings);
    applyVariables(variable, settings);
    return settings;
}

}  // namespace vantely::settings
