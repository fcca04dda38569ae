/*
 * Builds the command lines of foreign TLS programs that act as the other end of a connection:
 * OpenSSL's and GnuTLS's servers and clients, and a Python client. The functions start nothing;
 * they turn a setup (port and directory of identity files) and the options (identity, protocol,
 * TLS version) into an argument list for the caller to run. The same options are spelled in each
 * program's own way, so a change to an option has to be carried through the builders that honour
 * it.
 */
#include "tests/Platform/Net/TLSPeerPrograms.hpp"

namespace vantely::net::testing {
namespace {

// Removes the enabled versions from the NORMAL set and adds back exactly one, so the peer cannot
// settle on another version.
std::string gnutlsPriority(const PeerOptions& options) {
    return options.tls12Only ? "NORMAL:-VERS-ALL:+VERS-TLS1.2" : "NORMAL:-VERS-ALL:+VERS-TLS1.3";
}

}  // namespace

Arguments opensslServer(const PeerSetup& setup, const PeerOptions& options) {
    // The capital -Verify makes a client certificate mandatory, whereas the lowercase form would
    // merely request one.
    Arguments arguments{"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(setup.port),
                        "-cert", setup.files.file(options.identity.certificate), "-key",
                        setup.files.file(options.identity.key), "-Verify", "1",
                        options.tls12Only ? "-tls1_2" : "-tls1_3"};
    // Of these builders, this is the one that sends an issuer along with the certificate.
    if (!options.identity.issuer.empty()) {
        arguments.push_back("-cert_chain");
        arguments.push_back(setup.files.file(options.identity.issuer));
    }
    // An empty protocol leaves the option out, so the peer takes no part in ALPN. It does not
    // offer an empty name.
    if (!options.protocol.empty()) arguments.insert(arguments.end(), {"-alpn", options.protocol});
    return arguments;
}

Arguments opensslClient(const PeerSetup& setup, const PeerOptions& options) {
    Arguments arguments{"openssl", "s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(setup.port),
                        "-cert", setup.files.file(options.identity.certificate), "-key",
                        setup.files.file(options.identity.key), options.tls12Only ? "-tls1_2" : "-tls1_3"};
    if (!options.protocol.empty()) arguments.insert(arguments.end(), {"-alpn", options.protocol});
    return arguments;
}

Arguments gnutlsServer(const PeerSetup& setup, const PeerOptions& options) {
    Arguments arguments{"gnutls-serv", "--quiet", "--port", std::to_string(setup.port), "--x509certfile",
                        setup.files.file(options.identity.certificate), "--x509keyfile",
                        setup.files.file(options.identity.key), "--require-client-cert",
                        "--priority=" + gnutlsPriority(options)};
    // Without --alpn-fatal the server would carry on when no protocol matches.
    if (!options.protocol.empty()) arguments.insert(arguments.end(), {"--alpn", options.protocol, "--alpn-fatal"});
    return arguments;
}

Arguments gnutlsClient(const PeerSetup& setup, const PeerOptions& options) {
    // With --insecure the client goes on even if the server's certificate cannot be validated.
    Arguments arguments{"gnutls-cli", "--insecure", "--port", std::to_string(setup.port), "--x509certfile",
                        setup.files.file(options.identity.certificate), "--x509keyfile",
                        setup.files.file(options.identity.key), "--priority=" + gnutlsPriority(options)};
    if (!options.protocol.empty()) arguments.insert(arguments.end(), {"--alpn", options.protocol});
    // The host is a positional argument and follows the options.
    arguments.push_back("127.0.0.1");
    return arguments;
}

Arguments pyOpenSSLClient(const PeerSetup& setup, const PeerOptions& options) {
    // These arguments carry no option names, so their order is the interface to the script. An
    // empty protocol is still passed, to keep the later ones in place. The options' tls12Only and
    // issuer are not used here.
    return {"/usr/bin/python3",
            vantely::testing::sourceDirectory() + "/tests/Platform/Net/exporter_client.py",
            std::to_string(setup.port),
            setup.files.file(options.identity.certificate),
            setup.files.file(options.identity.key),
            options.protocol,
            exporterLabel,
            hexEncode(exporterContext),
            "32"};
}

}  // namespace vantely::net::testing
