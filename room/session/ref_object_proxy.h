#pragma once
// CRefObjectProxy<T>: a reference-counted handle that points at an object until the object clears it;
// holders reach the object only through GetObject, under the handle's lock, so a destroyed object is
// never reached.
#include <mutex>

#include "runtime/sdk/av_object.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

template <class T>
class CRefObjectProxy : public AVObject {
public:
    explicit CRefObjectProxy(T* object = nullptr) : m_pObject(object) {}

    // Points the handle at object (null clears it).
    void SetObject(T* object) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pObject = object;
    }
    // The object with an added reference in *out; false (assertion line for a null out) when cleared.
    bool GetObject(T** out) {
        if (out == nullptr) {
            VYX_LOGE(LogWriter::kTag, "AV_ASSERT_NO_MESSAGE Failed %s(%d)", __FILE__, __LINE__);
            return false;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // A count of 1 or less after AddRef: the object is already being destroyed.
        if (m_pObject == nullptr || m_pObject->AddRef() <= 1) return false;
        *out = m_pObject;
        return true;
    }

private:
    std::mutex m_lock;
    T* m_pObject;
};

}  // namespace korvane::av
