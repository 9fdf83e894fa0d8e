/*
 * Wraps OpenSSL's EVP interface for one-shot MD5 digests and AES-128-CBC encryption without
 * padding. It can also hand both algorithms to startup work once, so that the library's first-use
 * setup happens off the caller's thread.
 */
#include "platform/foundation/Crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "platform/foundation/StartupWork.h"

namespace platform {

std::array<std::uint8_t, kMD5DigestLength> md5Digest(std::string_view bytes) {
    std::array<std::uint8_t, kMD5DigestLength> out{};
    unsigned length = 0;
    // MD5 always yields 16 bytes, the array's full length, so the written length is not consulted.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

std::optional<Data> aes128CBCEncryptNoPadding(const Data& plain,
                                              const std::array<std::uint8_t, kAES128KeyLength>& key,
                                              const std::array<std::uint8_t, kAESBlockLength>& iv) {
    if (plain.size() % kAESBlockLength != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Room for one spare block for EncryptFinal. With padding off and whole blocks, the output is
    // exactly the input's length, and resize trims to what was written.
    Data out(plain.size() + kAESBlockLength);
    int written = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

void startPreparingCrypto() {
    static std::once_flag started;
    std::call_once(started, [] {
        // One digest of nothing and one encryption of a single block, both discarded, only to
        // trigger the library's setup; call_once keeps it to one start per process.
        startStartupWork([] {
            (void)md5Digest({});
            (void)aes128CBCEncryptNoPadding(Data(kAESBlockLength), {}, {});
        });
    });
}

} // namespace platform
