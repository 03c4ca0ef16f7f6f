// Opening the host "MY" store and enumerating it, against reading and parsing the same DER files
// with OpenSSL alone. The store keeps decoded certificates per process, so after the first open
// it should cost a folder scan and small allocations, well under the parse.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/win.h"
#include "tests/support/test_home.h"

namespace {

TestHome& HomeWith(int count) {
  static std::map<int, std::unique_ptr<TestHome>> homes;
  auto& home = homes[count];
  if (!home) {
    home = std::make_unique<TestHome>();
    for (int i = 0; i < count; ++i) {
      TestCertOptions o;
      o.keyBits = 1024;
      o.recordKey = false;
      o.subject = "/CN=Bench User " + std::to_string(i) + "/O=Example Org/C=CN";
      home->AddCert(o);
    }
  }
  setenv("ZEMRIK_HOME", home->Root().c_str(), 1);
  return *home;
}

void BM_StoreOpenEnumerate(benchmark::State& state) {
  HomeWith(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HCERTSTORE s =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, ZW("MY"));
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(s, c)) != nullptr) ++n;
    CertCloseStore(s, 0);
    if (n != state.range(0)) state.SkipWithError("wrong certificate count");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OpensslParseFiles(benchmark::State& state) {
  TestHome& home = HomeWith(static_cast<int>(state.range(0)));
  const std::string dir = home.StoreDir();
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cer") == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    int n = 0;
    for (const auto& name : names) {
      std::vector<unsigned char> der = ReadFileBytes(dir + name);
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (x != nullptr) ++n;
      X509_free(x);
    }
    if (n != state.range(0)) state.SkipWithError("wrong certificate count");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_StoreOpenEnumerate)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_OpensslParseFiles)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
