#pragma once
// An owned reference to a COM object: released when the owner goes.
#include <unknwn.h>

#include <utility>

template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller holds (one that a creation or a query gave).
    explicit ComRef(T* owned) : m_p(owned) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef& other) : m_p(other.m_p) {
        if (m_p != nullptr) m_p->AddRef();
    }
    ComRef& operator=(const ComRef& other) {
        ComRef copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ComRef(ComRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For a call that hands out a new reference; what was held goes first.
    T** Put() {
        Reset();
        return &m_p;
    }
    void Reset() {
        if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
    }
    // Another interface of the same object; empty when it has none.
    template <class U>
    ComRef<U> As(REFIID iid) const {
        ComRef<U> other;
        if (m_p != nullptr) m_p->QueryInterface(iid, reinterpret_cast<void**>(other.Put()));
        return other;
    }

private:
    T* m_p = nullptr;
};
