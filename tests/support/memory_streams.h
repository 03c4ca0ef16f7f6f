// The memory streams and storages that a container hands to a control for its persistence, with
// the names of the OLE calls that make them on Windows. Only tests are such containers on the
// host. Region locks are not supported (STG_E_INVALIDFUNCTION, as the memory stream of Windows
// answers); storages enumerate no elements and move none (STG_E_UNIMPLEMENTEDFUNCTION).
#pragma once

#include "platform/win.h"

// A stream over growable memory (hGlobal must be null: the host has no global memory handles);
// the stream frees its memory on its last release.
HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// Lock bytes over growable memory, and a storage kept in them. The storage's elements live in the
// lock-bytes object, so a storage opened again on it sees what an earlier one wrote; the bytes are
// not in the compound-file format.
HRESULT CreateILockBytesOnHGlobal(void* hGlobal, BOOL fDeleteOnRelease, ILockBytes** pplkbyt);
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved,
                                     IStorage** ppstgOpen);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode,
                                   SNB snbExclude, DWORD reserved, IStorage** ppstgOpen);
