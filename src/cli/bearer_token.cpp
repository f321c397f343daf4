#include "cli/bearer_token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <strings.h>

#include "cli/exit_status.h"
#include "cli/first_line.h"

namespace korvel::cli {

BearerToken BearerToken::FromFile(const std::string& path) {
    std::string line = FirstLine(path, "the token file", "the token");
    if (line.empty()) {
        throw SetupError("the token file " + path + " holds no token on its first line");
    }
    BearerToken token;
    token.digest_ = DigestOf(line);
    OPENSSL_cleanse(line.data(), line.size());
    return token;
}

BearerToken::Digest BearerToken::DigestOf(std::string_view text) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

bool BearerToken::Accepts(std::string_view authorization) const {
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() < kScheme.size() ||
        strncasecmp(authorization.data(), kScheme.data(), kScheme.size()) != 0) {
        return false;
    }
    // Digests of equal length, compared in constant time: the time taken says
    // nothing about how much of the token was right, nor how long it is.
    const Digest candidate = DigestOf(authorization.substr(kScheme.size()));
    return CRYPTO_memcmp(candidate.data(), digest_.data(), digest_.size()) == 0;
}

}  // namespace korvel::cli
