// A page's signing, end to end through IDispatch (Zmr_SelectCertBySn, Zmr_P7_Sign,
// Zmr_GetSignData), against OpenSSL doing the same work in the same run: EVP_DigestSign of a
// 1 KiB text with the same 2048-bit key, and PKCS7_sign + DER + Base64 of a 100,000-byte text.
// Also the code-page conversions the signing rides on, in MB/s, ASCII and CJK text.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_store.h"
#include "bench/ratio_main.h"

namespace {

using namespace zmr_bench;

constexpr int kBig = 100000;

struct Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

Keys& SignerKeys() {
  static Keys* keys = [] {
    auto* k = new Keys;
    const BenchHome& h = HomeWith(1);
    std::FILE* f = std::fopen(h.signer.keyPath.c_str(), "r");
    k->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    const unsigned char* p = h.signer.der.data();
    k->cert = d2i_X509(nullptr, &p, static_cast<long>(h.signer.der.size()));
    return k;
  }();
  return *keys;
}

// Selects by serial, signs and fetches the Base64 message, as a page does.
void PageSign(benchmark::State& state, int storeSize, int textSize, LONG detached) {
  BenchHome& h = HomeWith(storeSize);
  Control control;
  const DISPID select = control.Id("Zmr_SelectCertBySn");
  const DISPID sign = control.Id("Zmr_P7_Sign");
  const DISPID fetch = control.Id("Zmr_GetSignData");
  ScopedBstr serial(NewBstr(h.signer.serialHex));
  ScopedBstr text(NewBstr(std::string(static_cast<std::size_t>(textSize), 't')));
  VARIANT warm;
  control.Call(select, {Bstr(serial.Get())}, &warm);  // the store has been read once
  VariantClear(&warm);
  for (auto _ : state) {
    VARIANT r;
    control.Call(select, {Bstr(serial.Get())}, &r);
    const bool selected = r.vt == VT_BSTR && r.bstrVal != nullptr;
    VariantClear(&r);
    control.Call(sign, {Bstr(text.Get()), I4(detached)}, &r);
    const bool signedOk = r.vt == VT_I4 && r.lVal == 0;
    control.Call(fetch, {}, &r);
    const bool fetched = r.vt == VT_BSTR && SysStringLen(r.bstrVal) > 0;
    VariantClear(&r);
    if (!selected || !signedOk || !fetched) {
      state.SkipWithError("the page's signing failed");
      break;
    }
  }
}

void BM_PageSign(benchmark::State& state) {
  PageSign(state, 1, static_cast<int>(state.range(0)), 1);
}
void BM_PageSignAttached(benchmark::State& state) {
  PageSign(state, 1, static_cast<int>(state.range(0)), 0);
}
void BM_PageSignInStore(benchmark::State& state) {
  PageSign(state, static_cast<int>(state.range(0)), 1024, 1);
}

void BM_EvpDigestSign(benchmark::State& state) {
  Keys& k = SignerKeys();
  const std::string text(static_cast<std::size_t>(state.range(0)), 't');
  unsigned char signature[512];
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  for (auto _ : state) {
    std::size_t length = sizeof signature;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, k.key) <= 0 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) <= 0) {
      state.SkipWithError("OpenSSL signing failed");
      break;
    }
    benchmark::DoNotOptimize(signature[0]);
  }
}

// PKCS7_sign with the certificate, no attributes, then DER and Base64 of the message.
void Pkcs7Sign(benchmark::State& state, bool detached) {
  Keys& k = SignerKeys();
  const std::string text(static_cast<std::size_t>(state.range(0)), 't');
  const int flags =
      PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | (detached ? PKCS7_DETACHED : 0);
  std::vector<unsigned char> base64;
  for (auto _ : state) {
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    PKCS7* p7 = PKCS7_sign(k.cert, k.key, nullptr, in, flags);
    unsigned char* der = nullptr;
    const int n = p7 != nullptr ? i2d_PKCS7(p7, &der) : 0;
    if (n <= 0) {
      state.SkipWithError("PKCS7_sign failed");
      break;
    }
    base64.resize(static_cast<std::size_t>(4 * ((n + 2) / 3) + 1));
    EVP_EncodeBlock(base64.data(), der, n);
    benchmark::DoNotOptimize(base64[0]);
    OPENSSL_free(der);
    PKCS7_free(p7);
    BIO_free(in);
  }
}
void BM_Pkcs7Detached(benchmark::State& state) { Pkcs7Sign(state, true); }
void BM_Pkcs7Attached(benchmark::State& state) { Pkcs7Sign(state, false); }

