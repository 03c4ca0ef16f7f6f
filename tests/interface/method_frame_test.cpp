/*
 * Checks the four wrappers that run a method body and put its outcome into the caller's VARIANT.
 * RunCodeMethod records the returned code in nLastError, RunBstrMethod leaves the code to the body
 * unless memory runs out, and the two accessor wrappers leave it untouched. A body's failure still
 * gives S_OK, with the outcome in the VARIANT; only a null result pointer is refused, before the
 * body runs. Bodies on different threads take turns, while one thread may nest calls.
 */
#include "interface/method_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

namespace {

// Saves and restores nLastError around each test, because the bodies write to the process-wide
// record.
class LastErrorKept : public testing::Test {
 protected:
  void SetUp() override { m_saved = SignState.nLastError; }
  void TearDown() override { SignState.nLastError = m_saved; }

  // A client may hand in anything; the frame must neither read nor free it.
  static void Garbage(VARIANT* v) {
    std::memset(v, 0, sizeof(*v));
    // The type claims a BSTR at an address that was never allocated, so a frame that cleared ret
    // before filling it would try to free 0x10.
    v->vt = VT_BSTR;
    v->bstrVal = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x10));
  }

 private:
  std::int32_t m_saved = 0;
};

using CodeMethod = LastErrorKept;
using BstrMethod = LastErrorKept;
using Accessor = LastErrorKept;

TEST_F(CodeMethod, CodeGoesToRetAndLastError) {
  for (std::int32_t code : {0, 1, 1004, 2019}) {
    SCOPED_TRACE(code);
    // Not one of the tested codes, so even for code 0 a match proves that the frame stored it.
    SignState.nLastError = -7;
    VARIANT ret;
    Garbage(&ret);
    EXPECT_EQ(RunCodeMethod(&ret, [&] { return code; }), S_OK);
    EXPECT_EQ(ret.vt, VT_I4);
    EXPECT_EQ(ret.lVal, code);
    EXPECT_EQ(SignState.nLastError, code);
  }
}

TEST_F(CodeMethod, OutOfMemoryBecomes1015) {
  VARIANT ret;
  Garbage(&ret);
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // void.
  EXPECT_EQ(RunCodeMethod(&ret, []() -> std::int32_t { throw std::bad_alloc(); }), S_OK);
  EXPECT_EQ(ret.vt, VT_I4);
  EXPECT_EQ(ret.lVal, 1015);
  EXPECT_EQ(SignState.nLastError, 1015);
}

TEST_F(BstrMethod, TextGoesToRetAndBodyOwnsTheCode) {
  SignState.nLastError = 1001;
  VARIANT ret;
  Garbage(&ret);
  EXPECT_EQ(RunBstrMethod(&ret,
                          [] {
                            SignState.nLastError = 0;
                            // Ownership moves from the ScopedBstr into ret, which is why the test
                            // frees the string with VariantClear.
                            return ScopedBstr(SysAllocString(ZW("YWJj")));
                          }),
            S_OK);
  EXPECT_EQ(ret.vt, VT_BSTR);
  ASSERT_NE(ret.bstrVal, nullptr);
  EXPECT_EQ(WString(ret.bstrVal, SysStringLen(ret.bstrVal)), ZW("YWJj"));
  EXPECT_EQ(SignState.nLastError, 0);
  VariantClear(&ret);
}

TEST_F(BstrMethod, FailureIsANullBstrWithTheCodeLeftAlone) {
  SignState.nLastError = 0;
  VARIANT ret;
  Garbage(&ret);
  EXPECT_EQ(RunBstrMethod(&ret,
                          [] {
                            // The frame must not replace this more exact code with one of its own
                            // just because the string is null.
                            SignState.nLastError = 1011;
                            return ScopedBstr();
                          }),
            S_OK);
  EXPECT_EQ(ret.vt, VT_BSTR);
  EXPECT_EQ(ret.bstrVal, nullptr);
  EXPECT_EQ(SignState.nLastError, 1011);
}

