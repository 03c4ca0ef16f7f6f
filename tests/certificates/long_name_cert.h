// A certificate builder for subjects that the fixtures' OpenSSL string table refuses (values
// longer than the X.520 upper bounds). Kept apart from the platform headers, whose CryptoAPI names
// collide with OpenSSL's.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A self-signed certificate with the given subject attributes (type, UTF-8 value), in this order,
// encoded as UTF8String, and the serial DER content hex; returns the DER.
std::vector<unsigned char> BuildLongNameCert(
    const std::vector<std::pair<std::string, std::string>>& subject, const std::string& serialHex);
