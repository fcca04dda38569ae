#pragma once

// A scripted connection service: answers each control request with the next
// scripted answer when the request names the scripted action, and records
// every action and request body, so tests see what was sent in which order.

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/UPnPProvider/ChannelBench.hpp"

namespace vantely::testing {

/// An HTTP answer with `body` under `status`.
inline std::string soapAnswer(const std::string& body, const std::string& status = "200 OK") {
    std::string envelope =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(envelope.size()) +
           "\r\n\r\n" + envelope;
}

/// The response element of `action` with `arguments` (already XML).
inline std::string actionAnswer(const std::string& action, const std::string& service,
                                const std::string& arguments = "") {
    return soapAnswer("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + "\">" +
                      arguments + "</u:" + action + "Response>");
}

inline std::string faultAnswer(int code) {
    return soapAnswer(
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
            std::to_string(code) + "</errorCode></UPnPError></detail></s:Fault>",
        "500 Internal Server Error");
}

/// An answer no action can decode: the request may have arrived.
inline std::string unreadableAnswer() { return "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz"; }

/// The actions a gateway expects, in order, each with its answer.
using ScriptedAnswer = std::pair<std::string, std::string>;
using GatewayScript = std::vector<ScriptedAnswer>;

inline ScriptedAnswer succeeding(const std::string& action, const std::string& service,
                                 const std::string& arguments = "") {
    return {action, actionAnswer(action, service, arguments)};
}
inline ScriptedAnswer failing(const std::string& action, int code) { return {action, faultAnswer(code)}; }

class ScriptedGateway {
public:
    ScriptedGateway(const ScratchRouterNamespace& router, GatewayScript script)
        : script_(script.begin(), script.end()),
          router_(router, routerPort, [this](int connection) { answer(connection); }) {}

    /// The actions requested, in order.
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    /// The request bodies, in order.
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return script_.empty();
    }

private:
    void answer(int connection) {
        auto request = readRequest(connection);
        auto mark = request.find('#');
        auto action =
            mark == std::string::npos ? std::string() : request.substr(mark + 1, request.find('"', mark) - mark - 1);
        std::string response = faultAnswer(401);
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(action);
            bodies_.push_back(request.substr(request.find("\r\n\r\n") + 4));
            if (!script_.empty() && script_.front().first == action) {
                response = script_.front().second;
                script_.pop_front();
            }
        }
        writeAll(connection, response);
    }

    mutable std::mutex mutex_;
    std::deque<ScriptedAnswer> script_;
    std::vector<std::string> actions_;
    std::vector<std::string> bodies_;
    ScriptedRouter router_;
};

}  // namespace vantely::testing