// 1 MiB of UTF-16 text: ASCII (arg 0) or CJK ideographs (arg 1), both ways through UTF-8.
constexpr int kTextUnits = 1 << 20;
WString SampleText(bool cjk) {
  WString w(kTextUnits, u'a');
  for (int i = 0; i < kTextUnits; ++i)
    w[static_cast<std::size_t>(i)] = cjk ? static_cast<char16_t>(0x4E00 + (i * 7) % 0x5000)
                                         : static_cast<char16_t>('a' + i % 26);
  return w;
}

void BM_ToUtf8(benchmark::State& state) {
  const WString w = SampleText(state.range(0) != 0);
  std::string out(static_cast<std::size_t>(kTextUnits) * 3 + 1, '\0');
  for (auto _ : state) {
    // The size first, then the conversion, as the signing asks.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), kTextUnits, nullptr, 0, nullptr, nullptr);
    const int m =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), kTextUnits, out.data(), n, nullptr, nullptr);
    if (m != n || n == 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out[0]);
  }
}

void BM_FromUtf8(benchmark::State& state) {
  const WString w = SampleText(state.range(0) != 0);
  std::string bytes(static_cast<std::size_t>(kTextUnits) * 3, '\0');
  bytes.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, w.data(), kTextUnits, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr)));
  WString out(static_cast<std::size_t>(kTextUnits), 0);
  for (auto _ : state) {
    const int m = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), kTextUnits);
    if (m != kTextUnits) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out[0]);
  }
}

// Opening and closing the personal store of one file certificate, without (arg 0) and with
// (arg 1) the modules registered with p11-kit: the difference is what listing the tokens costs
// each open when nothing on them changed. softhsm's package registers its module, so the proxy
// has at least its token slot to walk.
void BM_OpenMyStore(benchmark::State& state) {
  HomeWith(1);
  const bool p11kit = state.range(0) != 0;
  setenv("ZEMRIK_P11KIT", p11kit ? "on" : "off", 1);
  for (auto _ : state) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
    if (store == nullptr) {
      state.SkipWithError("CertOpenStore failed");
      break;
    }
    CertCloseStore(store, 0);
  }
  setenv("ZEMRIK_P11KIT", "off", 1);
}

// zmr running a script that selects once, then signs and fetches calls times: the difference
// between 1 + 2K calls and 1 + K calls, over K, is what a caller of the script host pays per call
// once the process is warm. The process start, the first load of the key, OpenSSL's first use of
// it and the slow first calls of a fresh process (its CPU's clock is still rising) are in both.
constexpr int kScriptCalls = 128;
void BM_ZmrScript(benchmark::State& state) {
  BenchHome& h = HomeWith(1);
  const int calls = static_cast<int>(state.range(1));
  const std::string path = h.home.Root() + "/bench-" + std::to_string(state.range(0)) + "-" +
                           std::to_string(calls) + ".zmr";
  std::string script = "Zmr_SelectCertBySn \"" + h.signer.serialHex + "\"\n";
  const std::string text(static_cast<std::size_t>(state.range(0)), 't');
  for (int i = 0; i < calls; ++i) script += "Zmr_P7_Sign \"" + text + "\" 1\nZmr_GetSignData\n";
  WriteFileText(path, script);
  for (auto _ : state) {
    if (!RunZmr(path).ok) {
      state.SkipWithError("zmr run failed");
      break;
    }
  }
}

// OpenSSL's signing of the same text calls times in a process of its own (EVP_DigestSign for
// 1 KiB, PKCS7_sign + DER + Base64 for 100,000 bytes), measured as zmr is: a cross-check of the
// per-call figures against a reference that starts as cold as zmr does.
void BM_SignLoop(benchmark::State& state) {
  BenchHome& h = HomeWith(1);
  const std::string size = std::to_string(state.range(0));
  const std::string calls = std::to_string(state.range(1));
  const char* mode = state.range(0) == 1024 ? "evp" : "pkcs7";
  for (auto _ : state) {
    if (!RunProgram({ZMR_SIGN_LOOP, mode, h.signer.keyPath, h.signer.certPath, size, calls}).ok) {
      state.SkipWithError("the reference signing process failed");
      break;
    }
  }
}

// Per call: the difference between 1 + 2K calls and 1 + K calls, over K.
double PerCall(const Medians& m, const std::string& bench, const std::string& size) {
  return (m[bench + "/" + size + "/" + std::to_string(1 + 2 * kScriptCalls)] -
          m[bench + "/" + size + "/" + std::to_string(1 + kScriptCalls)]) /
         kScriptCalls;
}
double PerScriptCall(const Medians& m, const std::string& size) {
  return PerCall(m, "BM_ZmrScript", size);
}

