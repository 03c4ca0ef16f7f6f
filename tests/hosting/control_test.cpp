// The control object: its interface map, safety options, persisted form, drawing, window, and
// late-bound calls through IDispatch.
#include "hosting/control.h"

#include <gtest/gtest.h>

#include "interface/identifiers.h"
#include "tests/hosting/hosting_test_util.h"
#include "tests/support/memory_streams.h"
#include "tests/support/test_home.h"

namespace {

// Creates controls through the module's class object and examines them only through their COM
// interfaces. Tests on ControlTest start with a fresh control held as IUnknown, query it for the
// interface under test and compare answers, saved bytes or recorded drawing calls; some make
// further controls to load what was saved. Tests on DispatchTest hold the control as IDispatch and
// send method calls through one helper that builds the argument block. NewControl hands its caller
// one reference, so every control made with it has to be released by the test or its fixture.
IUnknown* NewControl() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* control = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)),
            S_OK);
  // The class object is needed only for the creation; the reference in control is separate and
  // passes to the caller.
  factory->Release();
  return control;
}

template <typename T>
T* As(IUnknown* unknown, REFIID iid) {
  T* out = nullptr;
  EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { control = NewControl(); }
  // A creation that failed is reported by a non-fatal check and leaves the pointer null, so the
  // release has to be conditional.
  void TearDown() override {
    if (control != nullptr) control->Release();
  }
  // Obtained by asking for IID_IUnknown, so this is the control's identity pointer and can be
  // compared with what other interfaces return.
  IUnknown* control = nullptr;
};

struct NamedIid {
  const char* name;
  const IID* iid;
};

// Base interfaces have rows of their own, such as IViewObject beside IViewObject2 and
// IViewObjectEx, because QueryInterface goes by the exact identifier and does not work out
// inheritance.
const NamedIid kMap[] = {
    {"Izemriktamctrl", &kIID_Izemriktamctrl},
    {"IDispatch", &IID_IDispatch},
    {"IViewObjectEx", &IID_IViewObjectEx},
    {"IViewObject2", &IID_IViewObject2},
    {"IViewObject", &IID_IViewObject},
    {"IOleInPlaceObjectWindowless", &IID_IOleInPlaceObjectWindowless},
    {"IOleInPlaceObject", &IID_IOleInPlaceObject},
    {"IOleWindow", &IID_IOleWindow},
    {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject},
    {"IOleControl", &IID_IOleControl},
    {"IOleObject", &IID_IOleObject},
    {"IPersistStreamInit", &IID_IPersistStreamInit},
    {"IPersist", &IID_IPersist},
    {"ISupportErrorInfo", &IID_ISupportErrorInfo},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
    {"IQuickActivate", &IID_IQuickActivate},
    {"IPersistStorage", &IID_IPersistStorage},
    {"IDataObject", &IID_IDataObject},
    {"IProvideClassInfo", &IID_IProvideClassInfo},
    {"IProvideClassInfo2", &IID_IProvideClassInfo2},
    {"IObjectSafety", &IID_IObjectSafety},
};

