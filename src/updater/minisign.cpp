#include "updater/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace mondrel::updater::minisign {

namespace {

Error fail(std::string_view why) { return Error("minisign signature: " + std::string(why)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a text without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const uint8_t* sig, const uint8_t* msg, size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL wants a non-null pointer even for an empty message.
    static const uint8_t empty = 0;
    return EVP_DigestVerify(ctx.get(), sig, 64, len ? msg : &empty, len) == 1;
}

// A read-only mapping of a whole file (the legacy form signs the file itself).
struct Mapping {
    void* data = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    text = trim_blanks(text);
    if (text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        // "=" only as the last one or two characters.
        const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alpha && !pad) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return std::nullopt;
    size_t pads = 0;
    if (!text.empty() && text.back() == '=') ++pads;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pads;
    out.resize(size_t(n) - pads);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) return fail("the release key is not Base64");
    // A key file: the key line is the last line that is not empty. A bare key line decodes
    // straight to the key bytes.
    std::string raw;
    if (file->size() == 42 && file->substr(0, 2) == "Ed") {
        raw = *file;
    } else {
        std::string_view line;
        for (auto l : lines_of(*file))
            if (!trim_blanks(l).empty()) line = trim_blanks(l);
        auto bytes = base64_decode(line);
        if (!bytes) return fail("the release key's key line is not Base64");
        raw = std::move(*bytes);
    }
    if (raw.size() != 42 || raw.substr(0, 2) != "Ed") return fail("the release key is not an Ed25519 minisign key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw.data() + 2, 8);
    std::memcpy(k.key.data(), raw.data() + 10, 32);
    return k;
}

Result<Signature> parse_signature(std::string_view base64_file) {
    auto file = base64_decode(base64_file);
    if (!file) return fail("the release signature is not Base64");
    auto lines = lines_of(*file);
    if (lines.size() < 4) return fail("the release signature is incomplete");
    if (!text::starts_with(lines[0], "untrusted comment:")) return fail("the release signature has no comment line");
    auto sig_bytes = base64_decode(lines[1]);
    if (!sig_bytes) return fail("the signature line is not Base64");
    if (sig_bytes->size() != 74) return fail("the signature line has the wrong length");
    Signature s;
    const std::string alg = sig_bytes->substr(0, 2);
    if (alg == "ED") {
        s.prehashed = true;
    } else if (alg == "Ed") {
        s.prehashed = false;
    } else {
        return fail("unknown signature algorithm");
    }
    std::memcpy(s.key_id.data(), sig_bytes->data() + 2, 8);
    std::memcpy(s.signature.data(), sig_bytes->data() + 10, 64);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!text::starts_with(lines[2], kTrusted)) return fail("the release signature has no trusted comment");
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail("the global signature is malformed");
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Status verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key) {
    if (sig.key_id != key.key_id) return fail("the release was signed with another key");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("the download can't be read: " + fs::os_error_text(errno));
    struct FdClose {
        int fd;
        ~FdClose() { ::close(fd); }
    } closer{fd};
    bool good = false;
    if (sig.prehashed) {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1) return fail("BLAKE2b-512 is not available");
        std::vector<uint8_t> buf(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("the download can't be read: " + fs::os_error_text(errno));
            }
            if (n == 0) break;
            EVP_DigestUpdate(md.get(), buf.data(), size_t(n));
        }
        uint8_t digest[64];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 64) return fail("BLAKE2b-512 failed");
        good = ed25519_verify(key, sig.signature.data(), digest, 64);
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail("the download can't be read: " + fs::os_error_text(errno));
        Mapping m;
        m.size = size_t(st.st_size);
        if (m.size > 0) {
            m.data = ::mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m.data == MAP_FAILED) return fail("the download can't be read: " + fs::os_error_text(errno));
        }
        good = ed25519_verify(key, sig.signature.data(),
                              m.size ? static_cast<const uint8_t*>(m.data) : nullptr, m.size);
    }
    if (!good) return fail("the file does not match its signature");
    std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!ed25519_verify(key, sig.global_signature.data(), global.data(), global.size()))
        return fail("the trusted comment does not match its signature");
    return {};
}

Status verify(const std::filesystem::path& file, std::string_view signature_base64, std::string_view pubkey_base64) {
    TRY(auto key, parse_public_key(pubkey_base64));
    TRY(auto sig, parse_signature(signature_base64));
    return verify_file(file, sig, key);
}

}  // namespace mondrel::updater::minisign
