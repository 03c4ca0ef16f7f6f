// The interface identifiers of the host's COM declarations against the values Microsoft
// documents for them, and the GUID text functions.
#include <gtest/gtest.h>

#include "tests/hosting/hosting_test_util.h"

namespace {

// Checks that each identifier constant in a table turns into its expected text and that the text
// parses back to the same identifier. Each row pairs the address of a constant with its braced,
// upper-case form, and one test walks the rows in both directions. A second test feeds the text
// functions input the table does not cover: lower-case digits, malformed strings and an output
// buffer one character too small. Nothing here creates a COM object.
struct Documented {
  const IID* iid;
  const char* text;
};

// The last row is a class identifier, not an interface identifier. It fits the same pointer type
// because IID and CLSID are both names for the GUID structure.
const Documented kIids[] = {
    {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
    {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
    {&IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
    {&IID_ITypeInfo, "{00020401-0000-0000-C000-000000000046}"},
    {&IID_ITypeLib, "{00020402-0000-0000-C000-000000000046}"},
    {&IID_IStream, "{0000000C-0000-0000-C000-000000000046}"},
    {&IID_IStorage, "{0000000B-0000-0000-C000-000000000046}"},
    {&IID_ILockBytes, "{0000000A-0000-0000-C000-000000000046}"},
    {&IID_ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}"},
    {&IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
    {&IID_IPersistStreamInit, "{7FD52380-4E07-101B-AE2D-08002B2EC713}"},
    {&IID_IPersistStorage, "{0000010A-0000-0000-C000-000000000046}"},
    {&IID_IPersistPropertyBag, "{37D84F60-42CB-11CE-8135-00AA004BB851}"},
    {&IID_IOleObject, "{00000112-0000-0000-C000-000000000046}"},
    {&IID_IOleClientSite, "{00000118-0000-0000-C000-000000000046}"},
    {&IID_IOleWindow, "{00000114-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceObject, "{00000113-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceActiveObject, "{00000117-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceSite, "{00000119-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceFrame, "{00000116-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceUIWindow, "{00000115-0000-0000-C000-000000000046}"},
    {&IID_IOleInPlaceObjectWindowless, "{1C2056CC-5EF4-101B-8BC8-00AA003E3B29}"},
    {&IID_IOleInPlaceSiteEx, "{9C2CAD80-3424-11CF-B670-00AA004CD6D8}"},
    {&IID_IOleInPlaceSiteWindowless, "{922EADA0-3424-11CF-B670-00AA004CD6D8}"},
    {&IID_IOleControl, "{B196B288-BAB4-101A-B69C-00AA00341D07}"},
    {&IID_IOleControlSite, "{B196B289-BAB4-101A-B69C-00AA00341D07}"},
    {&IID_IViewObject, "{0000010D-0000-0000-C000-000000000046}"},
    {&IID_IViewObject2, "{00000127-0000-0000-C000-000000000046}"},
    {&IID_IViewObjectEx, "{3AF24292-0C96-11CE-A0CF-00AA00600AB8}"},
    {&IID_IDataObject, "{0000010E-0000-0000-C000-000000000046}"},
    {&IID_IAdviseSink, "{0000010F-0000-0000-C000-000000000046}"},
    {&IID_ISupportErrorInfo, "{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
    {&IID_ISpecifyPropertyPages, "{B196B28B-BAB4-101A-B69C-00AA00341D07}"},
    {&IID_IQuickActivate, "{CF51ED10-62FE-11CF-BF86-00A0C9034836}"},
    {&IID_IProvideClassInfo, "{B196B283-BAB4-101A-B69C-00AA00341D07}"},
    {&IID_IProvideClassInfo2, "{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}"},
    {&IID_IObjectSafety, "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}"},
    {&IID_IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}"},
    {&IID_IGlobalInterfaceTable, "{00000146-0000-0000-C000-000000000046}"},
    {&CLSID_StdGlobalInterfaceTable, "{00000323-0000-0000-C000-000000000046}"},
};

TEST(ComIdentifiersTest, MatchTheDocumentedValues) {
  for (const Documented& d : kIids) {
    SCOPED_TRACE(d.text);
    // A wrong constant fails this check and the comparison below, while a fault in the formatter
    // alone fails only here. The expected text must be upper case, since the strings are compared
    // exactly.
    EXPECT_EQ(GuidText(*d.iid), d.text);
    IID parsed{};
    ASSERT_EQ(CLSIDFromString(W(d.text).c_str(), &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, *d.iid));
  }
}

TEST(ComIdentifiersTest, GuidTextEdgeCases) {
  IID parsed{};
  EXPECT_EQ(CLSIDFromString(W("{cb5bdc81-93c1-11cf-8f20-00805f2cd064}").c_str(), &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, IID_IObjectSafety));  // any case
  // Each string breaks one rule: no braces, a last group one digit short, one digit too long, a
  // plus sign in place of a hyphen, a G among the hex digits, and no text at all.
  const char* bad[] = {
      "CB5BDC81-93C1-11CF-8F20-00805F2CD064",    "{CB5BDC81-93C1-11CF-8F20-00805F2CD06}",
      "{CB5BDC81-93C1-11CF-8F20-00805F2CD0645}", "{CB5BDC81+93C1-11CF-8F20-00805F2CD064}",
      "{CB5BDC81-93C1-11CF-8F20-00805F2CD0G4}",  ""};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CLSIDFromString(W(text).c_str(), &parsed), CO_E_CLASSSTRING);
  }
  // The text takes 32 digits, 4 hyphens and 2 braces, 38 characters, and the terminator makes 39.
  // A buffer of 38 therefore gets the answer 0, and a sufficient one gets 39, a count that
  // includes the terminator.
  WCHAR shortBuffer[38];
  EXPECT_EQ(StringFromGUID2(IID_IObjectSafety, shortBuffer, 38), 0);
  WCHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(IID_IObjectSafety, buffer, 39), 39);
}

}  // namespace