TEST_F(ControlTest, InterfaceMap) {
  for (const NamedIid& entry : kMap) {
    SCOPED_TRACE(entry.name);
    // Any interface pointer can be held as IUnknown, since every COM interface begins with those
    // three methods.
    IUnknown* p = nullptr;
    ASSERT_EQ(control->QueryInterface(*entry.iid, reinterpret_cast<void**>(&p)), S_OK);
    // Every interface leads back to one identity.
    IUnknown* identity = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, control);
    identity->Release();
    p->Release();
  }
  const NamedIid refused[] = {{"IPersistPropertyBag", &IID_IPersistPropertyBag},
                              {"IConnectionPointContainer", &IID_IConnectionPointContainer},
                              {"IClassFactory", &IID_IClassFactory}};
  for (const NamedIid& entry : refused) {
    SCOPED_TRACE(entry.name);
    // Starts as a non-null value, so the check for null below proves that a refused query clears
    // the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(*entry.iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(ControlTest, SafetyOptions) {
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, safety.ReceiveVoid()), S_OK);
  // Neither 99 is a possible answer here, so a value that was not written would show up in the
  // checks.
  DWORD supported = 99, enabled = 99;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);

  struct Step {
    DWORD mask;
    DWORD options;
    HRESULT result;
    DWORD enabledAfter;  // (mask AND options) OR (NOT mask AND previous)
  };
  // The steps build on each other. With 1 enabled, mask 2 and options 3 give (2 AND 3) OR 1 = 3;
  // mask 1 and options 0 then clear the low bit and leave 2. Masks 4 and 5 contain an unsupported
  // bit and are refused whole: mask 5 with options 0 would otherwise have cleared bit 1. Mask 0
  // succeeds and changes nothing.
  const Step steps[] = {
      {1, 1, S_OK, 1},   {2, 3, S_OK, 3},   {1, 0, S_OK, 2}, {3, 1, S_OK, 1},
      {4, 4, E_FAIL, 1}, {5, 0, E_FAIL, 1}, {0, 3, S_OK, 1}, {3, 3, S_OK, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "mask " << s.mask << " options " << s.options);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, s.mask, s.options), s.result);
    // One value serves every interface.
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistStreamInit, &supported, &enabled),
              S_OK);
    EXPECT_EQ(enabled, s.enabledAfter);
  }
  // Set to 7 first to show that a refusal for an interface the control lacks also zeroes both
  // outputs.
  supported = enabled = 7;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled),
            E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, 1, 1), E_NOINTERFACE);
}

// Takes the length from Stat and rewinds before reading, because a stream that was just saved to
// stands at its end.
std::vector<BYTE> StreamBytes(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// Returns a stream rewound to its first byte, with one reference that the caller must release. An
// empty vector gives an empty stream.
IStream* StreamOf(const std::vector<BYTE>& bytes) {
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Three little-endian 32-bit values: the version 0x0800, then width and height. 0x13D8 is 5080,
// which in the 0.01 mm units of OLE extents is 50.8 mm, or two inches.
const std::vector<BYTE> kNewControlForm = {0x00, 0x08, 0x00, 0x00, 0xD8, 0x13,
                                           0x00, 0x00, 0xD8, 0x13, 0x00, 0x00};

TEST_F(ControlTest, NewControlSavesTwelveBytes) {
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.ReceiveVoid()), S_OK);
  ASSERT_EQ(persist->InitNew(), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(StreamBytes(stream.Get()), kNewControlForm);
  ULARGE_INTEGER size{};
  // The size limit has to agree with the saved form: three values of four bytes are 12.
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 12u);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kCLSID_zemriktamctrl));
}

struct LoadCase {
  const char* what;
  std::vector<BYTE> bytes;
  HRESULT result;
  LONG cx, cy;  // the extent afterwards
};

TEST_F(ControlTest, LoadingPersistedForms) {
  // Version 0x0801 is above the control's own 0x0800 and is refused, while 0x0700 is accepted and
  // its extents 0x10 and 0x20 read as 16 and 32. The truncated form ends inside the width. After
  // every refused load the extent must still be the default 5080 by 5080, not a partly loaded one.
  const LoadCase cases[] = {
      {"newer version", {0x01, 0x08, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0}, E_FAIL, 5080, 5080},
      {"older version", {0x00, 0x07, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0}, S_OK, 16, 32},
      {"same version", {0x00, 0x08, 0, 0, 0x64, 0, 0, 0, 0xC8, 0, 0, 0}, S_OK, 100, 200},
      {"truncated", {0x00, 0x08, 0, 0, 0x64, 0, 0}, E_FAIL, 5080, 5080},
      {"empty", {}, E_FAIL, 5080, 5080},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new control, so an extent loaded by one case cannot pass for the default in
    // the next.
    IUnknown* fresh = NewControl();
    ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(fresh->QueryInterface(IID_IPersistStreamInit, persist.ReceiveVoid()), S_OK);
    // The smart pointer takes over the reference that StreamOf returns and releases it at the end
    // of the round.
    ComPtr<IStream> in;
    *in.Receive() = StreamOf(c.bytes);
    EXPECT_EQ(persist->Load(in.Get()), c.result);
    ComPtr<IOleObject> ole;
    ASSERT_EQ(fresh->QueryInterface(IID_IOleObject, ole.ReceiveVoid()), S_OK);
    SIZEL extent{};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, c.cx);
    EXPECT_EQ(extent.cy, c.cy);
    // The interface pointers are dropped first, so that the release below gives up the last
    // reference this test holds.
    ole.Reset();
    persist.Reset();
    fresh->Release();
  }
}

