// Zmr_P7_Sign of a 1 KiB text with a 2048-bit key, end to end (lookup of the remembered serial,
// SignRaw, our encoder, Base64), against OpenSSL alone signing the same SHA-1 digest with the
// same key, in the same run. The report ends with the ratio of the two (aim: at most 1.10).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "interface/sign_state.h"
#include "platform/scoped_bstr.h"
#include "platform/win.h"
#include "signing/signing_methods.h"
#include "tests/support/test_home.h"

namespace {

constexpr std::size_t kTextSize = 1024;

struct Fixture {
  TestHome home;
  TestCert cert;
  std::string text = std::string(kTextSize, 't');
};

Fixture& SharedFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    TestCertOptions options;
    options.keyBits = 2048;
    f->cert = f->home.AddCert(options);
    return f;
  }();
  return *fixture;
}

// A successful signing consumes the selection, so each round remembers the serial again, as a
// Zmr_SelectCertBySn before it would.
void RememberSerial(const std::string& serialHex) {
  std::memset(SignState.szSerialHex, 0, SignStateRecord::kSerialHexSize);
  std::memcpy(SignState.szSerialHex, serialHex.data(), serialHex.size());
  SignState.nSerialLen = static_cast<std::int32_t>(serialHex.size());
}

void BM_ZmrP7Sign(benchmark::State& state) {
  Fixture& f = SharedFixture();
  WString units(f.text.begin(), f.text.end());
  ScopedBstr text(SysAllocStringLen(units.data(), static_cast<UINT>(units.size())));
  for (auto _ : state) {
    RememberSerial(f.cert.serialHex);
    VARIANT ret;
    Zmr_P7_Sign(text.Get(), 1, &ret);
    if (ret.lVal != 0) {
      state.SkipWithError(("Zmr_P7_Sign gave " + std::to_string(ret.lVal)).c_str());
      break;
    }
    benchmark::DoNotOptimize(SignState.szSignData[0]);
  }
}
BENCHMARK(BM_ZmrP7Sign)->Unit(benchmark::kMicrosecond);

void BM_OpensslSignDigest(benchmark::State& state) {
  Fixture& f = SharedFixture();
  FILE* file = std::fopen(f.cert.keyPath.c_str(), "r");
  if (file == nullptr) {
    state.SkipWithError("cannot open the key");
    return;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(f.text.data()), f.text.size(), digest);
  unsigned char signature[512];
  for (auto _ : state) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::size_t length = sizeof signature;
    if (EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), signature, &length, digest, sizeof digest) <= 0) {
      state.SkipWithError("OpenSSL signing failed");
      break;
    }
    benchmark::DoNotOptimize(signature[0]);
  }
}
BENCHMARK(BM_OpensslSignDigest)->Unit(benchmark::kMicrosecond);

// Passes everything to the console and keeps each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& times = reporter.Times();
  const auto ours = times.find("BM_ZmrP7Sign");
  const auto reference = times.find("BM_OpensslSignDigest");
  if (ours != times.end() && reference != times.end() && reference->second > 0) {
    std::printf("ratio Zmr_P7_Sign / OpenSSL signing: %.3f (aim: at most 1.10)\n",
                ours->second / reference->second);
  }
  benchmark::Shutdown();
  return 0;
}
