// The frame every scripting method follows: ret is initialised, a local result of the method's
// type is prepared, the body runs under the process lock, the local result is copied into ret,
// and the method returns S_OK. No exception leaves a method: running out of memory becomes code
// 1015 (ZMR_E_NO_MEMORY) for methods that record codes, and so does any other exception.
#pragma once

#include <new>
#include <utility>

#include "interface/error_codes.h"
#include "interface/sign_state.h"
#include "platform/process_lock.h"
#include "platform/scoped_bstr.h"
#include "platform/win.h"

// A method whose ret is VT_I4 holding its code (the signing methods): the body returns the code,
// which goes into ret and into nLastError.
template <typename Body>
HRESULT RunCodeMethod(VARIANT* ret, Body&& body) {
  if (ret == nullptr) return E_POINTER;
  VariantInit(ret);
  ProcessLockGuard lock;
  std::int32_t code;
  try {
    code = std::forward<Body>(body)();
  } catch (...) {
    // Nothing the bodies call throws but std::bad_alloc; anything else is reported the same way
    // rather than let it cross the COM boundary.
    code = ZMR_E_NO_MEMORY;
  }
  SignState.nLastError = code;
  ret->vt = VT_I4;
  ret->lVal = code;
  return S_OK;
}

// The frame of both VT_BSTR shapes; onFailure records what a lost answer means to the caller.
template <typename Body, typename OnFailure>
HRESULT RunBstrFrame(VARIANT* ret, Body&& body, OnFailure onFailure) {
  if (ret == nullptr) return E_POINTER;
  VariantInit(ret);
  ProcessLockGuard lock;
  ScopedBstr result;
  try {
    result = std::forward<Body>(body)();
  } catch (...) {
    result.Reset();
    onFailure();
  }
  ret->vt = VT_BSTR;
  ret->bstrVal = result.Release();
  return S_OK;
}

// A method whose ret is VT_BSTR: the body records its own codes in nLastError (the rules differ
// per method) and returns the text, or an empty ScopedBstr for a null BSTR.
template <typename Body>
HRESULT RunBstrMethod(VARIANT* ret, Body&& body) {
  return RunBstrFrame(ret, std::forward<Body>(body),
                      [] { SignState.nLastError = ZMR_E_NO_MEMORY; });
}

// An accessor whose ret is VT_I4: the body returns the value; nLastError is not touched.
template <typename Body>
HRESULT RunI4Accessor(VARIANT* ret, Body&& body) {
  if (ret == nullptr) return E_POINTER;
  VariantInit(ret);
  ProcessLockGuard lock;
  ret->vt = VT_I4;
  ret->lVal = std::forward<Body>(body)();
  return S_OK;
}

// An accessor whose ret is VT_BSTR: the body returns the text; nLastError is not touched. A lost
// allocation gives a null BSTR, which the page sees as an empty answer.
template <typename Body>
HRESULT RunBstrAccessor(VARIANT* ret, Body&& body) {
  return RunBstrFrame(ret, std::forward<Body>(body), [] {});
}
