// The rules a DownLoad control holds a host's request fields to (its
// RequestHeaders lines, UserName and Checksum of Identifiers.h): the control
// refuses what breaks them at the next long method, and a host that checks
// them itself first (a command line's usage error) spells them from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dl::fields {

using namespace std::string_view_literals;

// The header lines a request of the control's carries only as the transfer
// and the control set them: its framing, its connection, the range a resume
// asks for, and the cookies, which the cookie engine sends each to its own host.
inline constexpr std::array kOwnedHeaders = {
    "Host"sv,       "Content-Length"sv,   "Transfer-Encoding"sv, "TE"sv,    "Connection"sv,
    "Keep-Alive"sv, "Proxy-Connection"sv, "Upgrade"sv,           "Range"sv, "If-Range"sv,
    "Cookie"sv};

// A character a header's name may hold (a token's).
template <class C>
constexpr bool isTokenCharacter(C c)
{
    const auto u = static_cast<char32_t>(c);
    if (u >= 0x7F || u <= 0x20)
        return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(u)) == std::string_view::npos;
}

// The owned header `name` is, letter case aside; empty when it is none.
template <class C>
constexpr std::string_view ownedHeader(std::basic_string_view<C> name)
{
    for (std::string_view owned : kOwnedHeaders) {
        if (owned.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < owned.size() && same; ++i) {
            auto c = static_cast<char32_t>(name[i]);
            if (c >= U'a' && c <= U'z')
                c -= U'a' - U'A';
            auto o = static_cast<char32_t>(static_cast<unsigned char>(owned[i]));
            if (o >= U'a' && o <= U'z')
                o -= U'a' - U'A';
            same = c == o;
        }
        if (same)
            return owned;
    }
    return {};
}

// Why an owned header is not taken from a host, after "... names NAME, which ".
constexpr std::string_view whyOwned(std::string_view owned)
{
    return owned == "Cookie" ? "goes in Cookies or CookieFile, so that each cookie is sent only to its own host"
                             : "the transfer sets itself";
}

// A checksum a file must have, as a host gives it: "sha-256=HEX" (aria2's
// spelling), the algorithm's name in any letter case, the digest in hex.
struct ChecksumAlgorithm {
    std::string_view name; // as the text spells it
    std::string_view digestName; // as OpenSSL names it
    std::size_t bytes; // of the digest
};
inline constexpr ChecksumAlgorithm kChecksumAlgorithms[] = {
    {"sha-1", "SHA1", 20},     {"sha-224", "SHA224", 28}, {"sha-256", "SHA256", 32},
    {"sha-384", "SHA384", 48}, {"sha-512", "SHA512", 64},
};

struct ExpectedChecksum {
    const ChecksumAlgorithm* algorithm = nullptr;
    std::string hex; // in lower case
};

struct ParsedChecksum {
    std::optional<ExpectedChecksum> expected;
    std::string problem; // when there is none: what is wrong, naming no value
};

inline ParsedChecksum parseChecksum(std::string_view text)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return {std::nullopt, "is not TYPE=DIGEST (sha-256=HEX)"};
    std::string name;
    for (char c : text.substr(0, equals))
        name += lower(c);
    const ChecksumAlgorithm* algorithm = nullptr;
    for (const ChecksumAlgorithm& a : kChecksumAlgorithms)
        if (a.name == name)
            algorithm = &a;
    if (!algorithm)
        return {std::nullopt, "names no checksum type of sha-1, sha-224, sha-256, sha-384 and sha-512"};
    std::string hex;
    for (char c : text.substr(equals + 1)) {
        c = lower(c);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {std::nullopt, "holds a digest that is not hexadecimal"};
        hex += c;
    }
    if (hex.size() != algorithm->bytes * 2)
        return {std::nullopt, "holds a " + std::string(algorithm->name) + " digest of " + std::to_string(hex.size()) +
                                  " hex digits, not " + std::to_string(algorithm->bytes * 2)};
    return {ExpectedChecksum{algorithm, std::move(hex)}, {}};
}

} // namespace dl::fields
