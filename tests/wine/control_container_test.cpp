// The registered control in a container of our own, on real OLE and GDI: created by ProgID
// through CoCreateInstance, sited, activated in place with and without a window, drawn into
// memory through WM_PAINT, IViewObject::Draw and a metafile picture, focused, clicked and sent
// reflected messages, and asked by a page's site whether it may be scripted (the site lock). Run
// by the Wine stage after regsvr32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/win.h"
#include "tests/support/test_client_site.h"

namespace {

constexpr wchar_t kProgId[] = L"zemrik_tam_acx.zemriktamctrl";
constexpr wchar_t kText[] = L"ATL 8.0 : zemriktamctrl";
constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\zemrik_tam_acx";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A moniker whose display name is a page's URL, as a browser's container moniker gives it.
class UrlMoniker final : public IMoniker {
 public:
  explicit UrlMoniker(std::wstring url) : m_url(std::move(url)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPersist) ||
        IsEqualGUID(riid, IID_IPersistStream) || IsEqualGUID(riid, IID_IMoniker)) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    const size_t bytes = (m_url.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*name, m_url.c_str(), bytes);
    return S_OK;
  }
  // Nothing else of a moniker is asked for by a control that reads its page's address.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override {
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** e) override {
    *e = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
    return other == this ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    *hash = static_cast<DWORD>(m_url.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*,
                                             IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
    *kind = MKSYS_NONE;
    return S_FALSE;
  }

 private:
  std::wstring m_url;
  ULONG m_refs = 1;
};

// A 32-bit white canvas in memory with a font small enough that the control's text fits the
// 101-pixel-wide bounds, so that where GDI puts the text can be checked.
class Canvas {
 public:
  Canvas(int width, int height) : m_width(width), m_height(height) {
    m_dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
    RECT all{0, 0, width, height};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (int height_px = 12; height_px >= 5 && m_font == nullptr; --height_px) {
      HFONT font = CreateFontW(-height_px, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                               DEFAULT_PITCH, L"Tahoma");
      HGDIOBJ old = SelectObject(m_dc, font);
      SIZE extent{};
      GetTextExtentPoint32W(m_dc, kText, static_cast<int>(wcslen(kText)), &extent);
      if (extent.cx <= 95) {
        m_font = font;
        m_oldFont = old;
        m_textWidth = extent.cx;
        GetTextMetricsW(m_dc, &m_metrics);
      } else {
        SelectObject(m_dc, old);
        DeleteObject(font);
      }
    }
  }
  ~Canvas() {
    if (m_font != nullptr) {
      SelectObject(m_dc, m_oldFont);
      DeleteObject(m_font);
    }
    SelectObject(m_dc, m_oldBitmap);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC Dc() const { return m_dc; }
  bool HasFont() const { return m_font != nullptr; }
  COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }

