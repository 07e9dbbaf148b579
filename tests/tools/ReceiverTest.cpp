#include "tools/Receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Support.h"
#include "tools/ToolError.h"

namespace penwell::tools {
namespace {

using ::testing::HasSubstr;
using testing::receiverCertificate;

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
    const PrivateKey key(receiverCertificate().privateKeyPem, "key.pem");
    const testing::Sealed sealed =
        testing::seal(encodeRecord({{{1, 2, 3, 4}}}), receiverCertificate().der);
    const Bytes shortWrap(sealed.wrappedKey.begin(), sealed.wrappedKey.end() - 1);
    const Bytes wrapped47 = testing::wrapWithCertificate(receiverCertificate().der, Bytes(47, 1));
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { PrivateKey("not a key", "x.pem"); }, "x.pem: not an unencrypted PEM private key"},
        {[&] { PrivateKey(kEcKeyPem, "ec.pem"); }, "ec.pem: not an RSA private key"},
        {[&] { key.unwrapKeyBlob(shortWrap, "key.bin"); },
         "key.bin: wrapped key is 255 bytes, but a key wrapped for the 2048-bit key in"},
        {[&] { key.unwrapKeyBlob(wrapped47, "key.bin"); },
         "key.bin: unwraps to 47 bytes, expected 48"},
        {[&] { decryptRecord(sealed.keyBlob, Bytes{}, "data.bin"); }, "data.bin: empty"},
        {[&] { decryptRecord(Bytes(32), sealed.ciphertext, "data.bin"); },
         "data.bin: a key blob of 32 bytes"},
    };
    for (const auto& [open, message] : cases) {
        try {
            open();
            ADD_FAILURE() << "no error: " << message;
        } catch (const ToolError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

}  // namespace
}  // namespace penwell::tools
