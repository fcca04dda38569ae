/*
 * Drives a MappingJournal's coroutines to their end and compares what the journal reports with
 * what its store holds. The parameterized suite runs each of its tests over an in-memory store and
 * over a file store. Its open() wraps the store in a counter, hands it to the journal and keeps a
 * raw pointer, so a test can look at both sides of one change. A table of single changes gives the
 * records before, the expected error and the records after. The plain tests at the end each need
 * one particular store: one with injected failures, one with a repeated operation, one with a file
 * it refuses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/MappingJournal.hpp"

#include "tests/PortMappingEngine/JournalTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using testing::intendedJournalRecord;
using testing::journalErrorOf;
using testing::journalOperation;
using testing::runToEnd;

/// Hands every call to the store under it and counts the saves, so a test
/// sees what the journal wrote through either kind of store.
class CountingJournalStore final : public JournalStore {
public:
    explicit CountingJournalStore(std::unique_ptr<JournalStore> store) : store_(std::move(store)) {}

    // Loads are not counted, so a test may read the store back without disturbing `saves`.
    std::vector<JournalRecord> load() override { return store_->load(); }
    void save(const std::vector<JournalRecord>& records) override {
        // Saving comes first: when the store throws, the count stays as it was.
        store_->save(records);
        ++saves;
    }

    int saves = 0;

private:
    std::unique_ptr<JournalStore> store_;
};

struct JournalStoreKind {
    // Becomes part of the generated test names, which GoogleTest limits to letters, digits and
    // underscores.
    const char* name;
    /// A store holding `records`, its files (if any) in `folder`.
    std::function<std::unique_ptr<JournalStore>(const std::vector<JournalRecord>& records,
                                                const std::filesystem::path& folder)>
        make;

    // GoogleTest finds this by argument-dependent lookup; without it a parameter would be printed
    // as its raw bytes.
    friend void PrintTo(const JournalStoreKind& kind, std::ostream* out) { *out << kind.name; }
};

const JournalStoreKind journalStoreKinds[] = {
    {"InMemory",
     [](const std::vector<JournalRecord>& records, const std::filesystem::path&) {
         return std::make_unique<InMemoryJournalStore>(records);
     }},
    {"File",
     [](const std::vector<JournalRecord>& records, const std::filesystem::path& folder) {
         auto store = std::make_unique<FileJournalStore>(folder / "journal.json", true);
         // Seeds the bare store before open() wraps it, so this save does not show in `saves`.
         store->save(records);
         return store;
     }},
};

class MappingJournalOnEachStore : public ::testing::TestWithParam<JournalStoreKind> {
public:
    /// A journal over a fresh store of the parameter's kind holding `records`.
    MappingJournal& open(const std::vector<JournalRecord>& records) {
        // The old journal goes first because it owns a store whose file may lie in the folder that
        // the next line replaces.
        journal_.reset();
        folder_ = std::make_unique<testing::TemporaryDirectory>();
        auto counting = std::make_unique<CountingJournalStore>(GetParam().make(records, folder_->path()));
        // Taken before the move below gives the store away; it stays valid until the next open()
        // or the end of the test.
        store = counting.get();
        journal_ = std::make_unique<MappingJournal>(std::move(counting));
        return *journal_;
    }

    /// The store under the journal, which the journal owns.
    CountingJournalStore* store = nullptr;

private:
    // Declared before journal_ and so destroyed after it: the store never outlives the folder its
    // file is in.
    std::unique_ptr<testing::TemporaryDirectory> folder_;
    std::unique_ptr<MappingJournal> journal_;
};

// The records the write path starts from: one operation in each state.
JournalRecord journaledIn(JournalRecord::State state) {
    // Made at 10 and updated at 11, so a case that renews the record at 20 can be told from one
    // that leaves its dates alone.
    auto record = intendedJournalRecord(journalOperation(1), 10);
    record.state = state;
    record.updatedAt = JournalDate{11};
    if (state == JournalRecord::State::installed) record.granted = JournalRecord::Granted{40001, 1800};
    return record;
}

// Works on its own copy, so an expected record can be written as the original plus its one
// difference while the original stays as it was.
template <class T, class Change>
T changedCopy(T value, Change change) {
    change(value);
    return value;
}

struct JournalChangeCase {
    std::string label;
    std::vector<JournalRecord> before;
    // Some of these are coroutine lambdas, whose captures live in the function object and not in
    // the coroutine. The object must therefore outlive the awaitable it returns, so run the
    // awaitable while the case still exists.
    std::function<awaitable<void>(MappingJournal&)> change;
    // Empty when the change is to succeed, which includes changes that quietly do nothing, such as
    // a refresh of an unknown operation.
    std::optional<JournalError> failure;
    /// What the journal and its store hold afterwards; a change that fails
    /// or does nothing saves nothing.
    std::vector<JournalRecord> after;
};

std::vector<JournalChangeCase> journalChangeCases() {
    using State = JournalRecord::State;
    const UUID one = journalOperation(1);
    const auto intended = journaledIn(State::intended);
    const auto installed = journaledIn(State::installed);
    // Starts with a bound of 500, so a cleanup that keeps it can be told from one that sets 600.
    const auto bounded = changedCopy(installed, [](auto& r) { r.expiryBound = JournalDate{500}; });
    std::vector<JournalChangeCase> cases = {
        {"begin journals a new record", {}, [=](auto& j) { return j.begin(intended); }, std::nullopt, {intended}},
        {"begin of a journaled operation, even with an equal record", {intended},
         [=](auto& j) { return j.begin(intended); }, JournalError::duplicateOperation(one), {intended}},
        {"update replaces the record whole", {intended}, [=](auto& j) { return j.update(installed); }, std::nullopt,
         {installed}},
        {"update of an unknown operation", {}, [=](auto& j) { return j.update(installed); },
         JournalError::unknownOperation(one), {}},
        {"refresh without a grant renews updatedAt only", {installed},
         [=](auto& j) { return j.refresh(one, std::nullopt, JournalDate{20}); }, std::nullopt,
         {changedCopy(installed, [](auto& r) { r.updatedAt = JournalDate{20}; })}},
        {"refresh with a grant renews both", {installed},
         [=](auto& j) { return j.refresh(one, JournalRecord::Granted{5, 60}, JournalDate{20}); }, std::nullopt,
         {changedCopy(installed, [](auto& r) {
             // The date moves from 11 to 20 and the grant from 40001 for 1800 to 5 for 60; the
             // state stays installed.
             r.updatedAt = JournalDate{20};
             r.granted = JournalRecord::Granted{5, 60};
         })}},
        {"refresh of an unknown operation", {}, [=](auto& j) { return j.refresh(one, std::nullopt, JournalDate{20}); },
         std::nullopt, {}},
        {"beginCleanup without a bound keeps the stored bound and updatedAt", {bounded},
         [=](auto& j) -> awaitable<void> {
             // The call hands back the record as saved. The check is an EXPECT because an ASSERT
             // expands to a plain return, which a coroutine may not contain.
             auto saved = co_await j.beginCleanup(one, std::nullopt);
             EXPECT_EQ(saved, changedCopy(bounded, [](auto& r) { r.state = State::cleanupPending; }));
         },
         std::nullopt, {changedCopy(bounded, [](auto& r) { r.state = State::cleanupPending; })}},
        {"beginCleanup with a bound sets it", {bounded},
         [=](auto& j) -> awaitable<void> { co_await j.beginCleanup(one, JournalDate{600}); }, std::nullopt,
         {changedCopy(bounded, [](auto& r) {
             // Only the state and the bound change, the latter from 500 to 600; updatedAt stays at
             // 11.
             r.state = State::cleanupPending;
             r.expiryBound = JournalDate{600};
         })}},
        {"beginCleanup of an unknown operation", {},
         [=](auto& j) -> awaitable<void> {
             auto saved = co_await j.beginCleanup(one, JournalDate{600});
             // An unknown operation gives an empty result here, whereas update and finish fail
             // with unknownOperation.
             EXPECT_FALSE(saved);
         },
         std::nullopt, {}},
        {"finish of the last record saves an empty list", {intended}, [=](auto& j) { return j.finish(one); },
         std::nullopt, {}},
        {"finish of an unknown operation", {}, [=](auto& j) { return j.finish(one); },
         JournalError::unknownOperation(one), {}},
    };
    // A refresh renews installed records only. In each of these states even a grant and a later
    // date leave the record equal to what it was, so the test expects no save.
    for (auto state : {State::intended, State::sideEffectUncertain, State::cleanupPending})
        cases.push_back({"refresh of a record " + std::string(caseName(state)), {journaledIn(state)},
                         [=](auto& j) { return j.refresh(one, JournalRecord::Granted{5, 60}, JournalDate{20}); },
                         std::nullopt, {journaledIn(state)}});
    return cases;
}

TEST_P(MappingJournalOnEachStore, ChangesAreSavedWholeOrNotAtAll) {
    for (const auto& c : journalChangeCases()) {
        SCOPED_TRACE(c.label);
        auto& journal = open(c.before);
        // A JournalFailure thrown while the change runs becomes a value here, so one comparison
        // covers both success and the exact error.
        EXPECT_EQ(journalErrorOf([&] { runToEnd(c.change(journal)); }), c.failure);
        EXPECT_EQ(runToEnd(journal.allRecords()), c.after);
        // Checked apart from the journal's own answer, so a change that reached only one of the
        // two shows up.
        EXPECT_EQ(store->load(), c.after);
        // A change that alters the list must save exactly once: finishing the only record goes
        // from one record to none and counts 1, while a refresh of an unknown operation goes from
        // none to none and counts 0.
        bool unchanged = c.failure || c.after == c.before;
        EXPECT_EQ(store->saves, unchanged ? 0 : 1);
    }
}

// The creation date decides first and the operation's text only breaks ties: the record with
// prefix F0000000 was made at 5 and leads, then 1, A and B follow, all made at 9.
TEST_P(MappingJournalOnEachStore, RecordsOfOneInstantComeInTheOrderOfTheirOperationsText) {
    auto& journal = open({});
    // Byte order is text order: digits before upper-case letters.
    auto earliest = intendedJournalRecord(journalOperation(0xF0000000), 5);
    auto digit = intendedJournalRecord(journalOperation(0x10000000), 9);
    auto a = intendedJournalRecord(journalOperation(0xA0000000), 9);
    auto b = intendedJournalRecord(journalOperation(0xB0000000), 9);
    // A different state must not move the record, and it still counts as unresolved below, as the
    // intended ones do.
    b.state = JournalRecord::State::sideEffectUncertain;
    // Begun in an order that differs from the expected one, so a journal that merely kept
    // insertion order would fail.
    for (const auto& record : {b, earliest, a, digit}) runToEnd(journal.begin(record));
    const std::vector order{earliest, digit, a, b};
    EXPECT_EQ(runToEnd(journal.allRecords()), order);
    EXPECT_EQ(store->load(), order);
    EXPECT_EQ(runToEnd(journal.records(testing::journalDomain())), order);
    EXPECT_EQ(runToEnd(journal.unresolved(testing::journalDomain())), order);
}

// The two other records differ from the first domain in one field each, port 40002 for 40001 and
// udp for tcp, so a query that ignored either field would return too much.
TEST_P(MappingJournalOnEachStore, ADomainsQueriesMatchAllFiveFields) {
    auto domain = testing::journalDomain();
    auto installed = intendedJournalRecord(journalOperation(1), 1, domain);
    installed.state = JournalRecord::State::installed;
    auto otherPort =
        intendedJournalRecord(journalOperation(2), 2, changedCopy(domain, [](auto& d) { d.internalPort++; }));
    auto otherTransport = intendedJournalRecord(
        journalOperation(3), 3, changedCopy(domain, [](auto& d) { d.transport = TransportProtocol::udp; }));
    auto& journal = open({installed, otherPort, otherTransport});
    EXPECT_EQ(runToEnd(journal.records(domain)), std::vector{installed});
    EXPECT_TRUE(runToEnd(journal.unresolved(domain)).empty()) << "an installed record is resolved";
    // This record is still intended, so it is unresolved in its own domain.
    EXPECT_EQ(runToEnd(journal.unresolved(otherPort.domain)), std::vector{otherPort});
    EXPECT_EQ(runToEnd(journal.record(journalOperation(3))), otherTransport);
    // Looking up an operation that was not journaled gives nothing rather than an error.
    EXPECT_EQ(runToEnd(journal.record(journalOperation(4))), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Stores, MappingJournalOnEachStore, ::testing::ValuesIn(journalStoreKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MappingJournal, AFailedSaveLeavesMemoryAndStoreAsTheyWere) {
    auto kept = intendedJournalRecord(journalOperation(1), 1);
    auto owned = std::make_unique<InMemoryJournalStore>(std::vector{kept});
    // The journal takes ownership on the next line; this pointer is how the test switches failures
    // on and off and reads what was saved.
    auto* store = owned.get();
    MappingJournal journal(std::move(owned));
    store->failSaves(true);
    auto added = intendedJournalRecord(journalOperation(2), 2);
    EXPECT_EQ(journalErrorOf([&] { runToEnd(journal.begin(added)); }), JournalError::writeFailed("injected failure"));
    EXPECT_EQ(journalErrorOf([&] { runToEnd(journal.finish(kept.operation)); }),
              JournalError::writeFailed("injected failure"));
    // The failed begin must leave no trace in memory, and the failed finish must leave its record
    // in place.
    EXPECT_EQ(runToEnd(journal.record(added.operation)), std::nullopt);
    EXPECT_EQ(runToEnd(journal.allRecords()), std::vector{kept});
    EXPECT_EQ(store->saved(), std::vector{kept});
    store->failSaves(false);
    // The same record can be begun again once saving works. Had the failed attempt stayed in
    // memory, this would fail as a duplicate operation.
    runToEnd(journal.begin(added));
    EXPECT_EQ(store->saved(), (std::vector{kept, added}));
}

TEST(MappingJournal, AnOperationLoadedTwiceKeepsItsLastRecord) {
    auto first = intendedJournalRecord(journalOperation(1), 1);
    auto last = changedCopy(first, [](auto& r) { r.state = JournalRecord::State::installed; });
    auto other = intendedJournalRecord(journalOperation(2), 2);
    // The first and last records share operation 1, so three loaded records become two, and the
    // later one in the list, here the installed one, wins.
    MappingJournal journal(std::make_unique<InMemoryJournalStore>(std::vector{first, other, last}));
    EXPECT_EQ(runToEnd(journal.allRecords()), (std::vector{last, other}));
}

TEST(MappingJournal, AStoreThatCannotLoadMakesNoJournal) {
    testing::TemporaryDirectory folder;
    folder.write("journal.json", R"({"version":2})");
    auto store = std::make_unique<FileJournalStore>(folder.file("journal.json"), true);
    // The store is made outside the lambda and only the journal's constructor runs inside, so the
    // error must come out of construction itself and not out of a later call.
    EXPECT_EQ(journalErrorOf([&] { MappingJournal journal(std::move(store)); }), JournalError::unsupportedVersion(2));
}

}  // namespace
}  // namespace vantely