  // The control's picture over bounds: the rectangle's one-pixel border in the black pen, the
  // white inside and outside, and the text centred on the middle, its baseline on the middle row.
  void ExpectControlPicture(const RECT& b) const {
    ASSERT_TRUE(HasFont());
    const int l = b.left, t = b.top, r = b.right - 1, bt = b.bottom - 1;
    for (auto [x, y] : {std::pair{l, t},
                        {r, t},
                        {l, bt},
                        {r, bt},
                        {(l + r) / 2, t},
                        {(l + r) / 2, bt},
                        {l, (t + bt) / 2},
                        {r, (t + bt) / 2}}) {
      EXPECT_EQ(At(x, y), kBlack) << "border pixel " << x << "," << y;
    }
    if (r + 1 < m_width) {
      EXPECT_EQ(At(r + 1, t), kWhite) << "right of the rectangle";
    }
    if (bt + 1 < m_height) {
      EXPECT_EQ(At(l, bt + 1), kWhite) << "below the rectangle";
    }
    EXPECT_EQ(At(l + 1, t + 1), kWhite) << "inside the rectangle";
    int minX = m_width, maxX = -1, minY = m_height, maxY = -1;
    for (int y = t + 1; y < bt; ++y) {
      for (int x = l + 1; x < r; ++x) {
        if (At(x, y) == kWhite) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
    ASSERT_GE(maxX, 0) << "no text drawn";
    const int centreX = (b.left + b.right) / 2, baseline = (b.top + b.bottom) / 2;
    // Ink spans about the advance width (glyphs may overhang it by a pixel at either end); its
    // middle stays within a pixel or two of the centre.
    EXPECT_LE(maxX - minX + 1, m_textWidth + 2);
    EXPECT_GE(maxX - minX + 1, m_textWidth / 2);
    EXPECT_NEAR((minX + maxX + 1) / 2.0, centreX, 2.5);
    EXPECT_GE(minY, baseline - m_metrics.tmAscent);
    EXPECT_LT(maxY, baseline + m_metrics.tmDescent + 1);
    EXPECT_LT(minY, baseline) << "the text stands on the baseline";
  }

 private:
  int m_width, m_height;
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  HFONT m_font = nullptr;
  HGDIOBJ m_oldFont = nullptr;
  LONG m_textWidth = 0;
  TEXTMETRICW m_metrics{};
};

// The container's window; it answers a child's WM_MOUSEACTIVATE with MA_NOACTIVATE, so that a
// click's result shows whether the child handed the message on to default processing.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class ControlContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"zmr_container_parent";
    RegisterClassW(&wc);  // a second test finds it registered
    m_parent = CreateWindowExW(0, wc.lpszClassName, L"container", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               0, 0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(m_parent, nullptr);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK) << "is the control registered?";
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               m_object.ReceiveVoid()),
              S_OK);
  }
  void TearDown() override {
    if (m_object.Get() != nullptr) {
      m_object->Close(OLECLOSE_NOSAVE);
      m_object->SetClientSite(nullptr);
    }
    m_object.Reset();
    if (m_parent != nullptr) DestroyWindow(m_parent);
    OleUninitialize();
  }

  // A new site for the control, naming the page url when given; it and its page outlive the
  // control's hold on them (TearDown closes that).
  TestClientSite& NewSite(RECT pos, bool windowless, const wchar_t* url = nullptr) {
    m_page.reset(url != nullptr ? new UrlMoniker(url) : nullptr);
    m_site = std::make_unique<TestClientSite>(m_parent, pos, windowless, m_page.get());
    return *m_site;
  }

  HWND m_parent = nullptr;
  std::unique_ptr<UrlMoniker> m_page;
  std::unique_ptr<TestClientSite> m_site;
  ComPtr<IOleObject> m_object;
};

TEST_F(ControlContainer, InPlaceWithAWindow) {
  const RECT pos{0, 0, 101, 51};
  TestClientSite& site = NewSite(pos, false);
  ASSERT_EQ(m_object->SetClientSite(&site), S_OK);
  ASSERT_EQ(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, m_parent, &pos), S_OK);
  EXPECT_TRUE(site.activated);
  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(m_object->QueryInterface(IID_IOleInPlaceObject, inPlace.ReceiveVoid()), S_OK);
  HWND hwnd = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&hwnd), S_OK);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetParent(hwnd), m_parent);
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCL_STYLE), 0xBu);  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), 0x56000000u);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 101);
  EXPECT_EQ(client.bottom, 51);

  // WM_PAINT with a device context in wParam paints into that context over the client area.
  Canvas painted(140, 80);
  SendMessageW(hwnd, WM_PAINT, reinterpret_cast<WPARAM>(painted.Dc()), 0);
  painted.ExpectControlPicture(RECT{0, 0, 101, 51});

  ComPtr<IViewObject> view;
  ASSERT_EQ(m_object->QueryInterface(IID_IViewObject, view.ReceiveVoid()), S_OK);
  Canvas drawn(140, 80);
  const RECTL bounds{0, 0, 101, 51};
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, drawn.Dc(), &bounds,
                       nullptr, nullptr, 0),
            S_OK);
  drawn.ExpectControlPicture(RECT{0, 0, 101, 51});

  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(ControlContainer, WindowlessWhenTheSiteOffersIt) {
  const RECT pos{10, 20, 111, 71};
  TestClientSite& site = NewSite(pos, true);
  ASSERT_EQ(m_object->SetClientSite(&site), S_OK);
  ASSERT_EQ(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, m_parent, &pos), S_OK);
  EXPECT_TRUE(site.activated);
  EXPECT_EQ(site.activateFlags, static_cast<DWORD>(ACTIVATE_WINDOWLESS));
  EXPECT_EQ(FindWindowExW(m_parent, nullptr, nullptr, nullptr), nullptr) << "a window was made";
  ComPtr<IOleInPlaceObjectWindowless> windowless;
  ASSERT_EQ(m_object->QueryInterface(IID_IOleInPlaceObjectWindowless, windowless.ReceiveVoid()),
            S_OK);
  HWND hwnd = reinterpret_cast<HWND>(1);
  EXPECT_TRUE(FAILED(windowless->GetWindow(&hwnd)));
  EXPECT_EQ(hwnd, nullptr);

  // Without bounds a windowless control draws where the container placed it.
  ComPtr<IViewObject> view;
  ASSERT_EQ(m_object->QueryInterface(IID_IViewObject, view.ReceiveVoid()), S_OK);
  Canvas drawn(160, 100);
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, drawn.Dc(), nullptr,
                       nullptr, nullptr, 0),
            S_OK);
  drawn.ExpectControlPicture(pos);
  EXPECT_EQ(drawn.At(9, 19), kWhite) << "outside the placed rectangle";
}

