/*
 * Computes SHA-256 sums through OpenSSL as lowercase hexadecimal text, for a file, a text or a
 * list of files. Failure comes back as an empty string, which callers must test for.
 */
#include "core/io/Checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

namespace mx {
namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string Hex(const unsigned char* digest, unsigned size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string Finish(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return std::string();
    return Hex(digest, size);
}

}  // namespace

std::string Sha256OfFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    // One 64 KiB buffer per thread, kept between calls and not shared, so no lock is needed.
    static thread_local std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        // Failures leave by break, not return, so that the descriptor is closed below.
        if (!ok) break;
        const ssize_t n = ::read(fd, buffer.get(), 1 << 16);
        if (n == 0) break;
        // Kept apart from end of file, or a partly read file would yield a sum.
        if (n < 0) {
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    return ok ? Finish(ctx.get()) : std::string();
}

std::string Sha256OfText(const std::string& text) {
    Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1)
        return std::string();
    return Finish(ctx.get());
}

std::string Sha256OfFiles(const std::vector<std::pair<std::string, std::string>>& pathsAndNames) {
    // A single file gives its plain sum and its name is ignored. For several, the sum is taken
    // over lines of sum, two blanks and name, so names and order change the result.
    if (pathsAndNames.size() == 1) return Sha256OfFile(pathsAndNames.front().first);
    std::string listing;
    for (const auto& [path, name] : pathsAndNames) {
        const std::string sum = Sha256OfFile(path);
        if (sum.empty()) return sum;
        listing += sum + "  " + name + "\n";
    }
    return Sha256OfText(listing);
}

}  // namespace mx
