// Certificate search and selection in the user's "MY" store: the candidates are the certificates
// that may sign (no key-usage extension, or the digitalSignature bit), optionally those whose
// subject contains oid=dn; one is taken without asking, several are offered in the dialog.
#pragma once

#include "platform/scoped_handle.h"
#include "platform/win.h"

// Scans store and picks a candidate: with dn and oid given (both non-null), only certificates
// whose CERT_X500_NAME_STR subject contains oid + "=" + dn, case-sensitively; with either null,
// every certificate. None: 1004. One: that certificate. Several: the dialog of template 201,
// owned by the active window; anything but OK gives 1005. The candidate is found again by its
// serial number; when it is not, 1004. A candidate whose serial cannot be read ends the scan with
// 1001 or 1015. Returns the chosen certificate, or an empty owner with the code in SignState.
ScopedPCCERT_CONTEXT ChooseCert(HCERTSTORE store, BSTR dn, BSTR oid);

// Opens the "MY" store (1002 when it cannot be) and runs ChooseCert over all of it.
ScopedPCCERT_CONTEXT SelectSignerCert();

// Without oid (null or empty), SelectSignerCert. With oid: 1001 when dn is null or empty, 1012
// when oid + "=" + dn does not fit 512 UTF-16 units with its terminator, else ChooseCert over the
// "MY" store with that filter (1002 when the store cannot be opened).
ScopedPCCERT_CONTEXT SelectCertByFilter(BSTR oid, BSTR dn);
