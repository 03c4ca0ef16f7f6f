// The advise connections of one kind (IOleObject's, IDataObject's): each sink is held with a
// reference under a cookie that the control hands out, unique within the control.
#pragma once

#include <vector>

#include "platform/com_ptr.h"
#include "platform/win.h"

class AdviseSinkList {
 public:
  // Holds sink under the next cookie of *nextCookie. E_INVALIDARG for a null sink or cookie.
  HRESULT Add(IAdviseSink* sink, DWORD* cookie, DWORD* nextCookie) {
    if (sink == nullptr || cookie == nullptr) return E_INVALIDARG;
    m_entries.push_back({*nextCookie, ComPtr<IAdviseSink>(sink)});
    *cookie = (*nextCookie)++;
    return S_OK;
  }
  // Releases the sink of cookie; OLE_E_NOCONNECTION when no sink holds it.
  HRESULT Remove(DWORD cookie) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->cookie == cookie) {
        m_entries.erase(it);
        return S_OK;
      }
    }
    return OLE_E_NOCONNECTION;
  }
  // Releases every sink.
  void Clear() { m_entries.clear(); }
  template <typename F>
  void ForEach(F f) const {
    for (const Entry& entry : m_entries) f(entry.sink.Get());
  }

 private:
  struct Entry {
    DWORD cookie;
    ComPtr<IAdviseSink> sink;
  };
  std::vector<Entry> m_entries;
};
