// In-place activation against a recording container: the control's window, its class record,
// its message map, and windowless activation.
#include <gtest/gtest.h>

#include <algorithm>

#include "hosting/control.h"
#include "hosting/module_files.h"
#include "interface/identifiers.h"
#include "tests/hosting/hosting_test_util.h"
#include "platform/module_instance.h"
#include "tests/support/test_client_site.h"

namespace {

// The container window the site hands out as its parent.
class ParentWindow {
 public:
  ParentWindow() : m_hwnd(ZmrCreateHostWindow(RECT{0, 0, 800, 600}, TRUE, FALSE)) {}
  ~ParentWindow() { ZmrDestroyHostWindow(m_hwnd); }
  // The destructor destroys the handle, so a copy would destroy the same window a second time.
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;
  HWND Get() const { return m_hwnd; }

 private:
  HWND m_hwnd;
};

// A site with a control site, over its own parent window.
struct FakeSite {
  // The rectangle is 111 - 10 = 101 wide and 71 - 20 = 51 high, and the drawing checks below are
  // worked out from these numbers. Changing it means changing them too.
  explicit FakeSite(bool windowless) : site(parent.Get(), RECT{10, 20, 111, 71}, windowless) {
    site.controlSite = true;
  }
  // Must stay declared before site: members are built in declaration order, and site's initializer
  // already needs the parent's handle. In destruction the site goes first and the window after it.
  ParentWindow parent;
  TestClientSite site;
};

// Goes through the class object, as a COM client would, and hands the caller one reference to
// release. The class object and the first interface pointer are released here, so the returned
// reference is the only one left with the test.
IOleObject* NewControl() {
  IClassFactory* factory = nullptr;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not compile
  // in a function that returns one.
  EXPECT_EQ(ZmrModule().DllGetClassObject(kCLSID_zemriktamctrl, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            S_OK);
  IOleObject* control = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)),
            S_OK);
  factory->Release();
  IOleObject* ole = nullptr;
  EXPECT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
  control->Release();
  return ole;
}

// Matches a whole recorded entry, argument included, at any position; it says nothing about the
// order or number of the calls.
bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(ControlWindowTest, WindowedActivationMakesTheControlWindow) {
  FakeSite fake(false);
  TestClientSite& site = fake.site;
  IOleObject* ole = NewControl();
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.Parent(), &site.pos),
            S_OK);
  EXPECT_TRUE(Has(site.calls, "OnInPlaceActivate"));
  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(ole->QueryInterface(IID_IOleInPlaceObject, inPlace.ReceiveVoid()), S_OK);
  HWND hwnd = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&hwnd), S_OK);
  ZmrHostWindowState state{};
  ASSERT_TRUE(ZmrHostWindow(hwnd, &state));
  // WS_CHILD, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN: 0x40000000 + 0x10000000 +
  // 0x04000000 + 0x02000000.
  EXPECT_EQ(state.style, 0x56000000u);
  EXPECT_EQ(state.exStyle, 0u);
  EXPECT_EQ(state.parent, site.Parent());
  EXPECT_EQ(state.rect.left, 10);
  EXPECT_EQ(state.rect.top, 20);
  EXPECT_EQ(state.rect.right, 111);
  EXPECT_EQ(state.rect.bottom, 71);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(U8(state.className).rfind("ATL:", 0), 0u);
  EXPECT_LT(state.className.size(), 37u);

  // The class record.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(ZmrModuleInstance(), state.className.c_str(), &wc));
  // CS_VREDRAW, CS_HREDRAW and CS_DBLCLKS: 1 + 2 + 8.
  EXPECT_EQ(wc.style, 0xBu);
  EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  // A class background may be a system colour index plus one in place of a brush handle; the one
  // keeps index 0 apart from no brush.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(wc.hbrBackground),
            static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
  EXPECT_EQ(wc.hIcon, nullptr);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);

  // WM_PAINT draws over the client area.
  ZmrDeliverWindowMessage(hwnd, WM_PAINT, 0, 0);
  // The state is filled in by this call, so it is read again after each message before anything in
  // it is checked.
  ASSERT_TRUE(ZmrHostWindow(hwnd, &state));
  ASSERT_EQ(state.paintContexts.size(), 1u);
  const std::vector<ZmrGdiRecord> drawn = ZmrGdiRecords(state.paintContexts[0]);
  ASSERT_EQ(drawn.size(), 5u);
  // The window draws in client coordinates, so the container's offset of 10, 20 is gone and only
  // the size 101 by 51 remains.
  EXPECT_EQ(drawn[1].args, (std::vector<LONG>{0, 0, 101, 51}));
  // 50 and 25 are the halves of 101 and 51, rounded down.
  EXPECT_EQ(drawn[3].args, (std::vector<LONG>{50, 25, 23}));

  // Reflected messages reach the default procedure as the originals; others pass unchanged.
  const UINT reflected[] = {WM_COMMAND,        WM_HSCROLL,      WM_VSCROLL,    WM_CTLCOLORMSGBOX,
                            WM_CTLCOLORSTATIC, WM_PARENTNOTIFY, WM_DRAWITEM,   WM_MEASUREITEM,
                            WM_DELETEITEM,     WM_VKEYTOITEM,   WM_CHARTOITEM, WM_COMPAREITEM,
                            WM_NOTIFY};
  for (UINT message : reflected) {
    SCOPED_TRACE(message);
    ZmrDeliverWindowMessage(hwnd, OCM__BASE + message, 0, 0);
    ASSERT_TRUE(ZmrHostWindow(hwnd, &state));
    EXPECT_EQ(state.defaultMessages.back(), message);
  }
  // WM_SIZE is not in the list above, so the base must stay on the number. This shows that the map
  // translates chosen messages and does not simply subtract the base from whatever arrives.
  ZmrDeliverWindowMessage(hwnd, OCM__BASE + WM_SIZE, 0, 0);
  ASSERT_TRUE(ZmrHostWindow(hwnd, &state));
  EXPECT_EQ(state.defaultMessages.back(), static_cast<UINT>(OCM__BASE + WM_SIZE));

  // Focus activates the user interface and tells the control site.
  SetFocus(hwnd);
  EXPECT_TRUE(Has(site.calls, "OnUIActivate"));
  EXPECT_TRUE(Has(site.calls, "OnFocus 1"));

  // Deactivation destroys the window.
  ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(Has(site.calls, "OnUIDeactivate"));
  EXPECT_TRUE(Has(site.calls, "OnInPlaceDeactivate"));
  // The interface outlives the window. After windowed activation has ended the answer is
  // E_UNEXPECTED, while an active windowless control answers E_FAIL, as the next test checks.
  EXPECT_EQ(inPlace->GetWindow(&hwnd), E_UNEXPECTED);

  // A second activation reuses the one registered class.
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.Parent(), &site.pos),
            S_OK);
  // Each comparison adds 0 or 1, so the sum is the number of class names that begin with the
  // prefix. A class registered anew by the second activation would make it 2.
  int classes = 0;
  for (const auto& name : ZmrHostWindowClasses()) classes += U8(name).rfind("ATL:", 0) == 0;
  EXPECT_EQ(classes, 1);
  inPlace.Reset();
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  // The site is a local of this test, so the control is detached from it before the test ends.
  ole->SetClientSite(nullptr);
  ole->Release();
}