TEST_F(ControlTest, StorageKeepsTheFormInContents) {
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.ReceiveVoid()), S_OK);
  // One inch by half an inch, different from the default and from each other, so swapped or
  // unsaved values would be noticed.
  SIZEL extent{2540, 1270};
  ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  ComPtr<IPersistStorage> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistStorage, persist.ReceiveVoid()), S_OK);
  // S_OK means there are unsaved changes, here the new extent; after the save the answer has to
  // turn to S_FALSE.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ComPtr<ILockBytes> bytes;
  // The storage lives in global memory, so the test needs no file on disk.
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Receive()), S_OK);
  ComPtr<IStorage> storage;
  ASSERT_EQ(
      StgCreateDocfileOnILockBytes(bytes.Get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                   0, storage.Receive()),
      S_OK);
  ASSERT_EQ(persist->Save(storage.Get(), FALSE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ComPtr<IStream> contents;
  ASSERT_EQ(storage->OpenStream(ZW("Contents"), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                contents.Receive()),
            S_OK);
  // The same twelve-byte layout as the stream form: 0x09EC is 2540 and 0x04F6 is 1270.
  const std::vector<BYTE> expected = {0x00, 0x08, 0, 0, 0xEC, 0x09, 0, 0, 0xF6, 0x04, 0, 0};
  EXPECT_EQ(StreamBytes(contents.Get()), expected);

  IUnknown* other = NewControl();
  ComPtr<IPersistStorage> otherPersist;
  ASSERT_EQ(other->QueryInterface(IID_IPersistStorage, otherPersist.ReceiveVoid()), S_OK);
  ASSERT_EQ(otherPersist->Load(storage.Get()), S_OK);
  ComPtr<IViewObject2> view;
  ASSERT_EQ(other->QueryInterface(IID_IViewObject2, view.ReceiveVoid()), S_OK);
  SIZEL loaded{};
  // Read through the view interface, although the extent was set through IOleObject, so both must
  // report the same stored size.
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &loaded), S_OK);
  EXPECT_EQ(loaded.cx, 2540);
  EXPECT_EQ(loaded.cy, 1270);
  view.Reset();
  otherPersist.Reset();
  other->Release();
  // A storage without the stream cannot be loaded.
  ComPtr<IStorage> empty;
  // Makes a new, empty storage over the same bytes, so it has to come after the other control has
  // loaded from the first one.
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE, 0, empty.Receive()), S_OK);
  EXPECT_EQ(persist->Load(empty.Get()), STG_E_FILENOTFOUND);
}

