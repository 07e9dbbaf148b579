#include "penwell/receiver/OpenSignature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/CertificateFixtures.h"

namespace penwell::receiver {
namespace {

using ::testing::HasSubstr;

// A P-256 key: well-formed PEM, but not one that can unwrap an RSA-wrapped key.
const char* const kEcKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQggcM+B44mKUqNGjYF
P2B3/xAfwwD/PGYu2hYDwRNfqW+hRANCAAT970vz2PJweOcDoZgwPsuK1qoyLjC7
BhbOAJRZ/68mH2RLgBD0Nnl4LeRXHuf0suJ29CUDBC9BdeS5NpeXo/Fz
-----END PRIVATE KEY-----
)";

// Opening a sealed record, the wrong private key and a ragged data file are checked end to end
// by CliTest; these are the edges it does not reach.
TEST(ReceiverTest, RefusesKeysAndCiphertextsThatCannotBeOpened) {
    const auto keyFile =
        std::filesystem::path(PENWELL_SOURCE_DIR) / "demo-certificate" / "demo-private-key.pem";
    const PrivateKey key = PrivateKey::fromFile(keyFile).value();
    const Bytes certificate = test::demoCertificateDer();
    const test::Sealed sealed = test::seal(encodeRecord({{{1, 2, 3, 4}}}), certificate);
    const Bytes shortWrap(sealed.wrappedKey.begin(), sealed.wrappedKey.end() - 1);
    const Bytes wrapped47 = test::wrapWithCertificate(certificate, Bytes(47, 1));
    const auto failure = [](const auto& result) {
        return result ? std::string("(no error)") : result.error().message;
    };
    const std::pair<std::string, std::string> cases[] = {
        {failure(PrivateKey::fromPem("not a key", "x.pem")),
         "x.pem: not an unencrypted PEM private key"},
        {failure(PrivateKey::fromPem(kEcKeyPem, "ec.pem")), "ec.pem: not an RSA private key"},
        {failure(key.unwrapKeyBlob(shortWrap, "key.bin")),
         "key.bin: wrapped key is 255 bytes, but a key wrapped for the 2048-bit key in"},
        {failure(key.unwrapKeyBlob(wrapped47, "key.bin")),
         "key.bin: unwraps to 47 bytes, expected 48"},
        {failure(decryptRecord(sealed.keyBlob, Bytes{}, "data.bin")), "data.bin: empty"},
        {failure(decryptRecord(Bytes(32), sealed.ciphertext, "data.bin")),
         "data.bin: a key blob of 32 bytes"},
    };
    for (const auto& [got, message] : cases) {
        EXPECT_THAT(got, HasSubstr(message));
    }
}

}  // namespace
}  // namespace penwell::receiver
