// Calls from several threads at once: threads with a control of their own (through the interface
// table) beside threads sharing one control (late-bound, through IDispatch), each describing a
// certificate, reading a message, digesting a file and signing, with every answer checked. Built
// with ThreadSanitizer by the host-tsan preset, where a data race fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "hosting/control.h"
#include "interface/identifiers.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/test_home.h"

namespace {

IClassFactory* ClassObject() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            S_OK);
  return factory;
}

Izemriktamctrl* NewControl() {
  IClassFactory* factory = ClassObject();
  Izemriktamctrl* control = nullptr;
  if (factory == nullptr) return nullptr;
  EXPECT_EQ(
      factory->CreateInstance(nullptr, kIID_Izemriktamctrl, reinterpret_cast<void**>(&control)),
      S_OK);
  factory->Release();
  return control;
}

// Run first in its process (ctest runs every test in a process of its own): nobody has asked for
// the class object before.
TEST(ConcurrencyTest, FirstClassObjectFromTwoThreads) {
  std::latch start(2);
  IUnknown* identity[2] = {nullptr, nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      IClassFactory* factory = ClassObject();
      ASSERT_NE(factory, nullptr);
      factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity[i]));
      factory->Release();
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(identity[0], nullptr);
  EXPECT_EQ(identity[0], identity[1]);  // one cached class object for the module
  for (IUnknown* p : identity) {
    if (p != nullptr) p->Release();
  }
}

// One call, by name through IDispatch or through the table.
class Caller {
 public:
  Caller(Izemriktamctrl* control, bool lateBound) : m_control(control), m_late(lateBound) {}

  // ret as text ("" for a null BSTR, which *isNull tells).
  std::string Text(DISPID id, std::vector<std::string> args, bool* isNull = nullptr) {
    VARIANT ret = Call(id, args);
    EXPECT_EQ(ret.vt, VT_BSTR) << "DISPID " << id;
    if (isNull != nullptr) *isNull = ret.vt != VT_BSTR || ret.bstrVal == nullptr;
    const std::string text = ret.vt == VT_BSTR ? U8(ret.bstrVal) : "";
    VariantClear(&ret);
    return text;
  }
  LONG Number(DISPID id, std::vector<std::string> args, LONG extra) {
    VARIANT ret = Call(id, args, &extra);
    EXPECT_EQ(ret.vt, VT_I4) << "DISPID " << id;
    return ret.lVal;
  }

 private:
  VARIANT Call(DISPID id, const std::vector<std::string>& args, const LONG* extra = nullptr) {
    std::vector<BSTR> texts;
    for (const std::string& a : args) texts.push_back(SysAllocString(W(a).c_str()));
    VARIANT ret;
    VariantInit(&ret);
    HRESULT hr = E_FAIL;
    if (m_late) {
      std::vector<VARIANT> vars;
      if (extra != nullptr) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = *extra;
        vars.push_back(v);
      }
      for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = *it;
        vars.push_back(v);
      }
      DISPPARAMS params{vars.empty() ? nullptr : vars.data(), nullptr,
                        static_cast<UINT>(vars.size()), 0};
      hr = m_control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ret,
                             nullptr, nullptr);
    } else {
      switch (id) {
        case 3:
          hr = m_control->Zmr_P7_Sign(texts[0], *extra, &ret);
          break;
        case 5:
          hr = m_control->Zmr_GetCertSubject(texts[0], &ret);
          break;
        case 6:
          hr = m_control->Zmr_GetSignData(&ret);
          break;
        case 7:
          hr = m_control->Zmr_P7_GetCert(texts[0], &ret);
          break;
        case 8:
          hr = m_control->Zmr_CreatHash(texts[0], &ret);
          break;
        case 12:
          hr = m_control->Zmr_GetSerialNumber(texts[0], &ret);
          break;
        case 14:
          hr = m_control->Zmr_P7_GetOriData(texts[0], &ret);
          break;
        default:
          ADD_FAILURE() << "no direct call for DISPID " << id;
      }
    }
    EXPECT_EQ(hr, S_OK) << "DISPID " << id;
    for (BSTR b : texts) SysFreeString(b);
    return ret;
  }

  Izemriktamctrl* m_control;
  bool m_late;
};

TEST(ConcurrencyTest, ThreadsCallingControlsAtOnce) {
  ZmrSetDialogTerminal(nullptr, nullptr);
  TestHome home;
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  TestCertOptions options;
  options.subject = "/CN=Thread Signer/O=Example Org/C=CN";
  options.keyBits = 1024;
  const TestCert cert = home.AddCert(options);  // the only candidate: signing shows no dialog
  const std::string certText = OpensslBase64(cert.der);
  const std::string file = home.Root() + "/digest.bin";
  WriteFileText(file, std::string(100000, 'z'));
  const std::string digest =
      RunCommand("openssl dgst -sha1 -binary " + ShellQuote(file) + " | openssl base64 -A");

  // What every thread must see, made before the threads start.
  Izemriktamctrl* shared = NewControl();
  ASSERT_NE(shared, nullptr);
  Caller first(shared, false);
  const std::string subject = first.Text(5, {certText});
  ASSERT_FALSE(subject.empty());
  ASSERT_EQ(first.Number(3, {"the reference content"}, 0), 0);
  const std::string message = first.Text(6, {});
  ASSERT_FALSE(message.empty());

  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool own = t % 2 == 0;
      Izemriktamctrl* control = own ? NewControl() : shared;
      ASSERT_NE(control, nullptr);
      Caller call(control, !own);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
        EXPECT_EQ(call.Text(5, {certText}), subject);
        EXPECT_EQ(call.Text(12, {certText}), cert.serialHex);
        EXPECT_EQ(call.Text(14, {message}), "the reference content");
        EXPECT_EQ(call.Text(7, {message}), certText);
        EXPECT_EQ(call.Text(8, {file}), digest);
        const std::string content =
            "thread " + std::to_string(t) + " round " + std::to_string(round);
        EXPECT_EQ(call.Number(3, {content}, 0), 0);
        // The result is process-wide: another thread may have fetched it first, or signed after.
        bool none = false;
        const std::string signedMessage = call.Text(6, {}, &none);
        if (!none) {
          const std::string signedContent = call.Text(14, {signedMessage});
          EXPECT_EQ(signedContent.rfind("thread ", 0), 0u) << signedContent;
          EXPECT_EQ(call.Text(7, {signedMessage}), certText);
        }
      }
      if (own) control->Release();
    });
  }
  for (std::thread& th : threads) th.join();
  shared->Release();
}

}  // namespace
