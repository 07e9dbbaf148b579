#include "penwell/platform/openssl/OpenSslKeys.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>

#include "penwell/platform/filesystem/StagedFile.h"
#include "penwell/platform/openssl/OpenSslPkcs11.h"

namespace penwell::openssl {

namespace detail {
void freeBio(BIO* bio) noexcept {
    BIO_free_all(bio);
}
void freeCertificates(STACK_OF(X509) * stack) noexcept {
    sk_X509_pop_free(stack, X509_free);
}
}  // namespace detail

namespace {

// A key file that turns out encrypted is refused, not prompted for on the terminal.
int noPassword(char*, int, int, void*) {
    return -1;
}

bool looksLikePem(ByteView bytes) {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(kBegin) != std::string_view::npos;
}

/// Whether the bytes are an encrypted key: PKCS#8 "ENCRYPTED PRIVATE KEY" or a traditional
/// PEM key with "Proc-Type: 4,ENCRYPTED", or DER EncryptedPrivateKeyInfo.
bool looksEncrypted(ByteView bytes) {
    if (looksLikePem(bytes)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
               text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    }
    if (bytes.size() > LONG_MAX) {
        return false;
    }
    const unsigned char* p = bytes.data();
    X509_SIG* sealed = d2i_X509_SIG(nullptr, &p, static_cast<long>(bytes.size()));
    X509_SIG_free(sealed);
    clearErrors();
    return sealed != nullptr;
}

/// Hands OpenSSL the passphrase; -1 (no key) when it does not fit.
int givePassphrase(char* buffer, int size, int, void* data) {
    const auto& passphrase = *static_cast<const std::string*>(data);
    if (passphrase.size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    passphrase.copy(buffer, passphrase.size());
    return static_cast<int>(passphrase.size());
}

Failure keyFailure(KeyError code, std::string message) {
    clearErrors();
    return {kKeyErrorDomain, static_cast<std::int64_t>(code), std::move(message)};
}

}  // namespace

BioHandle memoryBio(ByteView bytes) {
    if (bytes.size() > INT_MAX) {
        return nullptr;
    }
    return BioHandle(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Bytes bioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? Bytes(data, data + length) : Bytes{};
}

KeyHandle readPrivateKey(ByteView pemOrDer) {
    const BioHandle bio = memoryBio(pemOrDer);
    if (bio == nullptr) {
        return nullptr;
    }
    KeyHandle key(looksLikePem(pemOrDer)
                      ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr)
                      : d2i_PrivateKey_bio(bio.get(), nullptr));
    clearErrors();
    return key;
}

Result<KeyHandle> parsePrivateKey(ByteView pemOrDer, const KeyLocation& location) {
    // An unencrypted key first: no secret is read for a key that needs none.
    if (KeyHandle plain = readPrivateKey(pemOrDer)) {
        return plain;
    }
    const std::string name = location.name();
    if (!looksEncrypted(pemOrDer)) {
        return keyFailure(KeyError::notAKey, name + ": not a private key (PEM or DER)");
    }
    Result<std::optional<std::string>> passphrase = readPassphrase(location);
    if (!passphrase) {
        return passphrase.error();
    }
    if (!*passphrase) {
        return keyFailure(KeyError::needsPassphrase,
                          name + ": an encrypted key: give its passphrase in " +
                              passphraseSources(location));
    }
    std::string& secret = **passphrase;
    const BioHandle bio = memoryBio(pemOrDer);
    KeyHandle key;
    if (bio != nullptr) {
        key.reset(looksLikePem(pemOrDer)
                      ? PEM_read_bio_PrivateKey(bio.get(), nullptr, givePassphrase, &secret)
                      : d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, givePassphrase, &secret));
    }
    secureWipe(secret);
    if (key == nullptr) {
        return keyFailure(KeyError::wrongPassphrase,
                          name + ": the passphrase does not open this encrypted key");
    }
    clearErrors();
    return key;
}

Result<KeyHandle> loadPrivateKey(const KeyLocation& location) {
    if (location.onToken()) {
        return loadTokenKey(location);
    }
    Result<Bytes> bytes = filesystem::readFile(location.key, kMaxKeyFileBytes, "a private key");
    if (!bytes) {
        return Failure{kKeyErrorDomain, static_cast<std::int64_t>(KeyError::unreadable),
                       bytes.error().message};
    }
    Result<KeyHandle> key = parsePrivateKey(*bytes, location);
    secureWipe(*bytes);
    return key;
}

std::string keyDescription(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char curve[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve,
                                           &length) == 1) {
            const int nid = OBJ_txt2nid(curve);
            const char* nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
            return std::string("EC ") + (nist ? nist : curve);
        }
        clearErrors();
        return "EC";
    }
    const char* type = EVP_PKEY_get0_type_name(key);
    return std::string(type ? type : "a key") + "-" + std::to_string(EVP_PKEY_get_bits(key));
}

X509Handle readCertificate(ByteView pemOrDer) {
    if (looksLikePem(pemOrDer)) {
        const BioHandle bio = memoryBio(pemOrDer);
        X509Handle certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr)
                                   : nullptr);
        clearErrors();
        return certificate;
    }
    if (pemOrDer.size() > LONG_MAX) {
        return nullptr;
    }
    const unsigned char* p = pemOrDer.data();
    X509Handle certificate(d2i_X509(nullptr, &p, static_cast<long>(pemOrDer.size())));
    clearErrors();
    if (certificate != nullptr && p != pemOrDer.data() + pemOrDer.size()) {
        return nullptr;  // trailing bytes: not one certificate
    }
    return certificate;
}

std::vector<X509Handle> readCertificates(ByteView pemOrDer) {
    std::vector<X509Handle> certificates;
    if (!looksLikePem(pemOrDer)) {
        if (X509Handle one = readCertificate(pemOrDer)) {
            certificates.push_back(std::move(one));
        }
        return certificates;
    }
    const BioHandle bio = memoryBio(pemOrDer);
    while (bio) {
        X509Handle next(PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr));
        if (next == nullptr) {
            break;
        }
        certificates.push_back(std::move(next));
    }
    clearErrors();
    return certificates;
}

Bytes pemOf(X509* certificate) {
    const BioHandle bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        clearErrors();
        return {};
    }
    return bioBytes(bio.get());
}

Bytes derOf(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        return {};
    }
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::string subjectLine(X509* certificate) {
    const BioHandle bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                                             XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return "(unprintable subject)";
    }
    const Bytes text = bioBytes(bio.get());
    return std::string(text.begin(), text.end());
}

CMS_SignerInfo* soleSigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = cms != nullptr ? CMS_get0_SignerInfos(cms) : nullptr;
    return signers != nullptr && sk_CMS_SignerInfo_num(signers) == 1
               ? sk_CMS_SignerInfo_value(signers, 0)
               : nullptr;
}

X509* signerCertificate(CMS_SignerInfo* signer, STACK_OF(X509) * certificates) {
    for (int i = 0; signer != nullptr && i < sk_X509_num(certificates); ++i) {
        if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certificates, i)) == 0) {
            return sk_X509_value(certificates, i);
        }
    }
    return nullptr;
}

void clearErrors() noexcept {
    ERR_clear_error();
}

}  // namespace penwell::openssl