// Compares the calls recorded on the device context with the expected five, in order. The count is
// asserted first because the checks after it index the records; a failure there leaves only this
// helper, and the calling test goes on.
void ExpectPlaceholderDrawing(HDC dc, const RECT& r) {
  const std::vector<ZmrGdiRecord> records = ZmrGdiRecords(dc);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].call, "SelectClipRgn");
  EXPECT_EQ(records[0].args, (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  EXPECT_EQ(records[1].call, "Rectangle");
  EXPECT_EQ(records[1].args, (std::vector<LONG>{r.left, r.top, r.right, r.bottom}));
  EXPECT_EQ(records[2].call, "SetTextAlign");
  // 0x1E is TA_CENTER (6) plus TA_BASELINE (24), so the point passed to TextOutW is the middle of
  // the text on its baseline.
  EXPECT_EQ(records[2].args, (std::vector<LONG>{0x1E}));
  EXPECT_EQ(records[3].call, "TextOutW");
  // The midpoint uses integer division, which drops the fraction towards zero: for (-30, -10, 5,
  // 7) it is -25 / 2 = -12 and -3 / 2 = -1. The last value, 23, is the number of characters in the
  // text.
  EXPECT_EQ(records[3].args,
            (std::vector<LONG>{(r.left + r.right) / 2, (r.top + r.bottom) / 2, 23}));
  EXPECT_EQ(U8(records[3].text), "ATL 8.0 : zemriktamctrl");
  EXPECT_EQ(records[4].call, "SelectClipRgn");
  EXPECT_TRUE(records[4].args.empty());  // the clipping region is removed again
  HRGN probe = CreateRectRgn(0, 0, 1, 1);
  // GetClipRgn answers 0 when the context has no clipping region; it needs an existing region as
  // its destination, hence the probe.
  EXPECT_EQ(GetClipRgn(dc, probe), 0);
  DeleteObject(probe);
}

TEST_F(ControlTest, DrawsRectangleAndCentredText) {
  ComPtr<IViewObject> view;
  ASSERT_EQ(control->QueryInterface(IID_IViewObject, view.ReceiveVoid()), S_OK);
  // The second rectangle starts at negative coordinates, which catches drawing that assumes an
  // origin at zero or mixes up width and right edge.
  const RECTL bounds[] = {{0, 0, 101, 51}, {-30, -10, 5, 7}};
  for (const RECTL& b : bounds) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(
        view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &b, nullptr, nullptr, 0),
        S_OK);
    ExpectPlaceholderDrawing(dc, RECT{b.left, b.top, b.right, b.bottom});
    DeleteDC(dc);
  }
  // (0, 0, 101, 51): the text's reference point is (50, 25).
  HDC dc = CreateCompatibleDC(nullptr);
  const RECTL b{0, 0, 101, 51};
  ASSERT_EQ(
      view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &b, nullptr, nullptr, 0),
      S_OK);
  EXPECT_EQ(ZmrGdiRecords(dc)[3].args[0], 50);
  EXPECT_EQ(ZmrGdiRecords(dc)[3].args[1], 25);
  DeleteDC(dc);
  // Without a device context there is nothing to draw on, and the call is refused.
  EXPECT_EQ(
      view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &b, nullptr, nullptr, 0),
      E_INVALIDARG);
}

TEST_F(ControlTest, FixedAnswers) {
  ComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, errorInfo.ReceiveVoid()), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kIID_Izemriktamctrl), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  ComPtr<IViewObjectEx> view;
  ASSERT_EQ(control->QueryInterface(IID_IViewObjectEx, view.ReceiveVoid()), S_OK);
  DWORD status = 0;
  ASSERT_EQ(view->GetViewStatus(&status), S_OK);
  // The value combines VIEWSTATUS_OPAQUE (1) and VIEWSTATUS_SOLIDBKGND (2).
  EXPECT_EQ(status, 3u);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, pages.ReceiveVoid()), S_OK);
  // The count starts at 7, so the zero expected below must have been written by GetPages.
  CAUUID list{7, nullptr};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  ComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.ReceiveVoid()), S_OK);
  // Starts as a real identifier to show that the failing call resets it to IID_NULL. The control
  // names no default event interface, in line with its refusal of IConnectionPointContainer.
  GUID source = IID_IDispatch;
  EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), E_FAIL);
  EXPECT_TRUE(IsEqualGUID(source, IID_NULL));
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()), S_OK);
  UINT count = 0;
  ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ControlTest, RegisteredStatusAndUserType) {
  TestHome home;
  ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.ReceiveVoid()), S_OK);
  DWORD misc = 0;
  ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  // 131473 is 0x20191: recompose on resize (0x1), cannot link inside (0x10), inside out (0x80),
  // activate when visible (0x100) and set client site first (0x20000).
  EXPECT_EQ(misc, 131473u);
  LPOLESTR userType = nullptr;
  ASSERT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
  // The length is counted in 16-bit units up to the terminator, as the returned string carries no
  // length of its own.
  EXPECT_EQ(U8(userType, std::char_traits<char16_t>::length(userType)), "zemriktamctrl Class");
  // The string was allocated for the caller, who has to free it with the COM task allocator.
  CoTaskMemFree(userType);
  IEnumOLEVERB* verbs = reinterpret_cast<IEnumOLEVERB*>(1);
  EXPECT_EQ(ole->EnumVerbs(&verbs), OLEOBJ_E_NOVERBS);
  ComPtr<IProvideClassInfo> classInfo;
  ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo, classInfo.ReceiveVoid()), S_OK);
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(classInfo->GetClassInfo(coclass.Receive()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, kCLSID_zemriktamctrl));
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // The attributes belong to the type information and must go back to it while coclass is still
  // held.
  coclass->ReleaseTypeAttr(attr);
}

