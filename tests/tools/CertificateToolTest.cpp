#include "tools/CertificateTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Support.h"
#include "platform/CHandle.h"
#include "platform/openssl/OpenSslCrypto.h"
#include "secure/AES.h"
#include "tools/ToolError.h"

namespace penwell::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CertificateToolTest, NewCertificateIsASelfSignedKeyloftRsaCertificate) {
    const NewCertificate& made = testing::receiverCertificate();
    const CertificateInfo info = describeCertificate(made.der, "Penwell.dat");
    EXPECT_EQ(info.subject, "CN=Keyloft");
    EXPECT_EQ(info.commonName, "Keyloft");
    EXPECT_TRUE(info.selfIssued);
    EXPECT_EQ(info.keyType, "RSA");
    EXPECT_EQ(info.keyBits, 2048);
    EXPECT_EQ(info.der, made.der);
    EXPECT_EQ(info.sha1, hex(AES(openssl::makeCrypto()).sha1Digest(made.der)));
    EXPECT_NE(made.der, testing::otherCertificate().der);
    EXPECT_THAT(made.privateKeyPem, StartsWith("-----BEGIN PRIVATE KEY-----"));
}

TEST(CertificateToolTest, ValidityRunsForTheRequestedDays) {
    const NewCertificate made = makeSelfSignedCertificate(1024, 2);
    const CertificateInfo info = describeCertificate(made.der, "c");
    EXPECT_EQ(info.keyBits, 1024);
    // Dates are "YYYY-MM-DD HH:MM:SS UTC"; two days apart to the second.
    std::tm from{}, until{};
    ASSERT_NE(strptime(info.notBefore.c_str(), "%Y-%m-%d %H:%M:%S", &from), nullptr);
    ASSERT_NE(strptime(info.notAfter.c_str(), "%Y-%m-%d %H:%M:%S", &until), nullptr);
    EXPECT_EQ(timegm(&until) - timegm(&from), 2 * 86400);
}

TEST(CertificateToolTest, ReadsPemAsWellAsDer) {
    const Bytes& der = testing::receiverCertificate().der;
    const unsigned char* cursor = der.data();
    CHandle<X509, X509_free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    CHandle<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    ASSERT_TRUE(certificate && bio);
    ASSERT_EQ(PEM_write_bio_X509(bio.get(), certificate.get()), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const CertificateInfo fromPem = describeCertificate(
        ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)),
        "c.pem");
    EXPECT_EQ(fromPem.der, der);
    EXPECT_EQ(fromPem.sha1, describeCertificate(der, "c.dat").sha1);
}

TEST(CertificateToolTest, RefusesAnythingElse) {
    try {
        describeCertificate(asBytes("hello"), "hello.txt");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "hello.txt: not an X.509 certificate (neither DER nor PEM)");
    }
    Bytes der = testing::receiverCertificate().der;
    der.push_back(0);
    try {
        describeCertificate(der, "long.dat");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_THAT(e.what(), HasSubstr("long.dat: 1 bytes follow the DER certificate"));
    }
}

}  // namespace
}  // namespace penwell::tools