BENCHMARK(BM_ZmrScript)
    ->Args({1024, 1 + kScriptCalls})
    ->Args({1024, 1 + 2 * kScriptCalls})
    ->Args({kBig, 1 + kScriptCalls})
    ->Args({kBig, 1 + 2 * kScriptCalls})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignLoop)
    ->Args({1024, 1 + kScriptCalls})
    ->Args({1024, 1 + 2 * kScriptCalls})
    ->Args({kBig, 1 + kScriptCalls})
    ->Args({kBig, 1 + 2 * kScriptCalls})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSign)->Arg(1024)->Arg(kBig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageSignAttached)->Arg(kBig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvpDigestSign)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pkcs7Detached)->Arg(kBig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pkcs7Attached)->Arg(kBig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMyStore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageSignInStore)->Arg(1)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// zmr's warm per-call cost over the reference process's, printed for comparison.
Figure CrossCheckFigure(std::string label, std::string size) {
  Figure f{
      std::move(label),
      {"BM_ZmrScript/" + size + "/129", "BM_SignLoop/" + size + "/129"},
      [size](const Medians& m) { return PerScriptCall(m, size) / PerCall(m, "BM_SignLoop", size); },
      0};
  f.forComparison = true;
  return f;
}

// UTF-16 bytes per second, in MB/s.
double Rate(const Medians& m, const std::string& name) {
  return m[name] > 0 ? 2.0 * kTextUnits / m[name] / 1e6 : 0;
}

// A throughput figure: at least aim MB/s.
Figure RateFigure(std::string label, std::string name, double aim) {
  return {std::move(label),
          {name},
          [name](const Medians& m) { return Rate(m, name); },
          aim,
          false,
          "MB/s"};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Figure> figures = {
      {"page 1 KiB (select+sign+fetch) / EVP_DigestSign",
       {"BM_PageSign/1024", "BM_EvpDigestSign/1024"},
       [](const Medians& m) { return Ratio(m, "BM_PageSign/1024", "BM_EvpDigestSign/1024"); },
       1.05},
      {"page 100,000 B detached / PKCS7 sign+DER+Base64",
       {"BM_PageSign/100000", "BM_Pkcs7Detached/100000"},
       [](const Medians& m) { return Ratio(m, "BM_PageSign/100000", "BM_Pkcs7Detached/100000"); },
       1.2},
      {"page 100,000 B attached / PKCS7 sign+DER+Base64",
       {"BM_PageSignAttached/100000", "BM_Pkcs7Attached/100000"},
       [](const Medians& m) {
         return Ratio(m, "BM_PageSignAttached/100000", "BM_Pkcs7Attached/100000");
       },
       1.2},
      {"page in a store of 10,000 / in a store of 1 (warm)",
       {"BM_PageSignInStore/10000", "BM_PageSignInStore/1"},
       [](const Medians& m) {
         return Ratio(m, "BM_PageSignInStore/10000", "BM_PageSignInStore/1");
       },
       1.10},
      {"a page's two opens of MY, listing p11-kit's tokens / EVP_DigestSign",
       {"BM_OpenMyStore/0", "BM_OpenMyStore/1", "BM_EvpDigestSign/1024"},
       [](const Medians& m) {
         return 2 * (m["BM_OpenMyStore/1"] - m["BM_OpenMyStore/0"]) / m["BM_EvpDigestSign/1024"];
       },
       0.02},
      {"zmr run, per warm call, 1 KiB / EVP_DigestSign",
       {"BM_ZmrScript/1024/129", "BM_EvpDigestSign/1024"},
       [](const Medians& m) { return PerScriptCall(m, "1024") / m["BM_EvpDigestSign/1024"]; },
       1.10},
      {"zmr run, per warm call, 100,000 B / PKCS7 sign+DER+Base64",
       {"BM_ZmrScript/100000/129", "BM_Pkcs7Detached/100000"},
       [](const Medians& m) { return PerScriptCall(m, "100000") / m["BM_Pkcs7Detached/100000"]; },
       1.3},
      CrossCheckFigure("the same, 1 KiB, / EVP_DigestSign in a process of its own", "1024"),
      CrossCheckFigure("the same, 100,000 B, / PKCS7 in a process of its own", "100000"),
      RateFigure("UTF-16 to UTF-8, ASCII (size then text)", "BM_ToUtf8/0", 1000),
      RateFigure("UTF-16 to UTF-8, CJK (size then text)", "BM_ToUtf8/1", 300),
      RateFigure("UTF-8 to UTF-16, ASCII", "BM_FromUtf8/0", 1000),
      RateFigure("UTF-8 to UTF-16, CJK", "BM_FromUtf8/1", 300),
  };
  return RunAndReport(argc, argv, figures, 9);
}
