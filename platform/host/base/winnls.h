// Host stand-ins for the code-page conversions.
//
// CP_UTF8 is UTF-8; CP_ACP and CP_THREAD_ACP stand for the host's "ANSI" code page, which is
// UTF-8 unless ZEMRIK_ANSI_CODEPAGE names a legacy one (936 GBK, 1252 windows-1252, converted
// with iconv). With flags 0 malformed input is replaced, never a failure; a length of -1 counts
// the terminator; an output size of 0 asks for the size (a null output with another size is
// refused, as on Windows). No other flags are provided.
#pragma once

#include "platform/host/base/win_base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLen, LPSTR out,
                        int outSize, LPCCH defaultChar, LPBOOL usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH bytes, int byteLen, LPWSTR out,
                        int outSize);
// The code page that CP_ACP and CP_THREAD_ACP stand for on the host (65001, 936 or 1252).
UINT GetACP();