// ---- late-bound calls ----

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZmrModule().DllRegisterServer(), S_OK);
    IUnknown* unknown = NewControl();
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The query above took a reference of its own, so the one from NewControl can go and TearDown
    // has a single release to make.
    unknown->Release();
  }
  void TearDown() override {
    if (dispatch != nullptr) dispatch->Release();
  }
  // The arguments go in the order of rgvarg, last one first. The vector copies only the VARIANT
  // structures, not the strings they point to, so the caller still owns those and must clear them
  // after the call.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result, UINT* argErr = nullptr,
               UINT named = 0) {
    DISPID namedIds[1] = {0};
    DISPPARAMS params{args.empty() ? nullptr : args.data(), named != 0 ? namedIds : nullptr,
                      static_cast<UINT>(args.size()), named};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                            nullptr, argErr);
  }
  // As a member it is constructed before SetUp registers the server and destroyed after TearDown
  // has released the control.
  TestHome home;
  IDispatch* dispatch = nullptr;
};

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
  const struct {
    const char* name;
    DISPID id;
  } cases[] = {{"Zmr_SelectCertByDn", 1}, {"zmr_selectcertbysn", 2}, {"ZMR_P7_SIGN", 3},
               {"Zmr_Sign", 4},           {"Zmr_GetCertSubject", 5}, {"Zmr_GetSignData", 6},
               {"Zmr_P7_GetCert", 7},     {"zmr_creathash", 8},      {"Zmr_GetSignCert", 9},
               {"Zmr_GetLastError", 10},  {"Zmr_Sign_Ex", 11},       {"Zmr_GetSerialNumber", 12},
               {"Zmr_GetVersion", 13},    {"Zmr_P7_GetOriData", 14}, {"Zmr_GetCertSubjectInfo", 15},
               {"Zmr_GetVersion_Ex", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GetIDsOfNames takes pointers to writable characters, so each name is copied into a string of
    // its own.
    WString name = W(c.name);
    LPOLESTR names[1] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  // Near misses: a correctly spelled Hash where the method is named creathash, a trailing blank,
  // an empty name, and a known name with one more character. Only case may differ.
  const char* unknown[] = {"Zmr_CreateHash", "Zmr_GetVersion ", "", "Zmr_GetVersion_ex2"};
  for (const char* n : unknown) {
    SCOPED_TRACE(n);
    WString name = W(n);
    LPOLESTR names[1] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
    // The id starts at 0, so DISPID_UNKNOWN must have been written by the failed lookup.
    EXPECT_EQ(id, DISPID_UNKNOWN);
  }
  WString name = ZW("Zmr_GetVersion");
  LPOLESTR names[1] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNINTERFACE);
}

// A null pointer gives a VT_BSTR with a null string, which the tests keep apart from an empty one.
// The caller clears the result.
VARIANT Bstr(const WCHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text != nullptr ? SysAllocString(text) : nullptr;
  return v;
}
// Zeroing the 64-bit member clears the value whatever the type: numbers become 0 and pointers
// null.
VARIANT Of(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = 0;
  return v;
}