TEST_F(BstrMethod, OutOfMemoryBecomesNullAnd1015) {
  VARIANT ret;
  Garbage(&ret);
  EXPECT_EQ(RunBstrMethod(&ret, []() -> ScopedBstr { throw std::bad_alloc(); }), S_OK);
  EXPECT_EQ(ret.vt, VT_BSTR);
  EXPECT_EQ(ret.bstrVal, nullptr);
  // Here the body threw before it could record anything, so the frame supplies the code.
  EXPECT_EQ(SignState.nLastError, 1015);
}

TEST_F(Accessor, NeverRecordsACode) {
  SignState.nLastError = 2004;
  VARIANT number, text, lost;
  Garbage(&number);
  Garbage(&text);
  Garbage(&lost);
  EXPECT_EQ(RunI4Accessor(&number, [] { return 42; }), S_OK);
  EXPECT_EQ(RunBstrAccessor(&text, [] { return ScopedBstr(SysAllocString(ZW("x"))); }), S_OK);
  // The same exception that RunBstrMethod turns into 1015 gives only a null string here, and 2004
  // stays in place.
  EXPECT_EQ(RunBstrAccessor(&lost, []() -> ScopedBstr { throw std::bad_alloc(); }), S_OK);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 42);
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(text.bstrVal), 1u);
  EXPECT_EQ(lost.vt, VT_BSTR);
  EXPECT_EQ(lost.bstrVal, nullptr);
  EXPECT_EQ(SignState.nLastError, 2004);
  // Only text holds an allocation: number is an integer and lost a null pointer.
  VariantClear(&text);
}

TEST(MethodFrame, NullRetIsRefused) {
  bool ran = false;
  // The comma operator sets the flag and then yields the value, so ran would reveal any body that
  // was started.
  EXPECT_EQ(RunCodeMethod(nullptr, [&] { return ran = true, 0; }), E_POINTER);
  EXPECT_EQ(RunBstrMethod(nullptr, [&] { return ran = true, ScopedBstr(); }), E_POINTER);
  EXPECT_EQ(RunI4Accessor(nullptr, [&] { return ran = true, 0; }), E_POINTER);
  EXPECT_EQ(RunBstrAccessor(nullptr, [&] { return ran = true, ScopedBstr(); }), E_POINTER);
  EXPECT_FALSE(ran);
}

// A body that calls another method on the same thread (a modal loop does) must not deadlock,
// and a body on a second thread waits until the first body has finished.
TEST(MethodFrame, BodiesAreSerialisedButReentrant) {
  // depth is 1 while the outer body runs and 0 just before it returns. In seenByOther 0 therefore
  // means the second thread waited, 1 that the bodies overlapped, and -1 that its body never ran.
  std::atomic<int> depth{0};
  std::atomic<bool> started{false};
  std::atomic<int> seenByOther{-1};
  std::thread other;
  VARIANT outer, inner;
  EXPECT_EQ(RunI4Accessor(&outer,
                          [&] {
                            depth = 1;
                            // With a lock that cannot be taken twice by one thread, the test would
                            // hang here.
                            EXPECT_EQ(RunI4Accessor(&inner, [] { return 7; }), S_OK);
                            other = std::thread([&] {
                              // Set before the call, since the call itself is expected to block
                              // until the outer body ends.
                              started = true;
                              VARIANT v;
                              RunI4Accessor(&v, [&] { return seenByOther = depth.load(); });
                            });
                            while (!started) std::this_thread::yield();
                            // Every chance for the other thread to get in, were it allowed to.
                            for (int i = 0; i < 10000; ++i) std::this_thread::yield();
                            depth = 0;
                            return 1;
                          }),
            S_OK);
  // Joining inside the outer body would deadlock, as that thread is waiting for this very body to
  // finish.
  other.join();
  EXPECT_EQ(inner.lVal, 7);
  EXPECT_EQ(seenByOther, 0);
}

}  // namespace
