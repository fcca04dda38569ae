/*
 * Checks the service's SQLite store from the file on disk up to commands posted through its
 * routes. The fixture pairs a harness, which owns the database thread and a settable wall clock,
 * with a temporary database file, and each piece of store work runs as one transaction on that
 * thread while the test waits. The tests cover file permissions, refused locations, durability
 * settings, rollback, and the directory built over the tables. The last one forks a child that
 * commits commands and is killed, then reads them back in the parent, so the harness must not
 * start its thread before that fork.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "AccessService/Pairing/PairingEndpoint.hpp"
#include "AccessService/Sharing/SharingEndpoint.hpp"
#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/InvitationTable.hpp"
#include "AccessService/Store/ShareTable.hpp"
#include "AccessService/Store/StoredDirectory.hpp"
#include "Platform/Core/URL.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "tests/AccessService/ServiceStoreFixtures.hpp"

namespace vantely::testing {
namespace {

using service::ServiceDatabase;
using service::SQLiteConnection;

/// A database file in a directory of its own, removed afterwards.
struct DatabaseFile {
    // mkdtemp rewrites the XXXXXX in place and returns a pointer into `pattern`, so the path has
    // to be copied out before the string goes out of scope. `directory` is declared before `path`
    // because `path` is built from it.
    std::filesystem::path directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "service-store-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    std::string path = (directory / "service.sqlite").string();
    // Removing the whole directory also takes the -wal and -shm files that SQLite puts beside the
    // database.
    ~DatabaseFile() { std::filesystem::remove_all(directory); }
};

struct ServiceStore : ::testing::Test {
    ServiceStoreHarness harness;
    DatabaseFile file;

    // Blocks the test until the transaction has finished on the database thread and hands back
    // what `work` returned. An exception thrown by `work` comes out here with its own type, which
    // the rollback test relies on.
    template <class Work>
    auto inTransaction(const std::shared_ptr<ServiceDatabase>& database, Work work) {
        return harness.await(database->transaction(std::move(work)));
    }

    // Signs a share that starts at the harness's current second and ends `lifetime` seconds later,
    // so moving the harness clock is enough to make it expire.
    SignedPairing<TemporaryInvitation> share(const TestDevice& host, std::int64_t lifetime = 600) const {
        return host.sign(
            TemporaryInvitation::make(UUID::random(), host.device, harness.now(), harness.now() + lifetime));
    }
};

/// The permission bits of `path`.
mode_t storeModeOf(const std::string& path) {
    // The `struct` keyword is needed because the function stat hides the type of the same name.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray special bit
    // also fails a comparison with 0600.
    return status.st_mode & 07777;
}

TEST_F(ServiceStore, TheStateFileAndItsLogAndIndexArePrivateWhateverTheUmask) {
    // A mask of 0 removes nothing, so privacy can't come from the umask. 0277 removes too much: a
    // file created with 0600 would end up 0400, so the expected mode holds only if it is set
    // regardless of the mask.
    for (mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        // Made before the umask changes: under 0277 the new directory would lose its owner write
        // bit and no database could be created in it.
        DatabaseFile fresh;
        // The umask belongs to the whole process, so it is put back before the next round. The
        // checks in between are EXPECT and not ASSERT, because an ASSERT would return from the
        // test with the mask still changed.
        const mode_t previous = ::umask(mask);
        {
            auto database = harness.open(fresh.path);
            // Running a statement makes sure the log and its index are in use. They are checked
            // while the database is open, since SQLite normally deletes both when the last
            // connection closes.
            inTransaction(database, [](SQLiteConnection& connection) { connection.execute("PRAGMA user_version"); });
            for (const auto& made : {fresh.path, fresh.path + "-wal", fresh.path + "-shm"})
                EXPECT_EQ(storeModeOf(made), 0600u) << made;
        }
        ::umask(previous);
    }
    // Files an earlier run left open to others are closed before they are used again.
    {
        // Opened and closed at once, only to leave a database file behind.
        auto database = harness.open(file.path);
    }
    // Append mode creates the log if closing removed it and leaves its content alone if it did
    // not, so there is a -wal file to loosen either way.
    std::ofstream(file.path + "-wal", std::ios::app).flush();
    for (const auto& left : {file.path, file.path + "-wal"}) ASSERT_EQ(::chmod(left.c_str(), 0644), 0) << left;
    auto reopened = harness.open(file.path);
    EXPECT_EQ(storeModeOf(file.path), 0600u);
    EXPECT_EQ(storeModeOf(file.path + "-wal"), 0600u);
}

TEST_F(ServiceStore, AStateFolderOthersMayWriteOrAStateFileThatIsALinkIsRefused) {
    // The modes give write access to the group, to others, to both, and to both with the sticky
    // bit as on a shared temporary folder. The sticky bit does not make the folder acceptable.
    for (mode_t folderMode : {0770, 0707, 0777, 01777}) {
        SCOPED_TRACE(folderMode);
        DatabaseFile open;
        ASSERT_EQ(::chmod(open.directory.c_str(), folderMode), 0);
        try {
            harness.open(open.path);
            ADD_FAILURE() << "opened";
        } catch (const service::ServiceDatabaseError& failure) {
            // The message has to name the folder, so that whoever runs the service can tell which
            // one to correct.
            EXPECT_NE(std::string(failure.what()).find(open.directory.string()), std::string::npos) << failure.what();
        }
        EXPECT_FALSE(std::filesystem::exists(open.path)) << "nothing made in it";
    }
    // The link's target does not exist. If the open followed the link, it would create
    // "elsewhere", which the last check rules out.
    std::filesystem::create_symlink(file.directory / "elsewhere", file.path);
    EXPECT_THROW(harness.open(file.path), service::ServiceDatabaseError);
    EXPECT_FALSE(std::filesystem::exists(file.directory / "elsewhere"));
}

TEST_F(ServiceStore, AFileDatabaseIsDurableAndReopensWithItsSchema) {
    GroupBuilder group;
    {
        auto database = harness.open(file.path);
        // Read through the database's own connection because synchronous and foreign_keys are
        // settings of a connection, not of the file. The expected "wal 2 1 1" means write-ahead
        // logging, synchronous FULL, foreign keys enforced, and schema version 1.
        auto settings = inTransaction(database, [](SQLiteConnection& connection) {
            return *connection.textOf("PRAGMA journal_mode") + " " + *connection.textOf("PRAGMA synchronous") + " " +
                   *connection.textOf("PRAGMA foreign_keys") + " " + *connection.textOf("PRAGMA user_version");
        });
        EXPECT_EQ(settings, "wal 2 1 1");
        inTransaction(database, [&](SQLiteConnection& connection) { service::insertGroup(connection, group.bundle); });
    }
    auto reopened = harness.open(file.path);
    auto stored = inTransaction(
        reopened, [&](SQLiteConnection& connection) { return service::loadGroup(connection, group.groupID()); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(coding::canonicalJSON(*stored), coding::canonicalJSON(group.bundle));

    // user_version is stored in the file, so it outlives this connection. The handle is released
    // before the file is opened again, and a schema version of 7 must be refused rather than used
    // as if it were 1.
    inTransaction(reopened, [](SQLiteConnection& connection) { connection.execute("PRAGMA user_version = 7"); });
    reopened.reset();
    EXPECT_THROW(harness.open(file.path), service::ServiceDatabaseError);
}

TEST_F(ServiceStore, AFailedTransactionLeavesNothingBehind) {
    auto database = harness.open();
    GroupBuilder group;
    EXPECT_THROW(inTransaction(database,
                               [&](SQLiteConnection& connection) {
                                   // The insert succeeds before the failure is thrown, so the
                                   // group is missing afterwards only if the transaction was
                                   // rolled back.
                                   service::insertGroup(connection, group.bundle);
                                   fail(PairingError::conflict);
                               }),
                 PairingFailure);
    // An invitation of a group that is not stored breaks a foreign key.
    DeviceInvitation orphan{UUID::random(),  group.groupID(), "https://access.vantely.app", 0, 600,
                            randomBytes(32), randomBytes(32)};
    EXPECT_THROW(inTransaction(database,
                               [&](SQLiteConnection& connection) {
                                   service::insertInvitation(connection, group.administrator.sign(orphan));
                               }),
                 service::ServiceDatabaseError);
    // Looks for the group after both failed transactions, in the same in-memory database, so one
    // read covers them both.
    EXPECT_FALSE(inTransaction(database, [&](SQLiteConnection& connection) {
        return service::loadGroup(connection, group.groupID()).has_value();
    }));
}

TEST_F(ServiceStore, TheDirectoryReplaysGroupsAndAnswersLiveSharesAndNewNonces) {
    auto database = harness.open();
    auto directory = service::storedDirectory(database, harness.clock);
    GroupBuilder group;
    auto member = TestDevice::make("Member's Mac");
    group.append(group.administrator, group.admission(member.device));
    auto host = TestDevice::make("Sharing Mac");
    auto live = share(host), withdrawn = share(host), short_ = share(host, 10);
    // Rows are written straight to the tables, without the endpoints' checks, so only the
    // directory's own reading is tested here.
    inTransaction(database, [&](SQLiteConnection& connection) {
        service::insertGroup(connection, group.bundle);
        for (const auto* invitation : {&live, &withdrawn, &short_}) service::insertShare(connection, *invitation);
        service::markShareWithdrawn(connection, withdrawn.payload.id);
    });

    auto replayed = harness.await(directory.group(group.groupID()));
    ASSERT_TRUE(replayed);
    EXPECT_EQ(*replayed, group.bundle.verify());
    EXPECT_FALSE(harness.await(directory.group(UUID::random())));

    EXPECT_EQ(harness.await(directory.share(live.payload.id)), std::optional(live.payload));
    EXPECT_TRUE(harness.await(directory.share(short_.payload.id)));
    EXPECT_FALSE(harness.await(directory.share(withdrawn.payload.id)));
    EXPECT_FALSE(harness.await(directory.share(UUID::random())));
    // The clock now equals the short share's expiresAt. A share is over at that second, not one
    // second after it.
    harness.advance(10);
    EXPECT_FALSE(harness.await(directory.share(short_.payload.id)));

    // A nonce recorded at T until T+5 is refused at T and at T+4, then accepted at T+5. The
    // attempt at T+4 asked for T+9; had the refusal extended the record, the final attempt would
    // fail.
    UUID nonce = UUID::random();
    EXPECT_TRUE(harness.await(directory.recordNonce(nonce, harness.now() + 5)));
    EXPECT_FALSE(harness.await(directory.recordNonce(nonce, harness.now() + 5)));
    harness.advance(4);
    EXPECT_FALSE(harness.await(directory.recordNonce(nonce, harness.now() + 5)));
    harness.advance(1);
    EXPECT_TRUE(harness.await(directory.recordNonce(nonce, harness.now() + 5)));
}

/// Runs the route on `context`, the loop the database is on too, on the
/// calling thread: a forked child has none of its parent's threads.
service::ServiceResponse postInChild(boost::asio::io_context& context, const service::PostRoute& route, Bytes body) {
    // A context whose run() has returned for lack of work stays stopped, and without a restart the
    // next run() would return at once and leave the reply unset.
    context.restart();
    service::ServiceRequest request{route.path, {}, std::move(body), "198.20.0.10"};
    auto reply = boost::asio::co_spawn(context, route.handle(std::move(request)), boost::asio::use_future);
    context.run();
    return reply.get();
}

// The commands are signed and encoded before the fork, so the parent can later compare the stored
// records with the very values the child sent.
TEST_F(ServiceStore, CommittedCommandsSurviveAKilledService) {
    TestDevice owner = TestDevice::make("Owner's Mac");
    TestDevice claimant = TestDevice::make("Claimant's iPhone", PairingDevice::Kind::iPhone);
    auto genesis = owner.sign(GroupGenesis{UUID::random(), owner.device, UUID::random(), harness.now()});
    auto link = DevicePairingLink::create(genesis.payload, *URL::parse("https://access.vantely.app"), owner.device,
                                          UUID::random(), harness.now() + 600);
    auto invitation = owner.sign(link.invitation(harness.now()));
    auto claim = claimant.sign(link.claim(claimant.device, invitation.payload, UUID::random()));
    auto shared = share(owner);
    // The flag picks the route: true for pairing, false for sharing. Order matters, as the
    // invitation needs its group stored and the claim needs the invitation.
    std::vector<std::pair<bool, std::string>> commands{
        {true, coding::canonicalJSON(PairingCommand{PairingCommand::Bootstrap{genesis}})},
        {true, coding::canonicalJSON(PairingCommand{PairingCommand::CreateInvitation{invitation}})},
        {true, coding::canonicalJSON(PairingCommand{PairingCommand::Claim{claim, link.redemptionToken()}})},
        {false, coding::canonicalJSON(TemporarySharingCommand{TemporarySharingCommand::Publish{shared}})},
    };

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        try {
            boost::asio::io_context context;
            auto database = ServiceDatabase::open(file.path, context.get_executor());
            auto pairing = service::pairingRoute(database, harness.clock);
            auto sharing = service::sharingRoute(database, harness.clock, service::RelaySessions{});
            for (const auto& [isPairing, body] : commands) {
                auto response = postInChild(context, isPairing ? pairing : sharing, bytesOf(body));
                // A refused command still answers 200 with a failure in its body, so the status
                // alone proves nothing. _exit skips destructors, which would otherwise let the
                // child delete the parent's database directory.
                if (response.status != 200 || textOf(response.body).find("failure") != std::string_view::npos) _exit(1);
            }
            if (write(ready[1], "y", 1) != 1) _exit(1);
        } catch (...) {
            _exit(1);
        }
        // Keeps the database open until the kill arrives, so it never gets an orderly close. The
        // loop is there because pause() returns after a handled signal.
        for (;;) pause();
    }
    // With the parent's write end closed, a child that dies early makes the read end report end of
    // file instead of staying silent.
    close(ready[1]);
    // A child that never answers fails the test instead of holding it.
    pollfd answered{ready[0], POLLIN, 0};
    char answer = 0;
    // Poll also wakes at end of file, but read then returns 0, so only the byte sent after the
    // last command counts as committed.
    bool committed = poll(&answered, 1, 60'000) == 1 && read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    // The child is killed and reaped before `committed` is asserted, so a failed run leaves no
    // process behind.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(committed) << "the child did not commit its commands";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The harness starts its database thread here, safely after the fork, and opens the file as
    // the killed child left it.
    auto database = harness.open(file.path);
    auto pairing = service::pairingRoute(database, harness.clock);
    auto sharing = service::sharingRoute(database, harness.clock, service::RelaySessions{});
    auto group = harness.send<PairingReply>(
        pairing, PairingCommand{PairingCommand::Query{
                     owner.sign(PairingQuery{PairingQuery::Operation::ownerStatus, genesis.payload.groupID,
                                             invitation.payload.id, std::nullopt, harness.now(), UUID::random()})}});
    // std::get throws if the reply is a failure, which fails the test. The claim is stored but the
    // group is still the bare genesis: claiming alone admits nobody.
    const auto& status_ = std::get<PairingReply::Status>(group.value).value;
    EXPECT_EQ(status_.state, EnrollmentStatus::waiting);
    ASSERT_TRUE(status_.claim && status_.group);
    EXPECT_EQ(coding::canonicalJSON(*status_.claim), coding::canonicalJSON(claim));
    EXPECT_EQ(coding::canonicalJSON(*status_.group), coding::canonicalJSON(GroupBundle{genesis, {}}));
    auto inspected = harness.send<TemporarySharingReply>(
        sharing, TemporarySharingCommand{TemporarySharingCommand::Inspect{shared.payload.id}});
    EXPECT_EQ(std::get<TemporarySharingReply::Invitation>(inspected.value).value.payload, shared.payload);
}

}  // namespace
}  // namespace vantely::testing