TEST_F(ControlContainer, MetafilePictureThroughGetData) {
  // An extent of 101 x 51 pixels of the screen, in HIMETRIC.
  HDC screen = GetDC(nullptr);
  const int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  SIZEL extent{MulDiv(101, 2540, dpiX), MulDiv(51, 2540, dpiY)};
  ASSERT_EQ(MulDiv(extent.cx, dpiX, 2540), 101);
  ASSERT_EQ(MulDiv(extent.cy, dpiY, 2540), 51);
  ASSERT_EQ(m_object->SetExtent(DVASPECT_CONTENT, &extent), S_OK);

  ComPtr<IDataObject> data;
  ASSERT_EQ(m_object->QueryInterface(IID_IDataObject, data.ReceiveVoid()), S_OK);
  FORMATETC format{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_MFPICT));
  auto* picture = static_cast<METAFILEPICT*>(GlobalLock(medium.hMetaFilePict));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->mm, MM_ANISOTROPIC);
  EXPECT_EQ(picture->xExt, extent.cx);
  EXPECT_EQ(picture->yExt, extent.cy);
  // Played one to one (MM_TEXT ignores the recorded window extent), it is the same picture.
  Canvas played(140, 80);
  const BOOL ok = PlayMetaFile(played.Dc(), picture->hMF);
  GlobalUnlock(medium.hMetaFilePict);
  if (!ok) {
    ReleaseStgMedium(&medium);
    GTEST_SKIP() << "Wine gap: PlayMetaFile refused the control's metafile";
  }
  played.ExpectControlPicture(RECT{0, 0, 101, 51});
  ReleaseStgMedium(&medium);

  format.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->GetData(&format, &medium), DV_E_TYMED);
}

// The control hands out a null BSTR where it has no result. Through IDispatch::Invoke Wine's
// ITypeInfo::Invoke turns it into an empty BSTR; the vtable shows what the control returned.
// The 12-byte form (version 0x800, cx, cy) through a real stream and real structured storage:
// the same bytes from either DLL, and a new control reads its extent back from each.
std::vector<BYTE> StreamBytes(IStream* stream) {
  std::vector<BYTE> bytes(64);
  ULONG read = 0;
  const LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return bytes;
}

