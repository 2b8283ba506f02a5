#pragma once
// An object of each thread's own, made on its first use in that thread and destroyed
// when the thread ends.
//
// In place of a thread_local object with a destructor: the Windows build's compiler
// keeps such objects in emulated thread storage, which is freed at a thread's end
// before their destructors run, so those destructors would work on freed memory. Here
// only the thread's key slot is thread storage; the object is on the heap and the
// key's own destructor deletes it. Use one ThreadOwned (a static) per kind of object.
#include <pthread.h>

template <typename T>
class ThreadOwned {
public:
    ThreadOwned() {
        m_ready = pthread_key_create(&m_key, [](void* object) { delete static_cast<T*>(object); }) == 0;
    }
    // Kept for the process's life: threads may still end after static destruction.
    ~ThreadOwned() = default;
    ThreadOwned(const ThreadOwned&) = delete;
    ThreadOwned& operator=(const ThreadOwned&) = delete;

    // This thread's object, made (value-initialised) on first use.
    T& Get() {
        if (!m_ready) {
            // No key could be had: one object for the process rather than none.
            static T shared{};
            return shared;
        }
        void* object = pthread_getspecific(m_key);
        if (!object) {
            object = new T{};
            pthread_setspecific(m_key, object);
        }
        return *static_cast<T*>(object);
    }

private:
    pthread_key_t m_key{};
    bool m_ready = false;
};
