// Resource ids and the texts of the certificate selection dialog (template 201).
//
// Only #define lines: the resource compiler reads this file as well as C++. The texts are UTF-8;
// the .rc that uses them declares code page 65001, and C++ code widens them with u"" / L"".
#pragma once

#define IDD_CERT_SELECT 201
#define IDC_CERT_LIST 202

#define ZMR_DLG_CAPTION "选择证书(Please choose a certificate)"
#define ZMR_DLG_LABEL "请选择签名要使用的证书(Please Choose  the certificate to sign)："
#define ZMR_DLG_OK "确定(OK)"
#define ZMR_DLG_CANCEL "取消(CANCEL)"
#define ZMR_DLG_FONT "宋体"
#define ZMR_DLG_FONT_SIZE 10

// Template measures, in dialog units.
#define ZMR_DLG_WIDTH 295
#define ZMR_DLG_HEIGHT 108
