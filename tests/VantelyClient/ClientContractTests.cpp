/*
 * Pins what RemoteDesktopClient does for a client that leaves out the optional features. A table
 * of operations is called on a client with only the required methods; each must end with its
 * default outcome, on the right executor, without changing the snapshot or calling a required
 * method. Two more clients extend that one: the first has its own resize, to show when the form
 * with a scale reaches it, the second records what the shorter transfer forms hand to the full
 * ones. Every table row goes through clientContractPlay, which runs the call on a
 * ClientContractBench and turns its result into text.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyClient/RemoteAudioActionError.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "VantelyClient/RemoteDesktopClient.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClipboard/RemoteClipboardRepresentation.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "tests/VantelyClient/MainLoopScenarios.hpp"
#include "tests/support/PrivateCacheHome.hpp"
#include "tests/support/Subprocess.hpp"

// The client contract as an adopter without optional features sees it: one
// client that implements only what every client must, and clients that add
// one feature each to show where the defaults and the shorter forms lead.
// Each scenario runs in a task away from the main executor, on an event loop
// the test runs beside the main one, so a default that acts without first
// moving to the main executor shows.

namespace vantely {
namespace {

namespace asio = runtime::asio;
namespace fs = std::filesystem;

// Fixed and not random, because clientContractSnapshot builds its value anew on each call and the
// tests compare two such values for equality.
const RemoteConnectionID clientContractConnection{*UUID::parse("0B6F3C1A-52D4-4E8B-9A71-3C2D5E6F7A80")};
// 7 and 3 are also the first two values of the display in the snapshot below, so context and
// display agree.
const RemoteInputContext clientContractContext{clientContractConnection, 7, 3};

/// A connected session showing its display: the state in which a viewer
/// calls the optional features.
RemoteDesktopSnapshot clientContractSnapshot() {
    // The members are given by position, so this list must follow the order in which
    // RemoteDesktopSnapshot declares them.
    return {
        RemoteConnectionPath{RemoteConnectionPath::Kind::relay, std::nullopt},
        false,
        clientContractConnection,
        std::nullopt,
        RemoteConnectionPhase::connected,
        std::nullopt,
        std::nullopt,
        RemoteDesktopMode::highPerformance,
        RemotePresentationState::displaying,
        *RemoteDisplayDescriptor::create(7, 3, {1920, 1080}, {0, 0, {1920, 1080}}, true),
        RemoteControlAvailability::available,
        std::nullopt,
        RemoteDesktopCapabilities{},
        RemoteCursorState{},
        RemoteMediaHealth::progressing,
        std::nullopt,
        RemoteDisplayManagement{},
        RemoteAudioState::disabled,
        RemoteFileTransferCapabilities(false, false, false, 0, false, 0, false, false, false),
        RemoteClipboardState{},
        RemoteHostConnectionState{true, false, false, false},
        RemoteHostSessionMetadata{},
        std::string("Ada"),
        RemoteHostKeyboardState{},
    };
}

std::shared_ptr<OwnedFile> clientContractOwnedFile(std::string_view bytes) {
    // The sink is told the size first, then given exactly that many bytes, then finished: the text
    // quarterly makes a file of 9 bytes.
    OwnedFileSink sink(static_cast<std::int64_t>(bytes.size()));
    sink.write(viewOf(bytes));
    return sink.finish();
}

/// What the operations are called with.
struct ClientContractValues {
    // Members are initialised in declaration order, and later ones are built from earlier ones:
    // items from file, paths from path. Keep each source ahead of what uses it.
    RemoteTransferFile file = RemoteTransferFile::create("report.pdf", clientContractOwnedFile("quarterly"));
    std::vector<RemoteTransferItem> items{RemoteTransferItem(file)};
    RemoteFilePath path = RemoteFilePath::create("/home/ada/report.pdf");
    std::vector<RemoteFilePath> paths{path, RemoteFilePath::create("/home/ada/photos")};
    fs::path destination = "/srv/incoming";
    RemoteClipboardText text = RemoteClipboardText::create("hello");
    RemoteClipboardContent content = RemoteClipboardContent::create(
        {{RemoteClipboardRepresentation::create("text.plain-utf8", clientContractOwnedFile("hello"))}});
    // Three different numbers, all unlike the defaults, so a limit that is swapped, dropped or
    // replaced by a default shows in the short-form tests. The expected rows there repeat 4096, 5
    // and 2 and must follow a change here.
    RemoteFileTreeLimits treeLimits = RemoteFileTreeLimits::create(4096, 5, 2);
    RemoteFileTransferLimits transferLimits = RemoteFileTransferLimits::create(4096);
};

/// Implements exactly what every client must, and notes each call of it.
class MinimalContractClient : public RemoteDesktopClient {
public:
    RemoteDesktopSnapshot snapshot() const override { return snapshot_; }

    runtime::SubscriberStream<RemoteDesktopSnapshot> snapshots() override {
        // The stream keeps just the newest snapshot. The current one is put in before the stream
        // is handed out, so a value is already waiting in it; no other follows, because this
        // client never changes its snapshot.
        runtime::AsyncStream<RemoteDesktopSnapshot> stream(runtime::BufferingPolicy::bufferingNewest(1));
        stream.yield(snapshot_);
        return {stream, {}};
    }

    RemoteConnectionID connect(const RemoteConnectionRequest&) override {
        // Notes the call and hands out the fixed id; snapshot_ stays as it was.
        requiredCalls.emplace_back("connect");
        return clientContractConnection;
    }

    asio::awaitable<void> respond(RemoteChallengeID, RemoteChallengeResponse) override {
        // An asio awaitable does not start until it is awaited, so the three coroutines here note
        // a call when it runs, not when it is merely created.
        requiredCalls.emplace_back("respond");
        co_return;
    }

    asio::awaitable<void> disconnect() override {
        requiredCalls.emplace_back("disconnect");
        co_return;
    }

    asio::awaitable<void> setApplicationActivity(RemoteApplicationActivity) override {
        requiredCalls.emplace_back("setApplicationActivity");
        co_return;
    }

    // The tests of the defaults expect this to stay empty: a default must not fall back on
    // connect, respond, disconnect or setApplicationActivity.
    std::vector<std::string> requiredCalls;

private:
    RemoteDesktopSnapshot snapshot_ = clientContractSnapshot();
};

/// A main event loop and another one, both run by the test.
class ClientContractBench {
public:
    ClientContractBench() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    /// Runs `scenario` in a task off the main executor until it ends, and
    /// answers whether it ended before the main executor ran anything.
    bool playAwayFromMain(testing::MainLoopScenario scenario) {
        // The task starts on elsewhere_ while main_ is not polled yet, so a scenario that moves to
        // the main actor stops there. An io_context that runs out of work counts as stopped and
        // its poll then does nothing, hence the restart before each poll; the loop ends once a
        // poll has run no handler.
        auto task = runtime::spawn(elsewhere_.get_executor(), testing::reportedScenario(std::move(scenario)));
        // Everything the task can do without the main executor.
        elsewhere_.restart();
        while (elsewhere_.poll() > 0) elsewhere_.restart();
        // Must be read before the next line lets main_ run: true means that the scenario never had
        // to wait for the main executor.
        const bool endedAlone = task.isFinished();
        // Now both loops turn, since a scenario may go from one to the other and back before it
        // ends.
        testing::pollUntilFinished(task, {&main_, &elsewhere_});
        return endedAlone;
    }

private:
    // The order matters: installation_ is built last, from main_'s executor, and destroyed first,
    // while both loops still exist.
    asio::io_context main_;
    asio::io_context elsewhere_;
    runtime::MainActor::Installation installation_;
};

// Joins the enumeration's name, which the caller passes, and the name of the failure's case, as in
// RemoteAudioActionError.unsupported.
template <class Error>
std::string clientContractFailureText(const char* enumeration, const Failure<Error>& failure) {
    return std::string(enumeration) + "." + std::string(caseName(failure.code()));
}

/// How an operation ended: "returned", or the failure as
/// "<enumeration>.<case>".
std::string clientContractOutcome(const std::exception_ptr& error) {
    if (!error) return "returned";
    try {
        // An exception_ptr cannot be looked into, so the exception is thrown again and the catch
        // clauses sort it by type. Failure is a separate type for each enumeration, so a new
        // enumeration needs a clause of its own to be named in the outcome.
        std::rethrow_exception(error);
    } catch (const Failure<RemoteClientError>& failure) {
        return clientContractFailureText("RemoteClientError", failure);
    } catch (const Failure<RemoteAudioActionError>& failure) {
        return clientContractFailureText("RemoteAudioActionError", failure);
    } catch (const Failure<RemoteClipboardActionError>& failure) {
        return clientContractFailureText("RemoteClipboardActionError", failure);
    } catch (const Failure<RemoteClipboardTransferError>& failure) {
        return clientContractFailureText("RemoteClipboardTransferError", failure);
    } catch (const Failure<RemoteFileTransferError>& failure) {
        return clientContractFailureText("RemoteFileTransferError", failure);
    } catch (const Failure<RemoteDisplayActionError>& failure) {
        return clientContractFailureText("RemoteDisplayActionError", failure);
    } catch (const std::exception& other) {
        // Stays behind the exact types, since clauses are tried in order and this one takes
        // whatever derives from std::exception. Its text matches no expected outcome, so the test
        // fails and shows the message.
        return std::string("another error: ") + other.what();
    }
}

using ClientContractCall = std::function<asio::awaitable<void>(RemoteDesktopClient&, const ClientContractValues&)>;

/// Runs `call` on `client` away from the main executor: its outcome, and
/// whether it ended before the main executor ran anything.
std::pair<std::string, bool> clientContractPlay(ClientContractBench& bench, RemoteDesktopClient& client,
                                                const ClientContractValues& values, const ClientContractCall& call) {
    // The scenario below writes to this local by reference, which relies on playAwayFromMain
    // running the task to its end before it returns.
    std::exception_ptr error;
    const bool endedAlone = bench.playAwayFromMain([&]() -> asio::awaitable<void> {
        try {
            // The call is inside the try as well, so an exception thrown before there is an
            // awaitable is also caught.
            auto calling = call(client, values);
            // An awaitable can be moved but not copied, so a named one has to be moved into
            // co_await.
            co_await std::move(calling);
        } catch (...) {
            error = std::current_exception();
        }
    });
    // error is read only now, when the task has finished with it.
    return {clientContractOutcome(error), endedAlone};
}

// The auto parameter makes this a template, so one function serves each progress type; the rows
// pick it by an explicit argument such as RemoteFileBatchProgress. The failure it adds does not
// stop the operation, which still runs to its outcome.
void clientContractNoProgress(const auto&) { ADD_FAILURE() << "a default reported progress"; }

struct ClientContractDefaultRow {
    // Shown by PrintTo in the test output, while the test's name holds only the row number.
    const char* label;
    ClientContractCall call;
    /// Asynchronous operations act on the main executor; the others at once.
    bool needsMain;
    // Text in the form that clientContractOutcome gives.
    const char* outcome;
};

// GoogleTest finds this by its parameter type and prints the label for a failing row; the
// std::function in the row has no readable form.
void PrintTo(const ClientContractDefaultRow& row, std::ostream* out) { *out << row.label; }

const char* const fileUnsupported = "RemoteFileTransferError.unsupported";
// The clipboard has two error types: sendClipboardText and receivedClipboardText fail with the
// action error, while inspecting, sending and requesting content fail with the transfer error.
const char* const clipboardTransferUnsupported = "RemoteClipboardTransferError.unsupported";
const char* const clipboardTextUnsupported = "RemoteClipboardActionError.unsupported";
const char* const displayUnsupported = "RemoteDisplayActionError.unsupported";

using Client = RemoteDesktopClient;
using Values = ClientContractValues;
using Call = asio::awaitable<void>;

// Empty, since each test makes its own bench, values and client and shares nothing with the next
// row.
class ClientContractDefaults : public ::testing::TestWithParam<ClientContractDefaultRow> {};

// Each row gives a label, the call, whether it needs the main executor, and the outcome. Tests are
// named by position, so a row put in the middle renames the tests after it.
INSTANTIATE_TEST_SUITE_P(EveryOptionalOperation, ClientContractDefaults,
                         ::testing::
                             Values(ClientContractDefaultRow{"first synchronous hook",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // The hook is an ordinary function that ends on the
                                                                 // spot, so the row says false for the main executor.
                                                                 c.synchronousHookA();
                                                                 // Without a co_return the lambda would not be a
                                                                 // coroutine and would have no awaitable to return.
                                                                 co_return;
                                                             },
                                                             false, "returned"},
                                    ClientContractDefaultRow{"second synchronous hook",
                                                             [](Client& c, const Values&) -> Call {
                                                                 c.synchronousHookB();
                                                                 co_return;
                                                             },
                                                             false, "returned"},
                                    ClientContractDefaultRow{"audio",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // This throws out of the call itself, so the
                                                                 // co_return after it is not reached; the exception
                                                                 // leaves the lambda's coroutine when
                                                                 // clientContractPlay awaits it.
                                                                 c.setAudioEnabled(true, clientContractConnection);
                                                                 co_return;
                                                             },
                                                             false, "RemoteAudioActionError.unsupported"},
                                    ClientContractDefaultRow{"clipboard inspection",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // The operation comes back as an awaitable and fails
                                                                 // once it is awaited. The true below requires the
                                                                 // default to move to the main executor, even though
                                                                 // all it then does is fail.
                                                                 auto op =
                                                                     c.inspectRemoteClipboard(clientContractConnection);
                                                                 co_await std::move(op);
                                                             },
                                                             true, clipboardTransferUnsupported},
                                    ClientContractDefaultRow{"first asynchronous hook",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // Ends without a failure but still has to pass
                                                                 // through the main executor, unlike the synchronous
                                                                 // hooks.
                                                                 auto op = c.asynchronousHookA();
                                                                 co_await std::move(op);
                                                             },
                                                             true, "returned"},
                                    ClientContractDefaultRow{"sending clipboard text",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 auto op = c.sendClipboardText(
                                                                     v.text, clientContractConnection);
                                                                 co_await std::move(op);
                                                             },
                                                             true, clipboardTextUnsupported},
                                    ClientContractDefaultRow{"received clipboard text",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // Synchronous like the audio call: it throws at
                                                                 // once, without the main executor.
                                                                 c.receivedClipboardText(clientContractConnection);
                                                                 co_return;
                                                             },
                                                             false, clipboardTextUnsupported},
                                    ClientContractDefaultRow{"sending items",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 // The full form with every argument given, so this
                                                                 // row tests the default itself and not a shorter
                                                                 // form that leads to it. The handler given here
                                                                 // fails the test if it is called.
                                                                 auto op = c.sendItems(
                                                                     v.items, clientContractConnection, v.treeLimits,
                                                                     clientContractNoProgress<RemoteFileBatchProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"requesting items",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 auto op = c.requestItems(
                                                                     v.paths, v.destination, clientContractConnection,
                                                                     v.treeLimits,
                                                                     clientContractNoProgress<RemoteFileBatchProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"dragging items to the remote computer",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 auto op = c.dragItemsToRemote(
                                                                     v.items, clientContractConnection, v.treeLimits,
                                                                     clientContractNoProgress<RemoteFileBatchProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"dragging items from the remote computer",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 // Unlike requestItems, a drag from the remote
                                                                 // computer takes no destination, only the paths, the
                                                                 // connection, the limits and the handler.
                                                                 auto op = c.dragItemsFromRemote(
                                                                     v.paths, clientContractConnection, v.treeLimits,
                                                                     clientContractNoProgress<RemoteFileBatchProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{
                                        "sending a file",
                                        [](Client& c, const Values& v) -> Call {
                                            // A single file reports RemoteFileTransferProgress
                                            // instead of the batch type, and sending one takes no
                                            // limits.
                                            auto op = c.sendFile(v.file, clientContractConnection,
                                                                 clientContractNoProgress<RemoteFileTransferProgress>);
                                            co_await std::move(op);
                                        },
                                        true, fileUnsupported},
                                    ClientContractDefaultRow{
                                        "requesting a file",
                                        [](Client& c, const Values& v) -> Call {
                                            // A file request takes RemoteFileTransferLimits, made
                                            // from a byte count alone, and not the tree limits of
                                            // the batch operations.
                                            auto op =
                                                c.requestFile(v.path, clientContractConnection, v.transferLimits,
                                                              clientContractNoProgress<RemoteFileTransferProgress>);
                                            co_await std::move(op);
                                        },
                                        true, fileUnsupported},
                                    ClientContractDefaultRow{"pausing transfers",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // Pausing, resuming and cancelling take nothing but
                                                                 // the connection, and their defaults fail as well
                                                                 // instead of passing quietly as if there were no
                                                                 // transfers.
                                                                 auto op = c.pauseTransfers(clientContractConnection);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"resuming transfers",
                                                             [](Client& c, const Values&) -> Call {
                                                                 auto op = c.resumeTransfers(clientContractConnection);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"cancelling transfers",
                                                             [](Client& c, const Values&) -> Call {
                                                                 auto op = c.cancelTransfers(clientContractConnection);
                                                                 co_await std::move(op);
                                                             },
                                                             true, fileUnsupported},
                                    ClientContractDefaultRow{"second asynchronous hook",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // Like asynchronousHookA it returns normally, but
                                                                 // only by way of the main executor.
                                                                 auto op = c.asynchronousHookB();
                                                                 co_await std::move(op);
                                                             },
                                                             true, "returned"},
                                    ClientContractDefaultRow{"sending clipboard content",
                                                             [](Client& c, const Values& v) -> Call {
                                                                 // Content reports progress and its default fails
                                                                 // with the transfer error, unlike the plain text
                                                                 // sent above.
                                                                 auto op = c.sendClipboardContent(
                                                                     v.content, clientContractConnection,
                                                                     clientContractNoProgress<RemoteClipboardProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, clipboardTransferUnsupported},
                                    ClientContractDefaultRow{"requesting clipboard content",
                                                             [](Client& c, const Values&) -> Call {
                                                                 auto op = c.requestClipboardContent(
                                                                     clientContractConnection,
                                                                     clientContractNoProgress<RemoteClipboardProgress>);
                                                                 co_await std::move(op);
                                                             },
                                                             true, clipboardTransferUnsupported},
                                    ClientContractDefaultRow{"selecting a display",
                                                             [](Client& c, const Values&) -> Call {
                                                                 auto op =
                                                                     c.selectDisplay(RemoteDisplaySelection::all(),
                                                                                     clientContractContext);
                                                                 co_await std::move(op);
                                                             },
                                                             true, displayUnsupported},
                                    ClientContractDefaultRow{"resizing, each monitor keeping its scale",
                                                             [](Client& c, const Values&) -> Call {
                                                                 auto op = c.resizeDisplay(RemotePixelSize{1280, 800},
                                                                                           clientContractContext);
                                                                 co_await std::move(op);
                                                             },
                                                             true, displayUnsupported},
                                    ClientContractDefaultRow{"resizing with no scale given",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // std::nullopt picks the form with a scale, which
                                                                 // leads to the two-argument form when no scale is
                                                                 // given. Neither is overridden here, so the outcome
                                                                 // is the same as in the row above.
                                                                 auto op = c.resizeDisplay(RemotePixelSize{1280, 800},
                                                                                           std::nullopt,
                                                                                           clientContractContext);
                                                                 co_await std::move(op);
                                                             },
                                                             true, displayUnsupported},
                                    ClientContractDefaultRow{"resizing to a scale",
                                                             [](Client& c, const Values&) -> Call {
                                                                 // A given scale also ends as unsupported; the scaled
                                                                 // resize tests below show that the two-argument form
                                                                 // is not even tried in this case.
                                                                 auto op = c.resizeDisplay(RemotePixelSize{1280, 800},
                                                                                           RemoteDisplayScale::hiDPI,
                                                                                           clientContractContext);
                                                                 co_await std::move(op);
                                                             },
                                                             true, displayUnsupported}),
                         [](const ::testing::TestParamInfo<ClientContractDefaultRow>& info) {
                             // GoogleTest takes no spaces or commas in a test name, so the label
                             // cannot serve; the index also keeps the names unique.
                             return "row" + std::to_string(info.index);
                         });

TEST_P(ClientContractDefaults, ReportsItsDefaultAndLeavesTheSessionAlone) {
    const auto& row = GetParam();
    // Comes first so that the main actor is installed before anything else is made or called.
    ClientContractBench bench;
    const ClientContractValues values;
    auto client = std::make_shared<MinimalContractClient>();

    const auto [outcome, endedAlone] = clientContractPlay(bench, *client, values, row.call);

    EXPECT_EQ(outcome, row.outcome);
    // Checked in both directions: a row that needs the main executor must not have ended alone,
    // and one that does not must have. Neither a missing move nor a needless wait passes.
    EXPECT_EQ(endedAlone, !row.needsMain)
        << (row.needsMain ? "acted without moving to the main executor" : "waited for the main executor");
    EXPECT_EQ(client->snapshot(), clientContractSnapshot());
    EXPECT_EQ(client->requiredCalls, std::vector<std::string>());
}

TEST(ClientContractDefaultsInputSink, IsAbsent) {
    // inputSink is a plain call, so no bench is needed.
    MinimalContractClient client;
    EXPECT_EQ(client.inputSink(), nullptr);
}

/// Resizes only with each monitor keeping its scale, and notes each resize.
class ScaleKeepingContractClient : public MinimalContractClient {
public:
    // One call as the override saw it; onMain records whether it ran isolated to the main actor.
    struct Resize {
        RemotePixelSize size;
        RemoteInputContext context;
        bool onMain;
        friend bool operator==(const Resize&, const Resize&) = default;
    };

    // Overrides the two-argument form only. In this class that hides the base's other overload by
    // name, so the test calls through a RemoteDesktopClient reference, where both are visible.
    asio::awaitable<void> resizeDisplay(RemotePixelSize size, RemoteInputContext context) override {
        // Noted before the failure is thrown, so a resize that fails still counts as a call.
        resizes.push_back({size, context, runtime::MainActor::isIsolated()});
        if (failure) throw Failure<RemoteDisplayActionError>(*failure);
        co_return;
    }

    // Set by the test before the call; empty means that the resize succeeds.
    std::optional<RemoteDisplayActionError> failure;
    std::vector<Resize> resizes;
};

struct ClientContractScaleRow {
    const char* label;
    std::optional<RemoteDisplayScale> scale;
    /// How the adopter's own resize ends.
    std::optional<RemoteDisplayActionError> resizeFailure;
    const char* outcome;
    // How often the adopter's own resize must have run: 1 when no scale was given, 0 otherwise.
    std::size_t resizes;
};

void PrintTo(const ClientContractScaleRow& row, std::ostream* out) { *out << row.label; }

class ClientContractScaledResize : public ::testing::TestWithParam<ClientContractScaleRow> {};

// A missing scale leads to the adopter's resize, whose own failure comes out unchanged. Both given
// scales, the standard one included, are refused before that resize is called, so a wish for a
// scale is not silently dropped.
INSTANTIATE_TEST_SUITE_P(
    ByScale, ClientContractScaledResize,
    ::testing::Values(
        ClientContractScaleRow{"no scale: the adopter's resize", std::nullopt, std::nullopt, "returned", 1},
        ClientContractScaleRow{"no scale: the adopter's failure passes through", std::nullopt,
                               RemoteDisplayActionError::busy, "RemoteDisplayActionError.busy", 1},
        ClientContractScaleRow{"standard scale", RemoteDisplayScale::standard, std::nullopt, displayUnsupported, 0},
        ClientContractScaleRow{"high-density scale", RemoteDisplayScale::hiDPI, std::nullopt, displayUnsupported, 0}),
    [](const ::testing::TestParamInfo<ClientContractScaleRow>& info) { return "row" + std::to_string(info.index); });

TEST_P(ClientContractScaledResize, FollowsTheScaleKeepingResize) {
    const auto& row = GetParam();
    ClientContractBench bench;
    const ClientContractValues values;
    auto client = std::make_shared<ScaleKeepingContractClient>();
    client->failure = row.resizeFailure;
    // Differs from the 1920 × 1080 of the snapshot, so a size taken from there would show.
    const RemotePixelSize size{2560, 1440};

    const auto [outcome, endedAlone] =
        clientContractPlay(bench, *client, values, [&](Client& c, const Values&) -> Call {
            // row.scale is passed on as an optional, so one call covers the rows with and without
            // a scale.
            auto op = c.resizeDisplay(size, row.scale, clientContractContext);
            co_await std::move(op);
        });

    EXPECT_EQ(outcome, row.outcome);
    // Holds for the refused scales too: even the refusal comes only after the move to the main
    // executor.
    EXPECT_FALSE(endedAlone) << "acted without moving to the main executor";
    // Builds row.resizes copies of the expected resize: one for the rows without a scale, an empty
    // vector for the others. The true requires that the adopter's code is already on the main
    // actor when it is called.
    EXPECT_EQ(client->resizes,
              std::vector<ScaleKeepingContractClient::Resize>(row.resizes, {size, clientContractContext, true}));
    EXPECT_EQ(client->snapshot(), clientContractSnapshot());
}

/// What a transfer operation was handed by a shorter form.
struct ClientContractForwarded {
    std::string operation;
    /// The limits' values: bytes, items and depth for a tree, bytes for a
    /// file, none where the operation takes none.
    std::vector<std::int64_t> limits;
    // Whether the handler that arrived was set; the short forms must pass on an empty one.
    bool progressHandler;
    friend bool operator==(const ClientContractForwarded&, const ClientContractForwarded&) = default;
};

// Used when GoogleTest prints a mismatch, for example as: sendItems limits( 4096 5 2 ) without
// progress.
void PrintTo(const ClientContractForwarded& call, std::ostream* out) {
    *out << call.operation << " limits(";
    for (auto value : call.limits) *out << " " << value;
    *out << " ) " << (call.progressHandler ? "with" : "without") << " progress";
}

// The order is bytes, items, depth, and the expected rows list their numbers the same way.
std::vector<std::int64_t> clientContractLimits(const RemoteFileTreeLimits& limits) {
    return {limits.maximumBytes(), limits.maximumItems(), limits.maximumDepth()};
}

/// Offers every transfer that has a shorter form and notes what it was handed.
class RecordingContractClient : public MinimalContractClient {
public:
    explicit RecordingContractClient(const ClientContractValues& values) : values_(values) {}

    // Overrides the full form, with limits and progress, since that is where the shorter forms
    // have to end.
    asio::awaitable<FileItemOutcomes> sendItems(std::vector<RemoteTransferItem> items, RemoteConnectionID connectionID,
                                                RemoteFileTreeLimits limits,
                                                FileBatchProgressHandler progress) override {
        // Items are compared by count only. The result can stay empty, as the test looks at what
        // came in and not at what is returned.
        note("sendItems", items.size() == values_.items.size(), connectionID, clientContractLimits(limits), progress);
        co_return FileItemOutcomes{};
    }

    asio::awaitable<FileItemOutcomes> requestItems(std::vector<RemoteFilePath> paths, fs::path destination,
                                                   RemoteConnectionID connectionID, RemoteFileTreeLimits limits,
                                                   FileBatchProgressHandler progress) override {
        note("requestItems", paths == values_.paths && destination == values_.destination, connectionID,
             clientContractLimits(limits), progress);
        co_return FileItemOutcomes{};
    }

    asio::awaitable<FileItemOutcomes> dragItemsToRemote(std::vector<RemoteTransferItem> items,
                                                        RemoteConnectionID connectionID, RemoteFileTreeLimits limits,
                                                        FileBatchProgressHandler progress) override {
        note("dragItemsToRemote", items.size() == values_.items.size(), connectionID, clientContractLimits(limits),
             progress);
        co_return FileItemOutcomes{};
    }

    asio::awaitable<FileItemOutcomes> dragItemsFromRemote(std::vector<RemoteFilePath> paths,
                                                          RemoteConnectionID connectionID, RemoteFileTreeLimits limits,
                                                          FileBatchProgressHandler progress) override {
        note("dragItemsFromRemote", paths == values_.paths, connectionID, clientContractLimits(limits), progress);
        co_return FileItemOutcomes{};
    }

    asio::awaitable<void> sendFile(RemoteTransferFile file, RemoteConnectionID connectionID,
                                   FileProgressHandler progress) override {
        // This operation takes no limits, so an empty list is noted, and the expected row has the
        // same.
        note("sendFile", file.file() == values_.file.file(), connectionID, {}, progress);
        co_return;
    }

    asio::awaitable<RemoteTransferFile> requestFile(RemoteFilePath path, RemoteConnectionID connectionID,
                                                    RemoteFileTransferLimits limits,
                                                    FileProgressHandler progress) override {
        // A single entry, since the limits for one file give bytes but no items or depth.
        note("requestFile", path == values_.path, connectionID, {limits.maximumBytes()}, progress);
        co_return values_.file;
    }

    asio::awaitable<void> sendClipboardContent(RemoteClipboardContent content, RemoteConnectionID connectionID,
                                               ClipboardProgressHandler progress) override {
        // Content is compared by its byte count only.
        note("sendClipboardContent", content.byteCount() == values_.content.byteCount(), connectionID, {}, progress);
        co_return;
    }

    asio::awaitable<RemoteClipboardContent> requestClipboardContent(RemoteConnectionID connectionID,
                                                                    ClipboardProgressHandler progress) override {
        // Nothing but the connection and the handler comes in, so there are no leading values to
        // compare.
        note("requestClipboardContent", true, connectionID, {}, progress);
        co_return values_.content;
    }

    // One entry for each full-form call, in the order in which they ran.
    std::vector<ClientContractForwarded> forwarded;

private:
    // Wrong leading values or a wrong connection are reported here at once, while the limits and
    // the handler are only recorded, to be compared with the row afterwards. A call with wrong
    // values is therefore still recorded.
    void note(const char* operation, bool leadingValuesKept, RemoteConnectionID connectionID,
              std::vector<std::int64_t> limits, const auto& progress) {
        EXPECT_TRUE(leadingValuesKept) << operation;
        EXPECT_EQ(connectionID, clientContractConnection) << operation;
        // Conversion to bool tells an empty handler from a set one; the parameter is a template
        // because the handler types differ.
        forwarded.push_back({operation, std::move(limits), static_cast<bool>(progress)});
    }

    // Held by reference, so the values must outlive the client; the test declares them first.
    const ClientContractValues& values_;
};

struct ClientContractShortFormRow {
    const char* label;
    ClientContractCall call;
    // What the full form must have been handed. The connection is not part of it, since note
    // checks that itself.
    ClientContractForwarded expected;
};

void PrintTo(const ClientContractShortFormRow& row, std::ostream* out) { *out << row.label; }

class ClientContractShortForms : public ::testing::TestWithParam<ClientContractShortFormRow> {};

// The values' own limits are 4096 bytes, 5 items and depth 2; the defaults
// are 16 GiB, 10000 items and depth 64 for a tree and 16 GiB for a file.
INSTANTIATE_TEST_SUITE_P(
    EveryShortForm, ClientContractShortForms,
    ::testing::Values(
        ClientContractShortFormRow{"sending items with limits",
                                   [](Client& c, const Values& v) -> Call {
                                       // Leaves out only the progress handler; the limits must
                                       // arrive as they were given.
                                       auto op = c.sendItems(v.items, clientContractConnection, v.treeLimits);
                                       co_await std::move(op);
                                   },
                                   {"sendItems", {4096, 5, 2}, false}},
        ClientContractShortFormRow{"sending items",
                                   [](Client& c, const Values& v) -> Call {
                                       // Leaves out limits and handler, so the tree defaults fill
                                       // in: 16 * 1024 * 1024 * 1024 = 17179869184 bytes, then
                                       // items and depth.
                                       auto op = c.sendItems(v.items, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"sendItems", {17179869184, 10000, 64}, false}},
        ClientContractShortFormRow{"requesting items with limits",
                                   [](Client& c, const Values& v) -> Call {
                                       // The paths and the destination both come before the
                                       // connection, and the recording client compares both with
                                       // the values.
                                       auto op = c.requestItems(v.paths, v.destination, clientContractConnection,
                                                                v.treeLimits);
                                       co_await std::move(op);
                                   },
                                   {"requestItems", {4096, 5, 2}, false}},
        ClientContractShortFormRow{"requesting items",
                                   [](Client& c, const Values& v) -> Call {
                                       auto op = c.requestItems(v.paths, v.destination, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"requestItems", {17179869184, 10000, 64}, false}},
        ClientContractShortFormRow{"dragging items to the remote computer with limits",
                                   [](Client& c, const Values& v) -> Call {
                                       // Each drag direction has its own pair of rows with the
                                       // same defaults as sending and requesting, so a drag with
                                       // other defaults would show.
                                       auto op = c.dragItemsToRemote(v.items, clientContractConnection, v.treeLimits);
                                       co_await std::move(op);
                                   },
                                   {"dragItemsToRemote", {4096, 5, 2}, false}},
        ClientContractShortFormRow{"dragging items to the remote computer",
                                   [](Client& c, const Values& v) -> Call {
                                       auto op = c.dragItemsToRemote(v.items, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"dragItemsToRemote", {17179869184, 10000, 64}, false}},
        ClientContractShortFormRow{"dragging items from the remote computer with limits",
                                   [](Client& c, const Values& v) -> Call {
                                       auto op = c.dragItemsFromRemote(v.paths, clientContractConnection, v.treeLimits);
                                       co_await std::move(op);
                                   },
                                   {"dragItemsFromRemote", {4096, 5, 2}, false}},
        ClientContractShortFormRow{"dragging items from the remote computer",
                                   [](Client& c, const Values& v) -> Call {
                                       auto op = c.dragItemsFromRemote(v.paths, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"dragItemsFromRemote", {17179869184, 10000, 64}, false}},
        ClientContractShortFormRow{"sending a file",
                                   [](Client& c, const Values& v) -> Call {
                                       // Sending a file has one short form here, as there are no
                                       // limits to leave out.
                                       auto op = c.sendFile(v.file, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"sendFile", {}, false}},
        ClientContractShortFormRow{"requesting a file",
                                   [](Client& c, const Values& v) -> Call {
                                       // A single default is filled in, the byte limit, and it
                                       // equals that of a tree.
                                       auto op = c.requestFile(v.path, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"requestFile", {17179869184}, false}},
        ClientContractShortFormRow{"sending clipboard content",
                                   [](Client& c, const Values& v) -> Call {
                                       auto op = c.sendClipboardContent(v.content, clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"sendClipboardContent", {}, false}},
        ClientContractShortFormRow{"requesting clipboard content",
                                   [](Client& c, const Values&) -> Call {
                                       // The connection is the only argument left, and the false
                                       // in the expected row requires that no handler is made up
                                       // on the way.
                                       auto op = c.requestClipboardContent(clientContractConnection);
                                       co_await std::move(op);
                                   },
                                   {"requestClipboardContent", {}, false}}),
    [](const ::testing::TestParamInfo<ClientContractShortFormRow>& info) {
        return "row" + std::to_string(info.index);
    });

TEST_P(ClientContractShortForms, ForwardsWithNoProgressAndTheDefaultLimits) {
    const auto& row = GetParam();
    ClientContractBench bench;
    const ClientContractValues values;
    // Gets the same values object that the row's call reads, so what arrives can be compared with
    // what was sent.
    auto client = std::make_shared<RecordingContractClient>(values);

    const auto [outcome, endedAlone] = clientContractPlay(bench, *client, values, row.call);

    // The overrides do not throw, so another outcome means that the short form failed by itself or
    // went to a default that is not overridden.
    EXPECT_EQ(outcome, "returned");
    // Exactly one full call is expected: a short form that forwards twice, or to another
    // operation, fails here.
    EXPECT_EQ(client->forwarded, std::vector<ClientContractForwarded>{row.expected});
}

}  // namespace
}  // namespace vantely
