// The recording that carries the host's fixtures to the run under Wine: one line per fixture a
// test asked for, "key<TAB>op<TAB>args<TAB>name=text...<TAB>name=@file...", where key is
// "Suite.Test#n" (the n-th fixture of that test) and args sum up the request, so that a replay
// asked for something else than was recorded fails instead of answering wrongly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/contract_platform.h"

namespace contract {

struct Record {
  std::string key;
  std::string op;
  std::string args;
  std::vector<std::pair<std::string, std::string>> text;
  std::vector<std::pair<std::string, Bytes>> blobs;
};

// FNV-1a, 64 bits, as hex: a short stand-in for long or binary request arguments.
inline std::string Digest(const Bytes& data) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

inline std::string Digest(const std::string& text) {
  return Digest(Bytes(text.begin(), text.end()));
}

inline std::string OptionsArgs(const TestCertOptions& o) {
  std::string s = o.subject + "|" + o.serialHex + "|" + std::to_string(o.keyBits) + "|" +
                  std::to_string(static_cast<int>(o.keyUsage)) + "|" + std::to_string(o.recordKey) +
                  std::to_string(o.missingContainer) + "|" + std::to_string(o.targetDerSize) + "|" +
                  o.issuerSubject + "|" + std::to_string(o.pem);
  return Digest(s);
}

inline std::string NameArgs(const std::vector<NameAttr>& attrs) {
  std::string s;
  for (const auto& a : attrs) s += std::string(a.type) + "=" + a.value + (a.sameRdn ? "+" : "/");
  return Digest(s);
}

inline std::string MessageArgs(const std::vector<const TestCert*>& signers,
                               const std::string& content, const std::string& options,
                               const std::string& command) {
  std::string s = command + "|" + options + "|" + content;
  for (const TestCert* t : signers) s += "|" + t->fileBase;
  return Digest(s);
}

inline std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Why the command's result breaks the check; empty when it holds.
inline std::string Judge(const OpensslCheck& c, int status, const std::string& out) {
  if (c.succeeds && status != 0) return "exit status " + std::to_string(status);
  if (!c.succeeds && status == 0) return "succeeded where it must fail";
  if (c.compareOutput && Bytes(out.begin(), out.end()) != c.output) return "other output";
  size_t at = 0;
  for (const auto& text : c.inOrder) {
    size_t found = out.find(text, at);
    if (found == std::string::npos) return "no \"" + text + "\" (in order)";
    at = found + text.size();
  }
  for (const auto& text : c.absent)
    if (out.find(text) != std::string::npos) return "holds \"" + text + "\"";
  return "";
}

}  // namespace contract
