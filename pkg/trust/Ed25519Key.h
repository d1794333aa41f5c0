#pragma once

#include "pkg/trust/SignatureFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_pkey_st;

namespace vex::pkg
{
// One Ed25519 key, public or private, read from a PEM file through OpenSSL. A private key also holds its
// public half. The key identifier is what a signature names to say which key made it.
class Ed25519Key
{
public:
    using KeyId = std::array<uint8_t, SignatureFormat::kKeyIdSize>;
    using Signature = std::array<uint8_t, SignatureFormat::kSignatureSize>;

    Ed25519Key();
    // Takes ownership of an OpenSSL key; an empty key if it is not Ed25519.
    explicit Ed25519Key(evp_pkey_st* key);
    ~Ed25519Key();
    Ed25519Key(Ed25519Key&&) noexcept;
    Ed25519Key& operator=(Ed25519Key&&) noexcept;
    Ed25519Key(const Ed25519Key&) = delete;
    Ed25519Key& operator=(const Ed25519Key&) = delete;

    // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo) files; false for anything else, or another
    // algorithm.
    bool loadPublicPem(const std::string& path);
    // "-----BEGIN PRIVATE KEY-----" (PKCS #8, unencrypted) files.
    bool loadPrivatePem(const std::string& path);

    bool valid() const { return static_cast<bool>(key_); }
    const KeyId& keyId() const { return keyId_; }
    // Whether `signature` is this key's signature over `message`.
    bool verify(const uint8_t* message, size_t length, const Signature& signature) const;
    evp_pkey_st* handle() const { return key_.get(); }

    static std::string hex(const uint8_t* bytes, size_t length);

private:
    struct KeyFree
    {
        void operator()(evp_pkey_st* key) const;
    };

    bool adopt(evp_pkey_st* key);

    std::unique_ptr<evp_pkey_st, KeyFree> key_;
    KeyId keyId_{};
};

}  // namespace vex::pkg