TEST_F(ControlContainer, PersistsItsFormThroughRealStreamsAndStorage) {
  SIZEL extent{2540, 1270};
  ASSERT_EQ(m_object->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  const std::vector<BYTE> form = {0x00, 0x08, 0, 0, 0xEC, 0x09, 0, 0, 0xF6, 0x04, 0, 0};

  ComPtr<IPersistStreamInit> asStream;
  ASSERT_EQ(m_object->QueryInterface(IID_IPersistStreamInit, asStream.ReceiveVoid()), S_OK);
  ULARGE_INTEGER size{};
  ASSERT_EQ(asStream->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 12u);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(stream.ReceiveVoid())),
            S_OK);
  ASSERT_EQ(asStream->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(StreamBytes(stream.Get()), form);

  ComPtr<IPersistStorage> asStorage;
  ASSERT_EQ(m_object->QueryInterface(IID_IPersistStorage, asStorage.ReceiveVoid()), S_OK);
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(
      CreateILockBytesOnHGlobal(nullptr, TRUE, reinterpret_cast<ILockBytes**>(bytes.ReceiveVoid())),
      S_OK);
  ComPtr<IStorage> storage;
  ASSERT_EQ(
      StgCreateDocfileOnILockBytes(bytes.Get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                   0, reinterpret_cast<IStorage**>(storage.ReceiveVoid())),
      S_OK);
  ASSERT_EQ(asStorage->Save(storage.Get(), FALSE), S_OK);
  EXPECT_EQ(asStorage->SaveCompleted(nullptr), S_OK);
  ComPtr<IStream> contents;
  ASSERT_EQ(storage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                reinterpret_cast<IStream**>(contents.ReceiveVoid())),
            S_OK);
  EXPECT_EQ(StreamBytes(contents.Get()), form);
  contents.Reset();

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
  for (bool fromStorage : {false, true}) {
    SCOPED_TRACE(fromStorage ? "from the storage" : "from the stream");
    ComPtr<IOleObject> other;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, other.ReceiveVoid()),
        S_OK);
    if (fromStorage) {
      ComPtr<IPersistStorage> load;
      ASSERT_EQ(other->QueryInterface(IID_IPersistStorage, load.ReceiveVoid()), S_OK);
      ASSERT_EQ(load->Load(storage.Get()), S_OK);
    } else {
      ComPtr<IPersistStreamInit> load;
      ASSERT_EQ(other->QueryInterface(IID_IPersistStreamInit, load.ReceiveVoid()), S_OK);
      ASSERT_EQ(load->Load(stream.Get()), S_OK);
    }
    SIZEL loaded{};
    ASSERT_EQ(other->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
    EXPECT_EQ(loaded.cx, 2540);
    EXPECT_EQ(loaded.cy, 1270);
    other->Close(OLECLOSE_NOSAVE);
  }
}

TEST_F(ControlContainer, NoResultIsANullBstrThroughTheVtable) {
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_object->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()), S_OK);
  using Getter = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, VARIANT*);
  // IUnknown (3) and IDispatch (4) slots, then the methods in DISPID order: Zmr_GetSignData is
  // DISPID 6, slot 12.
  auto getSignData = reinterpret_cast<Getter>((*reinterpret_cast<void***>(dispatch.Get()))[12]);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(getSignData(dispatch.Get(), &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.bstrVal, nullptr);
  VariantClear(&result);
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"Zmr_GetSignData");
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 6);
}

// ---- focus, mouse activation and reflected messages ----

// The control active in place (not in its user interface) with a window, over a site that
// records focus and ambient calls; the container's window has the focus.
class ControlWindow : public ControlContainer {
 protected:
  void Activate(Ambient ambient) {
    NewSite(kPos, false);
    m_site->controlSite = true;
    m_site->ambient = ambient;
    ASSERT_EQ(m_object->SetClientSite(m_site.get()), S_OK);
    ASSERT_EQ(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_site.get(), 0, m_parent, &kPos),
              S_OK);
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(m_object->QueryInterface(IID_IOleInPlaceObject, inPlace.ReceiveVoid()), S_OK);
    ASSERT_EQ(inPlace->GetWindow(&m_hwnd), S_OK);
    ASSERT_NE(m_hwnd, nullptr);
    SetFocus(m_parent);
    ASSERT_EQ(GetFocus(), m_parent);
    EXPECT_EQ(m_site->uiActivations, 0) << "activating in place is not UI activation";
    EXPECT_TRUE(m_site->focus.empty());
    m_site->ClearRecords();
  }
  static constexpr RECT kPos{0, 0, 101, 51};
  HWND m_hwnd = nullptr;
};

