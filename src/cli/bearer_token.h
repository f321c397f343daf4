#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvel::cli {

// The token that every request must carry as "Authorization: Bearer TOKEN"
// when the service is started with --token-file. Only a digest of it is
// kept, and candidates are compared with it in constant time, so neither the
// time of a refusal nor a memory dump tells the token. No message shows it.
class BearerToken {
  public:
    // The first line of the file, without its line end; throws SetupError
    // when the file cannot be read or the line is empty.
    static BearerToken FromFile(const std::string& path);

    // Whether the value of an Authorization header carries the token.
    bool Accepts(std::string_view authorization) const;

  private:
    using Digest = std::array<unsigned char, 32>;
    static Digest DigestOf(std::string_view text);

    Digest digest_{};
};

}  // namespace korvel::cli
