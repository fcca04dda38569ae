#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using keychain::KeychainStatus;

const keychain::KeychainItemName identityName{std::string(DeviceIdentityItem::service),
                                              std::string(DeviceIdentityItem::account)};

/// The public form of an identity, to compare identities by.
std::string publicForm(const DeviceIdentity& identity) {
    return identity.id.uppercaseText() + " " + hexEncode(identity.privateKey.publicKey().uncompressed());
}

TEST(DeviceIdentityItem, IsCreatedOnceAndStoredAsItsRecord) {
    auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
    DeviceIdentityItem item(store);
    EXPECT_FALSE(item.load().has_value());
    auto created = item.loadOrCreate();
    EXPECT_EQ(publicForm(item.loadOrCreate()), publicForm(created));
    EXPECT_EQ(publicForm(*item.load()), publicForm(created));

    auto data = store->read(identityName, 4096);
    ASSERT_EQ(data.status, KeychainStatus::success);
    auto json = coding::JSON::parse(textOf(data.data));
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["id"], created.id.uppercaseText());
    EXPECT_EQ(json["privateKey"], base64Encode(created.privateKey.rawRepresentation()));
    EXPECT_EQ(textOf(data.data), coding::dumpCanonical(json)) << "canonical JSON";
}

/// A store where another writer adds its identity just before ours, as a
/// process racing this one would.
class RacedStore : public keychain::InMemoryKeychainItemStore {
public:
    std::function<void()> beforeAdd;
    KeychainStatus add(const keychain::KeychainItemName& item, ByteView data) override {
        if (auto racing = std::exchange(beforeAdd, nullptr)) racing();
        return InMemoryKeychainItemStore::add(item, data);
    }
};

TEST(DeviceIdentityItem, ACreatorThatLosesTheRaceTakesTheWinnersIdentity) {
    auto store = std::make_shared<RacedStore>();
    std::optional<DeviceIdentity> winner;
    store->beforeAdd = [&] { winner = DeviceIdentityItem(store).loadOrCreate(); };
    auto loser = DeviceIdentityItem(store).loadOrCreate();
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(publicForm(loser), publicForm(*winner));
}

TEST(DeviceIdentityItem, ProcessesCreatingAtOnceEndWithOneIdentity) {
    TemporaryDirectory directory;
    auto store = std::make_shared<keychain::FileKeychainItemStore>(directory.file("keychain"));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    struct Creator {
        pid_t pid;
        int answer;
    };
    std::vector<Creator> creators;
    for (int i = 0; i < 3; ++i) {
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            ::close(answer[0]);
            char go = 0;
            // All creators start when the start pipe closes.
            if (::read(start[0], &go, 1) != 0) ::_exit(1);
            try {
                auto form = publicForm(DeviceIdentityItem(store).loadOrCreate());
                if (::write(answer[1], form.data(), form.size()) != static_cast<ssize_t>(form.size())) ::_exit(1);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        creators.push_back({child, answer[0]});
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<std::string> forms;
    for (const auto& creator : creators) {
        std::string form(200, '\0');
        pollfd readable{creator.answer, POLLIN, 0};
        ssize_t count = ::poll(&readable, 1, 60'000) == 1 ? ::read(creator.answer, form.data(), form.size()) : -1;
        form.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        forms.push_back(form);
        ::close(creator.answer);
        int status = 0;
        ::waitpid(creator.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto stored = DeviceIdentityItem(store).load();
    ASSERT_TRUE(stored.has_value());
    for (const auto& form : forms) EXPECT_EQ(form, publicForm(*stored));
}

TEST(DeviceIdentityItem, AnItemThatIsNotAnIdentityIsCorruptWithoutQuotingIt) {
    const std::string key = base64Encode(crypto::P256PrivateKey::generate().rawRepresentation());
    const std::string id = UUID::random().uppercaseText();
    struct Case {
        const char* label;
        std::string data;
    };
    const Case cases[] = {
        {"not JSON", "{\"privateKey\":\"" + key + "\""},
        {"no version", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "\"}"},
        {"a later version", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "\",\"version\":2}"},
        {"no key", "{\"id\":\"" + id + "\",\"version\":1}"},
        {"a key that is no base64", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "!\",\"version\":1}"},
        {"an id that is no UUID", "{\"id\":\"" + key + "\",\"privateKey\":\"" + key + "\",\"version\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
        ASSERT_EQ(store->add(identityName, bytesOf(c.data)), KeychainStatus::success);
        try {
            DeviceIdentityItem(store).loadOrCreate();
            ADD_FAILURE() << "a corrupt identity was taken";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::corruptState);
        }
        EXPECT_EQ(store->read(identityName, 4096).data, bytesOf(c.data)) << "never replaced";
    }
    auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
    ASSERT_EQ(store->add(identityName, bytesOf("{\"id\":\"" + id + "\",\"privateKey\":\"" +
                                               base64Encode(Bytes(32, 0xFF)) + "\",\"version\":1}")),
              KeychainStatus::success);
    EXPECT_THROW(DeviceIdentityItem(store).load(), crypto::KeyParsingError) << "a scalar off the curve's order";
}

/// A store that loses every item it adds.
class ForgetfulStore : public keychain::InMemoryKeychainItemStore {
public:
    KeychainStatus addStatus = KeychainStatus::success;
    KeychainStatus add(const keychain::KeychainItemName&, ByteView) override { return addStatus; }
};

TEST(DeviceIdentityItem, AnIdentityThatCannotBeStoredIsUnavailable) {
    for (auto status : {KeychainStatus::success, KeychainStatus::unavailable, KeychainStatus::duplicateItem}) {
        SCOPED_TRACE(caseName(status));
        auto store = std::make_shared<ForgetfulStore>();
        store->addStatus = status;
        EXPECT_EQ(failureCaseOf<PairingError>([&] { DeviceIdentityItem(store).loadOrCreate(); }),
                  PairingError::unavailable);
    }
}

TEST(DeviceIdentityItem, TheIdentityNeverPrintsItsKey) {
    auto identity = DeviceIdentityItem(std::make_shared<keychain::InMemoryKeychainItemStore>()).loadOrCreate();
    std::ostringstream printed;
    printed << identity;
    EXPECT_EQ(printed.str(), "DeviceIdentity(<redacted>)");
}

}  // namespace
}  // namespace vantely::testing