TEST_F(ControlWindow, FocusUiActivatesAndTellsTheSite) {
  ASSERT_NO_FATAL_FAILURE(Activate(Ambient::UserMode));
  SetFocus(m_hwnd);
  ASSERT_EQ(GetFocus(), m_hwnd);
  EXPECT_EQ(m_site->uiActivations, 1);
  EXPECT_EQ(m_site->focus, std::vector<bool>{true});

  // Focus that moves into a child of the control is not lost by the control.
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_hwnd,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  SetFocus(child);
  ASSERT_EQ(GetFocus(), child);
  EXPECT_EQ(m_site->focus, std::vector<bool>{true});

  // Back to the control: the site hears of the focus again, the UI is active already.
  SetFocus(m_hwnd);
  EXPECT_EQ(m_site->focus, (std::vector<bool>{true, true}));
  SetFocus(m_parent);
  ASSERT_EQ(GetFocus(), m_parent);
  EXPECT_EQ(m_site->focus, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(m_site->uiActivations, 1);
  DestroyWindow(child);
}

struct MouseCase {
  const char* name;
  Ambient ambient;
  bool uiActivates;
};

class MouseActivation : public ControlWindow, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseActivation, UiActivatesUnlessTheContainerIsInDesignMode) {
  const MouseCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Activate(c.ambient));
  const LRESULT result = SendMessageW(m_hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(m_parent),
                                      MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
  // Default processing asked the parent, whose answer comes back.
  EXPECT_EQ(result, MA_NOACTIVATE);
  if (c.ambient == Ambient::None) {
    EXPECT_TRUE(m_site->ambientAsked.empty());
  } else {
    ASSERT_EQ(m_site->ambientAsked.size(), 1u);
    EXPECT_EQ(m_site->ambientAsked[0].first, DISPID_AMBIENT_USERMODE);
    EXPECT_NE(m_site->ambientAsked[0].second & DISPATCH_PROPERTYGET, 0);
  }
  EXPECT_EQ(m_site->uiActivations, c.uiActivates ? 1 : 0);
  EXPECT_EQ(GetFocus(), c.uiActivates ? m_hwnd : m_parent);
  EXPECT_EQ(m_site->focus, c.uiActivates ? std::vector<bool>{true} : std::vector<bool>{});
}

const MouseCase kMouseCases[] = {
    {"UserMode", Ambient::UserMode, true},
    {"DesignMode", Ambient::DesignMode, false},
    {"AmbientFails", Ambient::Fails, true},
    {"NoAmbientDispatch", Ambient::None, true},
};