TEST_F(DispatchTest, ArgumentCountsAndNamedArguments) {
  VARIANT result;
  VariantInit(&result);
  VARIANT text = Bstr(ZW("extra"));
  // Method 13 takes no arguments and method 3 takes two, so one argument is too many for the first
  // and too few for the second.
  EXPECT_EQ(Call(13, {text}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(3, {text}, &result), DISP_E_BADPARAMCOUNT);
  VariantClear(&text);
  // Announces one named argument although none is passed; the named count alone is enough for the
  // refusal.
  EXPECT_EQ(Call(13, {}, &result, nullptr, 1), DISP_E_NONAMEDARGS);
  EXPECT_EQ(Call(99, {}, &result), DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(Call(13, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2101);
  ASSERT_EQ(Call(16, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(U8(result.bstrVal), "2.1.0.1");
  VariantClear(&result);
}

TEST_F(DispatchTest, ArgumentsAreConvertedToTheDeclaredTypes) {
  // Zmr_P7_Sign(message BSTR, detached LONG): arguments arrive last one first, so the message
  // is rgvarg[1] and detached rgvarg[0].
  struct Case {
    const char* what;
    VARIANT message;
    VARIANT detached;
    HRESULT result;
    UINT argErr;  // which rgvarg entry was refused
    LONG code;    // what the method answers after a conversion that succeeded
  };
  VARIANT i4 = Of(VT_I4);
  VARIANT r8 = Of(VT_R8);
  r8.dblVal = 2.5;
  VARIANT big = Of(VT_R8);
  // Above the largest LONG, 2147483647, so the conversion must report an overflow instead of
  // cutting the value.
  big.dblVal = 3e10;
  VARIANT boolean = Of(VT_BOOL);
  boolean.boolVal = VARIANT_TRUE;
  VARIANT unknown = Of(VT_UNKNOWN);
  // By-reference arguments whose pointer is null: refused, never read.
  VARIANT nullLongRef = Of(VT_BYREF | VT_I4);
  VARIANT nullTextRef = Of(VT_BYREF | VT_BSTR);
  VARIANT nullVariantRef = Of(VT_BYREF | VT_VARIANT);
  // A null message is refused by the method with 1001; an empty (not null) one gets as far as
  // the certificate search, which finds nothing in the empty store: 1004.
  Case cases[] = {
      {"null text and number", Bstr(nullptr), i4, S_OK, 0, 1001},
      {"number text", Bstr(nullptr), Bstr(ZW(" 12 ")), S_OK, 0, 1001},
      {"empty becomes an empty text", Of(VT_EMPTY), Of(VT_EMPTY), S_OK, 0, 1004},
      {"number becomes a text", i4, i4, S_OK, 0, 1004},
      {"double rounds", Bstr(nullptr), r8, S_OK, 0, 1001},
      {"bool", Bstr(nullptr), boolean, S_OK, 0, 1001},
      {"word as number", Bstr(nullptr), Bstr(ZW("one")), DISP_E_TYPEMISMATCH, 0, 0},
      {"null as number", Bstr(nullptr), Of(VT_NULL), DISP_E_TYPEMISMATCH, 0, 0},
      {"null as message", Of(VT_NULL), i4, DISP_E_TYPEMISMATCH, 1, 0},
      {"object as message", unknown, i4, DISP_E_TYPEMISMATCH, 1, 0},
      {"null long reference", Bstr(nullptr), nullLongRef, DISP_E_TYPEMISMATCH, 0, 0},
      {"null text reference as number", Bstr(nullptr), nullTextRef, DISP_E_TYPEMISMATCH, 0, 0},
      {"null text reference", nullTextRef, i4, DISP_E_TYPEMISMATCH, 1, 0},
      {"null variant reference", nullVariantRef, i4, DISP_E_TYPEMISMATCH, 1, 0},
      {"too large", Bstr(nullptr), big, DISP_E_OVERFLOW, 0, 0},
      {"text too large", Bstr(nullptr), Bstr(ZW("2147483648")), DISP_E_OVERFLOW, 0, 0},
  };
  // Rows that test the number pass a null message, so 1001 shows that the conversion succeeded and
  // the method itself ran. Where conversion fails, argErr 0 points at detached and 1 at the
  // message.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result;
    VariantInit(&result);
    // 77 is no valid index here, so a refusal that leaves argErr unset fails the check.
    UINT argErr = 77;
    const HRESULT hr = Call(3, {c.detached, c.message}, &result, &argErr);
    EXPECT_EQ(hr, c.result);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result.vt, VT_I4);
      EXPECT_EQ(result.lVal, c.code);
    } else {
      EXPECT_EQ(argErr, c.argErr);
    }
    VariantClear(&result);
    // Call worked on copies of these structures, so each string is freed here, once. Clearing a
    // by-reference VARIANT does not touch what it points to.
    VariantClear(&c.message);
    VariantClear(&c.detached);
  }
}

TEST_F(DispatchTest, NullBstrReachesTheMethod) {
  VARIANT result;
  VariantInit(&result);
  // The null string must arrive as null, not as an empty text. The call itself succeeds and
  // answers with a null BSTR; the reason, 1001, is fetched by a second call on the same control,
  // with no other call between them.
  ASSERT_EQ(Call(5, {Bstr(nullptr)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.bstrVal, nullptr);
  ASSERT_EQ(Call(10, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 1001);
}

}  // namespace
