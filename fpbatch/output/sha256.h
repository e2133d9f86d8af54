// SHA-256 (FIPS 180-4) of a string, for the hash a page's content security
// policy names its inline script by ('sha256-BASE64').
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The 32-byte digest of bytes.
std::array<std::uint8_t, 32> sha256(const std::string& bytes);

// The digest in base64 (RFC 4648, with padding): 44 characters.
std::string sha256_base64(const std::string& bytes);