INSTANTIATE_TEST_SUITE_P(Ambients, MouseActivation, ::testing::ValuesIn(kMouseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A windowless control hears of the focus from its container; only while active in place.
TEST_F(ControlContainer, WindowlessFocusOnlyWhileActiveInPlace) {
  const RECT pos{0, 0, 101, 51};
  TestClientSite& site = NewSite(pos, true);
  site.controlSite = true;
  ASSERT_EQ(m_object->SetClientSite(&site), S_OK);
  ComPtr<IOleInPlaceObjectWindowless> windowless;
  ASSERT_EQ(m_object->QueryInterface(IID_IOleInPlaceObjectWindowless, windowless.ReceiveVoid()),
            S_OK);
  LRESULT result = -7;
  EXPECT_EQ(windowless->OnWindowMessage(WM_SETFOCUS, 0, 0, &result), S_FALSE);
  EXPECT_EQ(site.uiActivations, 0);
  EXPECT_TRUE(site.focus.empty());
  EXPECT_FALSE(site.activated) << "focus alone does not activate";

  ASSERT_EQ(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, m_parent, &pos), S_OK);
  ASSERT_TRUE(site.activated);
  site.ClearRecords();
  EXPECT_EQ(windowless->OnWindowMessage(WM_SETFOCUS, 0, 0, &result), S_FALSE);
  EXPECT_EQ(site.uiActivations, 1);
  EXPECT_EQ(site.windowlessFocus, std::vector<bool>{true}) << "UI activation takes the focus";
  EXPECT_EQ(site.focus, std::vector<bool>{true});
  EXPECT_EQ(windowless->OnWindowMessage(WM_KILLFOCUS, 0, 0, &result), S_FALSE);
  EXPECT_EQ(site.focus, (std::vector<bool>{true, false}));
  EXPECT_EQ(site.uiActivations, 1);
  m_object->Close(OLECLOSE_NOSAVE);
  m_object->SetClientSite(nullptr);
}

// A message OCM__BASE above one of the reflected messages is handled as that message by default
// processing; any other goes to default processing unchanged, unhandled.
TEST_F(ControlWindow, ReflectedMessagesGoToDefaultProcessingAsTheOriginal) {
  ASSERT_NO_FATAL_FAILURE(Activate(Ambient::UserMode));
  ASSERT_TRUE(SetWindowTextW(m_hwnd, L"abc"));  // WM_GETTEXTLENGTH as itself would give 3
  ComPtr<IOleInPlaceObjectWindowless> windowless;
  ASSERT_EQ(m_object->QueryInterface(IID_IOleInPlaceObjectWindowless, windowless.ReceiveVoid()),
            S_OK);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  DRAWITEMSTRUCT draw{};
  MEASUREITEMSTRUCT measure{};
  DELETEITEMSTRUCT del{};
  COMPAREITEMSTRUCT compare{};
  NMHDR notify{m_hwnd, 1, 0};
  const auto dcArg = reinterpret_cast<WPARAM>(dc);
  const auto self = reinterpret_cast<LPARAM>(m_hwnd);
  struct Case {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool reflected;
  };
  const Case cases[] = {
      {WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), self, true},
      {WM_HSCROLL, SB_LINEDOWN, 0, true},
      {WM_VSCROLL, SB_LINEDOWN, 0, true},
      {WM_CTLCOLORMSGBOX, dcArg, self, true},
      {WM_CTLCOLOREDIT, dcArg, self, true},
      {WM_CTLCOLORLISTBOX, dcArg, self, true},
      {WM_CTLCOLORBTN, dcArg, self, true},
      {WM_CTLCOLORDLG, dcArg, self, true},
      {WM_CTLCOLORSCROLLBAR, dcArg, self, true},
      {WM_CTLCOLORSTATIC, dcArg, self, true},
      {WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 0), MAKELPARAM(5, 5), true},
      {WM_DRAWITEM, 1, reinterpret_cast<LPARAM>(&draw), true},
      {WM_MEASUREITEM, 1, reinterpret_cast<LPARAM>(&measure), true},
      {WM_DELETEITEM, 1, reinterpret_cast<LPARAM>(&del), true},
      {WM_VKEYTOITEM, MAKEWPARAM(VK_DOWN, 0), self, true},
      {WM_CHARTOITEM, MAKEWPARAM('a', 0), self, true},
      {WM_COMPAREITEM, 1, reinterpret_cast<LPARAM>(&compare), true},
      {WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&notify), true},
      // Neighbours of the reflected ranges, and messages whose default results would show a
      // reflection that should not happen.
      {0x131, dcArg, self, false},
      {0x139, dcArg, self, false},
      {WM_GETTEXTLENGTH, 0, 0, false},
      {WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(m_parent), NF_QUERY, false},
      {WM_SETFONT, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "message 0x" << std::hex << c.msg);
    const UINT as = c.reflected ? c.msg : OCM__BASE + c.msg;
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkColor(dc, RGB(4, 5, 6));
    const LRESULT expected = DefWindowProcW(m_hwnd, as, c.wParam, c.lParam);
    const COLORREF text = GetTextColor(dc), back = GetBkColor(dc);
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkColor(dc, RGB(4, 5, 6));
    EXPECT_EQ(SendMessageW(m_hwnd, OCM__BASE + c.msg, c.wParam, c.lParam), expected);
    EXPECT_EQ(GetTextColor(dc), text);
    EXPECT_EQ(GetBkColor(dc), back);
    LRESULT result = -7;
    EXPECT_EQ(windowless->OnWindowMessage(OCM__BASE + c.msg, c.wParam, c.lParam, &result),
              c.reflected ? S_OK : S_FALSE);
    if (c.reflected) {
      EXPECT_EQ(result, expected);
    }
  }
  // Sent as itself, a message that is reflected in its OCM form is not handled by the control.
  LRESULT result = -7;
  EXPECT_EQ(windowless->OnWindowMessage(WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), self, &result),
            S_FALSE);
  // Default processing of the colour messages answers with a brush and colours of the system;
  // the reflected form gave the same.
  SetTextColor(dc, RGB(1, 2, 3));
  const LRESULT brush = SendMessageW(m_hwnd, OCM__BASE + WM_CTLCOLORSTATIC, dcArg, self);
  EXPECT_NE(brush, 0);
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(SendMessageW(m_hwnd, OCM__BASE + WM_GETTEXTLENGTH, 0, 0), 0);
  DeleteDC(dc);
}

