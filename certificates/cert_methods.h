// The certificate methods of the scripting interface: selection by subject and by serial number,
// and the three methods that describe a Base64 certificate given by a page. They sit above the
// text helpers (cert_info.h, serial.h) and the selection (selection.h) and are used by nothing
// below the control.
#pragma once

#include "platform/scoped_bstr.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"

// Finishes a successful selection of chosen: remembers its serial hex in SignState for the next
// signing, then answers its DER as Base64 with nLastError 0; or a null BSTR with 1003 (serial hex
// too long to remember, the earlier selection stays), 1010 (Base64 does not fit 4096 bytes; the
// serial stays remembered) or 1009.
ScopedBstr CompleteSelection(ScopedPCCERT_CONTEXT chosen);

// DISPID 1: SelectCertByFilter(oid, dn), then CompleteSelection. When nothing is chosen ret is a
// null BSTR and nLastError is what the selection recorded. S_OK always.
HRESULT Zmr_SelectCertByDn(BSTR oid, BSTR dn, VARIANT* ret);

// DISPID 2: selects the certificate that FindCertBySerial finds for sn and remembers it for the
// next signing. ret is VT_BSTR: the certificate's DER as Base64, or a null BSTR with nLastError
// 1004 (nothing found, sn missing or empty, store not opened), 1003, 1010 or 1009. S_OK always.
HRESULT Zmr_SelectCertBySn(BSTR sn, VARIANT* ret);

// DISPID 5: the subject of a Base64 certificate (at most 10240 characters) in CERT_X500_NAME_STR
// form. ret is VT_BSTR: the text with nLastError 0, or a null BSTR with 1001, 1012, 1015, 1011,
// 1016 or 1017. S_OK always.
HRESULT Zmr_GetCertSubject(BSTR cert, VARIANT* ret);

// DISPID 12: the serial hex of a Base64 certificate. ret is VT_BSTR: the hex with nLastError 0,
// or a null BSTR with 1001, 1012, 1015, 1011, 1016 or 1009. S_OK always.
HRESULT Zmr_GetSerialNumber(BSTR cert, VARIANT* ret);

// DISPID 15: the value of the subject attribute oidname ("CN", "O", "OU", "C", any case) of a
// Base64 certificate of at most 2048 DER bytes. ret is VT_BSTR: the value with nLastError 0 (a
// null BSTR when the subject lacks it), or a null BSTR with 1001, 1012, 1011, 1016, 1019 or 1017.
// S_OK always.
HRESULT Zmr_GetCertSubjectInfo(BSTR cert, BSTR oidname, VARIANT* ret);
