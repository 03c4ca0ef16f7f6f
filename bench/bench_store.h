// Stores of any size for the benchmarks, and late-bound calls into an in-process control. The
// fillers share one key and carry .keyprov records as users' certificates do; the certificate
// the benchmarks sign with is added last, so that a lookup walks the whole store.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosting/module.h"
#include "interface/identifiers.h"
#include "platform/scoped_bstr.h"
#include "platform/win.h"
#include "tests/support/test_home.h"

namespace zmr_bench {

inline EVP_PKEY* FillerKey() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

inline void WriteFiller(const std::string& dir, int i) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x), 0x10000000LL + i);
  X509_NAME* name = X509_NAME_new();
  const std::string cn = "Bench User " + std::to_string(i);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Example Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"),
                             -1, -1, 0);
  X509_set_subject_name(x, name);
  X509_set_issuer_name(x, name);
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
  X509_set_pubkey(x, FillerKey());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "digitalSignature");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, FillerKey(), EVP_sha256());
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  X509_free(x);
  char base[32];
  std::snprintf(base, sizeof base, "%06d-fill", i);
  WriteFileBytes(dir + base + ".cer", std::vector<unsigned char>(der, der + n));
  OPENSSL_free(der);
  WriteFileText(dir + base + ".keyprov",
                "container=zmr-bench-" + std::string(base) + "\nprovider=\ntype=1\nkeyspec=2\n");
}

// A home whose store holds count certificates, the last the 2048-bit signing one.
struct BenchHome {
  TestHome home;
  TestCert signer;
};

inline BenchHome& HomeWith(int count) {
  static std::map<int, std::unique_ptr<BenchHome>> homes;
  auto& h = homes[count];
  if (!h) {
    h = std::make_unique<BenchHome>();
    std::string dir = h->home.StoreDir();
    std::system(("mkdir -p '" + dir + "'").c_str());
    for (int i = 1; i < count; ++i) WriteFiller(dir, i);
    TestCertOptions o;
    o.keyBits = 2048;
    o.subject = "/CN=Bench Signer/O=Example Org/C=CN";
    h->signer = h->home.AddCert(o);
    ZmrModule().DllRegisterServer();
    int status = -1;
    RunCommand(ShellQuote(ZMR_ZMR_PROGRAM) + " register " + ShellQuote(ZMR_SERVER_LIBRARY),
               &status);
    if (status != 0) throw std::runtime_error("zmr register failed");
  }
  setenv("ZEMRIK_HOME", h->home.Root().c_str(), 1);
  return *h;
}

struct ProcessRun {
  bool ok = false;
  double peakMiB = 0;  // a forked child's peak counts its parent's pages: see PeakOfZmr
};

// The peak resident memory of zmr alone on the script, in MiB, as GNU time reports it (its own
// small process is what zmr is forked from); 0 when /usr/bin/time is missing.
inline double PeakOfZmr(const std::string& scriptPath) {
  const std::string out = scriptPath + ".peak";
  int status = -1;
  RunCommand("/usr/bin/time -f %M -o " + ShellQuote(out) + " " + ShellQuote(ZMR_ZMR_PROGRAM) +
                 " run " + ShellQuote(scriptPath) + " >/dev/null 2>&1",
             &status);
  std::FILE* f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return 0;
  long kib = 0;
  const bool read = std::fscanf(f, "%ld", &kib) == 1;
  std::fclose(f);
  return status == 0 && read ? static_cast<double>(kib) / 1024.0 : 0;
}

// Runs a program with these arguments in a process of its own, output discarded.
inline ProcessRun RunProgram(const std::vector<std::string>& args) {
  ProcessRun result;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

// Runs zmr on the script, in the current home.
inline ProcessRun RunZmr(const std::string& scriptPath) {
  return RunProgram({ZMR_ZMR_PROGRAM, "run", scriptPath});
}

// The control through IDispatch, as a page holds it.
class Control {
 public:
  Control() {
    IClassFactory* factory = nullptr;
    if (ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)) != S_OK)
      throw std::runtime_error("no class object");
    IUnknown* unknown = nullptr;
    factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    factory->Release();
    if (unknown == nullptr) throw std::runtime_error("no control");
    unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
    unknown->Release();
  }
  ~Control() {
    if (dispatch_ != nullptr) dispatch_->Release();
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  DISPID Id(const char* name) {
    WString wide(name, name + std::char_traits<char>::length(name));
    LPOLESTR names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }
  // Arguments in call order; the result is cleared by the caller.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    VariantInit(result);
    return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                             nullptr, nullptr);
  }

 private:
  IDispatch* dispatch_ = nullptr;
};

inline VARIANT Bstr(BSTR b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = b;
  return v;
}
inline VARIANT I4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
inline BSTR NewBstr(const std::string& ascii) {
  WString w(ascii.begin(), ascii.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace zmr_bench