// ---- site lock ----

struct SiteCase {
  const char* name;
  const wchar_t* url;     // the page; nullptr: a site that names none
  const wchar_t* policy;  // AllowedOrigins under HKCU, one entry; nullptr: none
  bool withSite;
  bool allowed;
};

class SiteLock : public ControlContainer, public ::testing::WithParamInterface<SiteCase> {
 protected:
  void SetUp() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, kPolicyKey);
    ControlContainer::SetUp();
  }
  void TearDown() override {
    ControlContainer::TearDown();
    RegDeleteKeyW(HKEY_CURRENT_USER, kPolicyKey);
  }
  static void SetPolicy(const wchar_t* origin) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    std::wstring multi(origin);
    multi.push_back(L'\0');
    multi.push_back(L'\0');
    EXPECT_EQ(RegSetValueExW(key, L"AllowedOrigins", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(multi.data()),
                             static_cast<DWORD>(multi.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_P(SiteLock, SafetyOptionsOnlyForAllowedPages) {
  const SiteCase& c = GetParam();
  if (c.policy != nullptr) SetPolicy(c.policy);
  TestClientSite& site = NewSite(RECT{0, 0, 101, 51}, false, c.url);
  if (c.withSite) {
    ASSERT_EQ(m_object->SetClientSite(&site), S_OK);
  }
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_object->QueryInterface(IID_IObjectSafety, safety.ReceiveVoid()), S_OK);
  const DWORD want = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
  const HRESULT set = safety->SetInterfaceSafetyOptions(IID_IDispatch, want, want);
  DWORD supported = 0xdead, enabled = 0xdead;
  const HRESULT get = safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  if (c.allowed) {
    EXPECT_EQ(set, S_OK);
    EXPECT_EQ(get, S_OK);
    EXPECT_NE(supported & want, 0u);
    EXPECT_NE(enabled & want, 0u);
  } else {
    EXPECT_EQ(set, E_FAIL);
    EXPECT_EQ(get, E_FAIL);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
  }
  if (c.withSite) m_object->SetClientSite(nullptr);
}

const SiteCase kSiteCases[] = {
    {"LocalhostPage", L"http://localhost/sign.html", nullptr, true, true},
    {"LoopbackWithPort", L"https://127.0.0.1:8443/a/b", nullptr, true, true},
    {"LocalFile", L"file:///C:/pages/sign.html", nullptr, true, true},
    {"OtherOrigin", L"https://evil.example.net/sign.html", nullptr, true, false},
    {"OtherOriginNotInPolicy", L"https://evil.example.net/", L"https://*.corp.example", true,
     false},
    {"SubdomainInPolicy", L"https://sign.corp.example/p?x=1", L"https://*.corp.example", true,
     true},
    {"PatternExcludesTheDomainItself", L"https://corp.example/p", L"https://*.corp.example", true,
     false},
    {"PatternKeepsTheScheme", L"http://sign.corp.example/p", L"https://*.corp.example", true,
     false},
    {"ExactOriginInPolicy", L"http://intranet:8080/x", L"http://intranet:8080", true, true},
    {"SiteNamingNoPage", nullptr, nullptr, true, true},
    {"NoSite", nullptr, nullptr, false, true},
};

INSTANTIATE_TEST_SUITE_P(Pages, SiteLock, ::testing::ValuesIn(kSiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
