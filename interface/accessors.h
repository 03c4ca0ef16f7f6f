// The five accessor methods: they hand out what SignState holds or report fixed values, and
// never change nLastError. Each returns S_OK and answers through ret (E_POINTER for a null ret).
#pragma once

#include "platform/win.h"

// DISPID 10: VT_I4 holding nLastError.
HRESULT Zmr_GetLastError(VARIANT* ret);
// DISPID 13: VT_I4 holding 2101.
HRESULT Zmr_GetVersion(VARIANT* ret);
// DISPID 16: VT_BSTR holding "2.1.0.1".
HRESULT Zmr_GetVersion_ex(VARIANT* ret);
// DISPID 6: VT_BSTR with the text of szSignData (a null BSTR when empty); empties szSignData.
HRESULT Zmr_GetSignData(VARIANT* ret);
// DISPID 9: VT_BSTR with the text of szSignCert (an empty BSTR when empty); empties szSignCert.
HRESULT Zmr_GetSignCert(VARIANT* ret);
