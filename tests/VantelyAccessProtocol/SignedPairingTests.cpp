/*
 * Checks how a signed pairing record is made and when it is refused, with a fixture in which a
 * test device signs one group genesis. The signature covers a transcript, text built from a
 * purpose, the signer's id and the payload as canonical JSON, so the tests change one input at a
 * time and expect verification to fail. Two tests compare with other implementations: the openssl
 * command verifies a signature made here, and a Python script makes one that is verified here.
 */
#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::TestDevice;

struct SignedPairingTest : ::testing::Test {
    // Members are initialised in the order they are declared: genesis takes owner's device and
    // signedGenesis signs genesis, so another order would read members that do not exist yet.
    TestDevice owner = TestDevice::make("Owner");
    GroupGenesis genesis{UUID::random(), owner.device, UUID::random(), 1'700'000'000};
    SignedPairing<GroupGenesis> signedGenesis = owner.sign(genesis);

    void verify(const SignedPairing<GroupGenesis>& envelope) const {
        envelope.verify(owner.device.publicKey, owner.device.id);
    }
};

TEST_F(SignedPairingTest, TranscriptBindsPurposeSignerAndCanonicalPayload) {
    // The id is parsed from upper-case text but expected in lower case, so the transcript does not
    // depend on how the id was written.
    auto id = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    auto expected = "vantely-link/pairing/v1/group-genesis/6f9619ff-8b86-d011-b42d-00c04fc964ff\n" +
                    coding::canonicalJSON(genesis);
    EXPECT_EQ(textOf(PairingCrypto::transcript(genesis, id)), expected);
}

TEST_F(SignedPairingTest, VerifiesAndRefusesWhatItMust) {
    EXPECT_NO_THROW(verify(signedGenesis));

    // The envelope stays unchanged here: first the signer id is wrong, then the key, each with the
    // other argument still right.
    auto stranger = TestDevice::make("Stranger");
    expectPairingError(PairingError::invalidSignature,
                       [&] { signedGenesis.verify(owner.device.publicKey, stranger.device.id); });
    expectPairingError(PairingError::invalidSignature,
                       [&] { signedGenesis.verify(stranger.device.publicKey, owner.device.id); });

    auto tampered = signedGenesis;
    tampered.payload.createdAt += 1;
    expectPairingError(PairingError::invalidSignature, [&] { verify(tampered); });

    auto oversized = signedGenesis;
    // 81 bytes are refused as an invalid signature, while the 80 bytes of the same value below
    // reach the parser and raise its own error. The length limit is therefore 80 and applies
    // before parsing.
    oversized.signature = Bytes(81, 0x30);
    expectPairingError(PairingError::invalidSignature, [&] { verify(oversized); });

    auto notDER = signedGenesis;
    notDER.signature = Bytes(80, 0x30);
    EXPECT_THROW(verify(notDER), crypto::SignatureParsingError);
    notDER.signature.clear();
    EXPECT_THROW(verify(notDER), crypto::SignatureParsingError);

    auto badKey = owner.device.publicKey;
    // An uncompressed point starts with 0x04. With 0x05 the key cannot be read, and that error
    // comes through as it is instead of becoming invalidSignature.
    badKey[0] = 0x05;
    EXPECT_THROW(signedGenesis.verify(badKey, owner.device.id), crypto::KeyParsingError);
}

// A record of another type with the same members, to show that the purpose
// keeps a signature from crossing over.
struct LookalikeGenesis {
    static constexpr std::string_view purpose = "group-policy-change";
    UUID groupID;
    PairingDevice administrator;
    UUID hostID;
    std::int64_t createdAt = 0;
    // The names must match those that GroupGenesis encodes, or the JSON comparison in the next
    // test fails.
    static constexpr auto codingFields() {
        return std::tuple{coding::field("groupID", &LookalikeGenesis::groupID),
                          coding::field("administrator", &LookalikeGenesis::administrator),
                          coding::field("hostID", &LookalikeGenesis::hostID),
                          coding::field("createdAt", &LookalikeGenesis::createdAt)};
    }
};

TEST_F(SignedPairingTest, PurposeSeparatesPayloadTypes) {
    SignedPairing<LookalikeGenesis> lookalike{
        {genesis.groupID, genesis.administrator, genesis.hostID, genesis.createdAt}, signedGenesis.signerID, signedGenesis.signature};
    // With equal JSON, signer id, signature and key, the purpose is all that is left to explain
    // the refusal.
    EXPECT_EQ(coding::canonicalJSON(lookalike.payload), coding::canonicalJSON(genesis));
    expectPairingError(PairingError::invalidSignature,
                       [&] { lookalike.verify(owner.device.publicKey, owner.device.id); });
}

TEST_F(SignedPairingTest, SignerFailuresPassThrough) {
    PairingSigner broken = owner.signer();
    broken.identity = []() -> boost::asio::awaitable<PairingDevice> {
        throw std::runtime_error("key store locked");
        // Not reached, but a co_return is what makes the lambda a coroutine, so that the exception
        // is raised when it is awaited and not at the call.
        co_return PairingDevice{};
    };
    EXPECT_THROW(testing::runToEnd(broken.sign(genesis)), std::runtime_error);
}

// The header bytes are fixed, and DER stores lengths among them, so the argument has to be an
// uncompressed P-256 point.
std::string publicKeyPEM(const Bytes& uncompressed) {
    // SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, then the point.
    Bytes der = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    append(der, uncompressed);
    return "-----BEGIN PUBLIC KEY-----\n" + base64Encode(der) + "\n-----END PUBLIC KEY-----\n";
}

TEST_F(SignedPairingTest, OpenSSLVerifiesOurTranscriptSignature) {
    testing::TemporaryDirectory dir;
    dir.write("key.pem", publicKeyPEM(owner.device.publicKey));
    dir.write("transcript", std::string(textOf(PairingCrypto::transcript(genesis, owner.device.id))));
    dir.write("signature", std::string(textOf(signedGenesis.signature)));
    // openssl hashes the transcript file with SHA-256 and exits with 0 when the signature fits.
    // The files are read anew on each call, so the test can replace the transcript in between.
    auto verify = [&] {
        return testing::runProcess({"openssl", "dgst", "-sha256", "-verify", dir.file("key.pem"), "-signature",
                                    dir.file("signature"), dir.file("transcript")})
            .exitCode;
    };
    EXPECT_EQ(verify(), 0);
    dir.write("transcript", std::string(textOf(PairingCrypto::transcript(genesis, UUID::random()))));
    EXPECT_NE(verify(), 0);
}

TEST_F(SignedPairingTest, OurCodeVerifiesAnIndependentSigner) {
    // python3-cryptography makes a key; we build the transcript for its device
    // and it signs that in a second run.
    auto keyRun = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "from cryptography.hazmat.primitives.asymmetric import ec\n"
         "from cryptography.hazmat.primitives import serialization\n"
         "import base64\n"
         "key = ec.generate_private_key(ec.SECP256R1())\n"
         "print(base64.b64encode(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, "
         "serialization.NoEncryption())).decode())\n"
         "print(base64.b64encode(key.public_key().public_bytes(serialization.Encoding.X962, "
         "serialization.PublicFormat.UncompressedPoint)).decode())\n"});
    ASSERT_EQ(keyRun.exitCode, 0);
    // Each value is printed as one base64 line, the multi-line PEM included, so two getline calls
    // are enough to separate them.
    std::istringstream lines(keyRun.output);
    std::string privatePEM, publicKey;
    std::getline(lines, privatePEM);
    std::getline(lines, publicKey);

    PairingDevice phone{UUID::random(), "Phone", PairingDevice::Kind::iPhone, *base64Decode(publicKey)};
    // The phone's device goes into the payload and its id into the transcript, so the key must
    // exist before there is anything to sign.
    GroupGenesis theirs{UUID::random(), phone, UUID::random(), 7};
    auto transcript = PairingCrypto::transcript(theirs, phone.id);
    // The script splits its input on white space and expects exactly two parts, hence base64 for
    // both the key and the transcript.
    auto signRun = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "import sys,base64\n"
         "from cryptography.hazmat.primitives.asymmetric import ec\n"
         "from cryptography.hazmat.primitives import hashes, serialization\n"
         "pem, transcript = sys.stdin.read().split()\n"
         "key = serialization.load_pem_private_key(base64.b64decode(pem), None)\n"
         "print(base64.b64encode(key.sign(base64.b64decode(transcript), ec.ECDSA(hashes.SHA256()))).decode())\n"},
        privatePEM + "\n" + base64Encode(transcript) + "\n");
    ASSERT_EQ(signRun.exitCode, 0);
    // Python's print adds a newline, which is cut off before decoding.
    std::string signature = signRun.output.substr(0, signRun.output.find('\n'));

    SignedPairing<GroupGenesis> envelope{theirs, phone.id, *base64Decode(signature)};
    EXPECT_NO_THROW(envelope.verify(phone.publicKey, phone.id));
    envelope.payload.hostID = UUID::random();
    expectPairingError(PairingError::invalidSignature, [&] { envelope.verify(phone.publicKey, phone.id); });
}

}  // namespace
}  // namespace vantely