TEST(ControlWindowTest, WindowlessActivationMakesNoWindow) {
  FakeSite fake(true);
  TestClientSite& site = fake.site;
  IOleObject* ole = NewControl();
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  // Only the user interface verb is sent; the in-place activation recorded below has to happen on
  // the way to it.
  ASSERT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, 0, site.Parent(), &site.pos), S_OK);
  EXPECT_TRUE(Has(site.calls, "OnInPlaceActivateEx 1"));  // ACTIVATE_WINDOWLESS
  // Without a window of its own the control cannot take the focus through SetFocus, so it asks the
  // site for it.
  EXPECT_TRUE(Has(site.calls, "SetFocus 1"));
  ComPtr<IOleInPlaceObjectWindowless> windowless;
  ASSERT_EQ(ole->QueryInterface(IID_IOleInPlaceObjectWindowless, windowless.ReceiveVoid()), S_OK);
  // Starts as a non-null value, so the null check below proves that the failing call cleared it.
  HWND hwnd = reinterpret_cast<HWND>(1);
  EXPECT_EQ(windowless->GetWindow(&hwnd), E_FAIL);
  EXPECT_EQ(hwnd, nullptr);
  // Drawn where the container placed it when no bounds are given.
  ComPtr<IViewObject> view;
  ASSERT_EQ(ole->QueryInterface(IID_IViewObject, view.ReceiveVoid()), S_OK);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_EQ(
      view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0),
      S_OK);
  const std::vector<ZmrGdiRecord> drawn = ZmrGdiRecords(dc);
  ASSERT_EQ(drawn.size(), 5u);
  // With no window there is no client origin: the coordinates are the container's own, the same
  // rectangle that FakeSite gave the site.
  EXPECT_EQ(drawn[1].args, (std::vector<LONG>{10, 20, 111, 71}));
  // The middle of that rectangle: (10 + 111) / 2 = 60 and (20 + 71) / 2 = 45, rounded down. The
  // third number equals the windowed one, as the size is the same.
  EXPECT_EQ(drawn[3].args, (std::vector<LONG>{60, 45, 23}));
  DeleteDC(dc);
  // A message the container forwards goes through the same message map.
  LRESULT result = 7;
  // S_OK tells the container that the control handled the message; S_FALSE, as for the key below,
  // leaves the default handling to the container.
  EXPECT_EQ(windowless->OnWindowMessage(OCM__BASE + WM_COMMAND, 0, 0, &result), S_OK);
  EXPECT_EQ(windowless->OnWindowMessage(WM_KEYDOWN, 0, 0, &result), S_FALSE);
  ASSERT_EQ(windowless->InPlaceDeactivate(), S_OK);
  EXPECT_TRUE(Has(site.calls, "OnInPlaceDeactivateEx"));
  windowless.Reset();
  view.Reset();
  ole->Close(OLECLOSE_NOSAVE);
  ole->SetClientSite(nullptr);
  ole->Release();
}

}  // namespace
